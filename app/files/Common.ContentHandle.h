#pragma once

// The one door to file content. Content is read only from a regular file:
// opened without ever waiting (O_NONBLOCK: a pipe would wait for a writer for
// ever), not through a symbolic link unless the listing met one there, and
// checked on the descriptor against what the listing found (device, inode,
// size). Reads stop one byte past that size, so a file that grows without
// end costs one byte more, never a scan. A library that opens by name gets
// ProcPath(), a name of the checked descriptor itself; the listed path is
// never opened again.
//
// A file reached through a link, or given without a listing, is looked at
// before it is opened, so no device is opened through a link (opening one may
// act: a tape rewinds). A listed file is opened with O_NOFOLLOW at once and
// looked at on its descriptor (one system call fewer for every file a scan
// reads).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

class QFile;

// What a listing found of a file; the opened file must still be that one.
struct TContentIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;          // 0: not from a listing; any regular file will do
    std::int64_t Size = -1;   // -1: not known
    bool FollowLinks = false;  // a symbolic link at the name is followed
};

class TContentHandle final
{
public:
    enum TOption : unsigned {
        coNone = 0,
        // Reads go to the device, past the page cache, where the file system
        // allows O_DIRECT (Direct() tells whether it did).
        coDirect = 1,
    };

    TContentHandle() = default;
    // The file at APath (of any length, PathReach).
    explicit TContentHandle(const QString& APath, const TContentIdentity& AExpected = {}, unsigned AOptions = coNone);
    TContentHandle(const QByteArray& ANativePath, const TContentIdentity& AExpected, unsigned AOptions = coNone);
    // The file AName of the folder open as AFolder (AT_FDCWD: a path).
    TContentHandle(int AFolder, const char* AName, const TContentIdentity& AExpected, unsigned AOptions = coNone);
    ~TContentHandle();
    TContentHandle(TContentHandle&& AOther) noexcept;
    TContentHandle& operator=(TContentHandle&& AOther) noexcept;
    TContentHandle(const TContentHandle&) = delete;
    TContentHandle& operator=(const TContentHandle&) = delete;

    bool IsOpen() const { return FHandle >= 0; }
    int Handle() const { return FHandle; }
    // Why the file is not open: the system's error number, or 0 when what
    // stands at the name was refused (Reason says what it is).
    int Error() const { return FError; }
    // The refusal or the system's text of Error(); empty while open.
    QString Reason() const;
    // A refusal of what stands at the name (another file, a pipe, a link),
    // as against a failing system call.
    bool Refused() const { return !IsOpen() && FError == 0; }
    // The opened file's status, as fstat(2) gave it when it was opened.
    const struct stat& Stat() const { return FStat; }
    bool Direct() const { return FDirect; }

    // "/proc/self/fd/N": for a library that opens files by name. It names
    // this very file whatever takes the listed name meanwhile, and lives as
    // long as this object.
    QString ProcPath() const;
    // A QFile reading the same file from its start, with an offset of its
    // own (opened through ProcPath and checked to be the same inode).
    bool OpenQFile(QFile& AFile) const;
    // Hands the descriptor over; the caller closes it.
    int Release();

    // What reads give at most: the listed size plus one byte (which tells
    // that it grew); without a listed size, the file to its end.
    std::uint64_t ReadLimit() const { return FLimit; }
    // Up to ACount bytes at the current offset, never past ReadLimit(); 0 at
    // the end or at the limit, -1 with errno (EINTR is retried).
    ssize_t Read(void* ABuffer, std::size_t ACount);
    // Passes over ACount bytes; false with errno.
    bool Skip(std::uint64_t ACount);
    // Read() so far, or the offset Skip() moved to.
    std::uint64_t Position() const { return FPos; }
    // The whole content (read on to its end, which a growing file may have
    // moved) when it holds at most AMaxSize bytes; nothing, with the reason,
    // otherwise.
    std::optional<QByteArray> ReadAll(qint64 AMaxSize, QString* AError = nullptr);

    // The open(2) flags of a content read (O_CLOEXEC aside): O_NONBLOCK,
    // O_NOCTTY, O_NOATIME (dropped where the kernel refuses it: a file of
    // another user), and O_NOFOLLOW unless AFollowLinks.
    static int OpenFlags(bool AFollowLinks);
    // Why an opened file whose status is AStat is not the one expected;
    // null when it is.
    static const char* Mismatch(const struct stat& AStat, const TContentIdentity& AExpected);

private:
    void Open(int AFolder, const char* AName, const TContentIdentity& AExpected, unsigned AOptions);
    void OpenPath(const QByteArray& ANativePath, const TContentIdentity& AExpected, unsigned AOptions);
    void Refuse(const char* AWhy);
    void Fail(int AError);
    void Close();

    int FHandle = -1;
    int FError = 0;
    const char* FWhy = nullptr;
    struct stat FStat {};
    std::uint64_t FLimit = UINT64_MAX;
    std::uint64_t FPos = 0;
    bool FDirect = false;
};
