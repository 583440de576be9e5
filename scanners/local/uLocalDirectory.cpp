#include "uLocalDirectory.h"

#include "Common.FileOps.Linux.h"
#include "Common.PathReach.Linux.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEntryKind KindOf(mode_t AMode)
{
    if (S_ISREG(AMode))
        return TEntryKind::ekFile;
    if (S_ISDIR(AMode))
        return TEntryKind::ekFolder;
    if (S_ISLNK(AMode))
        return TEntryKind::ekSymLink;
    return TEntryKind::ekOther;
}

std::int64_t Nanoseconds(const timespec& ATime)
{
    return static_cast<std::int64_t>(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

void TakeContent(const struct stat& AStat, TDirRecord& ARecord)
{
    ARecord.Size = AStat.st_size;
    ARecord.ModifiedNs = Nanoseconds(AStat.st_mtim);
    ARecord.ChangedNs = Nanoseconds(AStat.st_ctim);
    ARecord.Mode = AStat.st_mode;
    ARecord.Device = AStat.st_dev;
    ARecord.Inode = AStat.st_ino;
}

// One fstatat of the entry itself; a link takes a second one for its target.
int Examine(int ADirFd, const char* AName, TDirRecord& ARecord)
{
    struct stat entry {};
    if (::fstatat(ADirFd, AName, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    ARecord.Kind = KindOf(entry.st_mode);
    ARecord.Target = ARecord.Kind;
    ARecord.LinkCount = entry.st_nlink;
    ARecord.EntryDevice = entry.st_dev;
    ARecord.EntryInode = entry.st_ino;
    TakeContent(entry, ARecord);
    if (ARecord.Kind == TEntryKind::ekSymLink) {
        struct stat target {};
        if (::fstatat(ADirFd, AName, &target, 0) == 0) {
            ARecord.Target = KindOf(target.st_mode);
            TakeContent(target, ARecord);
        } else {
            ARecord.Target = TEntryKind::ekMissing;  // dangling, a loop, or out of reach
        }
    }
    return 0;
}

bool IsAscii(QByteArrayView AText)
{
    return std::all_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as text, and whether that text leads back to the same bytes. File
// names are read as UTF-8 here; an ASCII name reads the same as Latin-1, the
// far cheaper decoding, which most names of a walk take.
QString DecodeName(const char* AName, bool& ARoundTrips)
{
    const QByteArrayView bytes(AName, static_cast<qsizetype>(std::strlen(AName)));
    if (IsAscii(bytes)) {
        ARoundTrips = true;
        return QString::fromLatin1(bytes);
    }
    const QString name = QFile::decodeName(AName);
    ARoundTrips = QFile::encodeName(name) == QByteArray(AName);
    return name;
}

bool Wanted(const TDirRecord& ARecord, TListWhat AWhat)
{
    return AWhat == TListWhat::lwFiles ? ARecord.IsFileEntry() : ARecord.IsFolder();
}

// Whether the entry type from readdir already rules the entry out.
bool SkippedByType(unsigned char AType, TListWhat AWhat)
{
    switch (AType) {
    case DT_DIR:
        return AWhat == TListWhat::lwFiles;
    case DT_REG:
        return AWhat == TListWhat::lwFolders;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
        return true;
    default:
        return false;  // a link, or a file system that does not say
    }
}

struct TDirCloser
{
    void operator()(DIR* ADir) const { ::closedir(ADir); }
};

struct TFdCloser
{
    void operator()(const int* AFd) const { ::close(*AFd); }
};

// Hands the entry AName of the folder open as ADirFd to AHandlers when it is
// of the kind asked for.
void Offer(int ADirFd, const char* AName, TListWhat AWhat, const LocalDirectory::TListHandlers& AHandlers)
{
    TDirRecord record;
    if (Examine(ADirFd, AName, record) != 0 || !Wanted(record, AWhat))
        return;
    bool roundTrips = false;
    record.Name = DecodeName(AName, roundTrips);
    if (!roundTrips) {
        if (AHandlers.OnBadName)
            AHandlers.OnBadName(record.Name);
        return;
    }
    if (AHandlers.OnEntry)
        AHandlers.OnEntry(std::move(record));
}

// A folder at any depth: one deeper than PATH_MAX is opened through a folder
// above it.
int OpenFolder(const QString& AFolder)
{
    if (const TFileOpsFaults* faults = TFileOpsFaults::Current(); faults && faults->OnListFolder)
        if (const int err = faults->OnListFolder(AFolder)) {
            errno = err;
            return -1;
        }
    return PathReach::Open(QFile::encodeName(AFolder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

namespace LocalDirectory {

int List(const QString& AFolder, TListWhat AWhat, const TListHandlers& AHandlers, TPassedNames* APassed)
{
    const int fd = OpenFolder(AFolder);
    if (fd < 0)
        return errno;
    std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    const TListWhat other = AWhat == TListWhat::lwFiles ? TListWhat::lwFolders : TListWhat::lwFiles;
    const int dirFd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            return errno;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // A link or an entry of unknown type may be of either kind.
        if (APassed && !SkippedByType(entry->d_type, other)
            && (SkippedByType(entry->d_type, AWhat) || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN))
            APassed->Names.append(name, std::strlen(name) + 1);
        if (!SkippedByType(entry->d_type, AWhat))
            Offer(dirFd, name, AWhat, AHandlers);
    }
}

int ListPassed(const QString& AFolder, const TPassedNames& ANames, TListWhat AWhat, const TListHandlers& AHandlers)
{
    const int fd = OpenFolder(AFolder);
    if (fd < 0)
        return errno;
    const std::unique_ptr<const int, TFdCloser> closer(&fd);
    for (std::size_t at = 0; at < ANames.Names.size();) {
        const char* name = ANames.Names.c_str() + at;
        at += std::strlen(name) + 1;
        Offer(fd, name, AWhat, AHandlers);
    }
    return 0;
}

int ReadRecord(const QString& APath, TDirRecord& ARecord)
{
    const QByteArray native = QFile::encodeName(APath);
    ARecord = TDirRecord();
    int err = 0;
    if (PathReach::At(native, [&](int AFolder, const char* ARest) {
            err = Examine(AFolder, ARest, ARecord);
            return err == 0 ? 0 : -1;
        }) != 0)
        return err != 0 ? err : errno;
    QString path = APath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    ARecord.Name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return 0;
}

QString RealPath(const QString& APath)
{
    const QByteArray native = QFile::encodeName(APath);
    char* resolved = ::realpath(native.constData(), nullptr);
    if (resolved != nullptr) {
        const QString result = QFile::decodeName(resolved);
        std::free(resolved);
        return result;
    }
    if (errno != ENAMETOOLONG)
        return QString();
    // A path too long for realpath(3): the kernel names what it leads to,
    // when that name is shorter than a page.
    const int handle = PathReach::Open(native, O_PATH | O_CLOEXEC);
    if (handle < 0)
        return QString();
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(handle);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    ::close(handle);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || target[0] != '/')
        return QString();
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

} // namespace LocalDirectory
