#pragma once

// What a copy must carry besides the bytes, made and read back by the tests
// with the system calls themselves: extended attributes, a POSIX ACL in its
// raw xattr form (no setfacl needed), holes of a sparse file.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace korvane::test {

inline bool SetXattr(const QString& APath, const char* AName, const QByteArray& AValue)
{
    return ::lsetxattr(QFile::encodeName(APath).constData(), AName, AValue.constData(),
                       static_cast<size_t>(AValue.size()), 0)
           == 0;
}

// The attribute's value, or none.
inline std::optional<QByteArray> GetXattr(const QString& APath, const char* AName)
{
    const QByteArray path = QFile::encodeName(APath);
    const ssize_t size = ::lgetxattr(path.constData(), AName, nullptr, 0);
    if (size < 0)
        return std::nullopt;
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t got = ::lgetxattr(path.constData(), AName, value.data(), static_cast<size_t>(value.size()));
    if (got < 0)
        return std::nullopt;
    value.truncate(got);
    return value;
}

// Every attribute of the file by name, as getxattr reads them.
inline std::map<QByteArray, QByteArray> Xattrs(const QString& APath)
{
    std::map<QByteArray, QByteArray> all;
    const QByteArray path = QFile::encodeName(APath);
    const ssize_t size = ::llistxattr(path.constData(), nullptr, 0);
    if (size <= 0)
        return all;
    QByteArray names(size, Qt::Uninitialized);
    const ssize_t got = ::llistxattr(path.constData(), names.data(), static_cast<size_t>(names.size()));
    for (const QByteArray& name : names.left(got < 0 ? 0 : got).split('\0'))
        if (!name.isEmpty())
            if (const auto value = GetXattr(APath, name.constData()))
                all[name] = *value;
    return all;
}

// system.posix_acl_access as the kernel stores it: the owner rw-, user
// AUser r--, the group r--, the mask r--, others ---.
inline QByteArray AclGrantingReadTo(std::uint32_t AUser)
{
    QByteArray acl;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            acl.append(char((v >> (8 * i)) & 0xff));
    };
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.append(char(tag & 0xff)).append(char(tag >> 8)).append(char(perm & 0xff)).append(char(perm >> 8));
        put32(id);
    };
    constexpr std::uint32_t Undefined = 0xffffffff;
    put32(2);  // version
    entry(0x01, 6, Undefined);  // ACL_USER_OBJ
    entry(0x02, 4, AUser);      // ACL_USER
    entry(0x04, 4, Undefined);  // ACL_GROUP_OBJ
    entry(0x10, 4, Undefined);  // ACL_MASK
    entry(0x20, 0, Undefined);  // ACL_OTHER
    return acl;
}

// A file of ASize bytes holding only the given pieces (offset, bytes), the
// rest holes.
inline bool WriteSparseFile(const QString& APath, std::int64_t ASize,
                            const std::vector<std::pair<std::int64_t, QByteArray>>& APieces)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, ASize) == 0;
    for (const auto& [at, bytes] : APieces)
        ok = ok && ::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), at) == bytes.size();
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

// The 512-byte blocks the file takes on disk.
inline std::int64_t BlocksOf(const QString& APath)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 ? std::int64_t{st.st_blocks} : -1;
}

} // namespace korvane::test
