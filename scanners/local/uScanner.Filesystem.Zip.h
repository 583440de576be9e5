#pragma once

// Zip archives as the SHA-256 mode sees them: the entries of the central
// directory (read here, since libzip does not give the raw MS-DOS date),
// reading members' content, and deleting one entry in place (libzip).

#include "uScanner.Filesystem.Hashing.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct TZipEntry
{
    QByteArray RawName;  // as stored; finds the entry again
    QString Name;        // "/"-separated path inside the archive
    std::uint32_t Index = 0;  // position in the central directory
    std::uint32_t Crc32 = 0;
    std::uint64_t Size = 0;  // uncompressed, as declared
    std::uint64_t CompressedSize = 0;
    std::uint64_t LocalOffset = 0;  // of the entry's local header
    std::uint16_t Method = 0;
    std::uint16_t Flags = 0;
    std::uint32_t DosDateTime = 0;  // date in the high 16 bits
    bool IsFolder() const { return RawName.endsWith('/'); }
};

namespace ZipArchive {

// A stored member's data is as large as the member, and no deflated stream
// expands more than this many times: what an archive's members declare in
// sum beyond this many times the archive's own size is a zip bomb.
inline constexpr std::uint64_t MaxExpansion = 1032;

// A central directory beyond this is refused as damaged: its entries (a few
// hundred bytes each once read) and the items made of them would hold far
// more memory than any archive of real files needs. A million members with
// names of 20 characters take some 70 MB.
inline constexpr std::uint64_t MaxDirectorySize = 64ull << 20;

// The archive is no sound zip archive: its directory cannot be read, or what
// it declares cannot be true of this file (members whose data overlap or lie
// beyond the data, sizes a stored member cannot have, more content in sum
// than the archive can hold). Reason() says which, without the path.
class EZipDamaged final : public std::runtime_error
{
public:
    EZipDamaged(const QString& AArchive, const QString& AReason);
    const QString& Reason() const { return FReason; }

private:
    QString FReason;
};

// The listing was stopped (AStopped answered true).
class EZipStopped final : public std::runtime_error
{
public:
    EZipStopped() : std::runtime_error("The archive's listing was stopped") {}
};

// The entries in the order of the central directory, read from the archive
// as a listing found it (see TFileReader). Raises EZipDamaged when the file
// is no zip archive, what its directory declares cannot be true or the
// directory is larger than MaxDirectorySize, EZipStopped once AStopped
// answers true (asked every few thousand entries), and another exception
// when it cannot be read or is not the listed file any more; nothing is
// answered then. The answer is in memory as a whole: a few hundred bytes
// per entry.
std::vector<TZipEntry> ListEntries(const QString& AArchive, const TListedFile& AListed,
                                   const std::function<bool()>& AStopped = {});

// What a member is now, by its raw name, as the archive as it is now lists
// it: its declared size and CRC-32; nullopt when it is not there. The archive
// at ANow (the listed identity, size and both times of its file now) is
// listed once and kept while it stays so: the checks before acting on many
// members of one archive read it once, not once per member. Raises as
// ListEntries does.
struct TMemberNow
{
    std::uint64_t Size = 0;
    std::uint32_t Crc32 = 0;
};
struct TArchiveState
{
    TListedFile Listed;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
};
std::optional<TMemberNow> MemberNow(const QString& AArchive, const TArchiveState& ANow, const QByteArray& ARawName);

// Whether the name stays inside the archive's own tree: no absolute path, no
// "." or ".." element, no empty element, no backslash or NUL.
bool IsSafeEntryName(const QString& AName);

// An archive opened once, as a listing found it, to read any number of its
// members one after the other; one thread at a time.
class TArchiveReader
{
public:
    // Raises when the archive cannot be opened as listed.
    TArchiveReader(const QString& AArchive, const TListedFile& AListed);
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    const QString& Archive() const { return FArchive; }
    const TListedFile& Listed() const { return FListed; }

    // A reader of the member at AIndex of the directory, which must still be
    // named ARawName; its content must be ASize bytes and match its CRC-32.
    // Raises when the member is not there; the reader raises on a read
    // failure, on content beyond ASize and on a wrong CRC at its end. Valid
    // while this archive reader lives; one member at a time.
    std::unique_ptr<TByteReader> OpenMember(std::uint32_t AIndex, const QByteArray& ARawName, std::uint64_t ASize);

private:
    QString FArchive;
    TListedFile FListed;
    struct TZip;
    std::unique_ptr<TZip> FZip;
};

// Deletes one entry and writes the archive. Raises when the archive cannot be
// opened, the entry is not there, or the delete or the write fails.
void DeleteEntry(const QString& AArchive, const QByteArray& ARawName);

} // namespace ZipArchive
