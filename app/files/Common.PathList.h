#pragma once

// Item paths as a scan file lists them, each with its mark, held compactly:
// the text of each folder once, the names as UTF-8 in one buffer, 16 bytes
// of bookkeeping a path. The two million lines of 127 bytes of a scan file
// of 20,000 folders take some 170 MB here; as a list of strings they took
// 600 MB, and the scan's lookup sets made of them as much again.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

class TPathList
{
public:
    // The mark of a scan file's line: "+" checked, "-" not; None for a path
    // without one (a report's, the hash cache's).
    enum class TMark : std::uint8_t { None, Checked, Unchecked };

    // Lines "+path", "-path" or "path".
    static TPathList FromLines(const QStringList& ALines);
    // Paths without a mark.
    static TPathList FromPaths(const QStringList& APaths);

    // The path is split at its last "/" into its folder (with the "/") and
    // its name.
    void Append(QStringView APath, TMark AMark = TMark::None);
    // A folder (a "/" is added when it lacks one) and a name.
    void Append(QStringView AFolder, QStringView AName, TMark AMark);
    // A path as UTF-8 bytes.
    void AppendUtf8(QByteArrayView APath, TMark AMark);

    qsizetype size() const { return static_cast<qsizetype>(FEntries.size()); }
    bool isEmpty() const { return FEntries.empty(); }

    QString Path(qsizetype AIndex) const;
    // With its trailing "/"; the same text for every path of one FolderId.
    QString Folder(qsizetype AIndex) const;
    std::uint32_t FolderId(qsizetype AIndex) const { return FEntries[static_cast<std::size_t>(AIndex)].Folder; }
    QString Name(qsizetype AIndex) const;
    TMark Mark(qsizetype AIndex) const { return static_cast<TMark>(FEntries[static_cast<std::size_t>(AIndex)].Mark); }
    // "+path", "-path" or the path, as a scan file's line (without its LF).
    QString Line(qsizetype AIndex) const;
    QStringList Lines() const;
    // The line as UTF-8 bytes, appended to AOut.
    void AppendLineUtf8(qsizetype AIndex, QByteArray& AOut) const;

    // Orders the paths by their bytes (as the paths' code points) and keeps
    // each path once; a path listed checked anywhere stays checked. Nothing
    // to do when nothing was appended since it last ran.
    void SortUnique();
    // After SortUnique: the mark of APath; nullopt when it is not listed.
    std::optional<TMark> Find(QStringView APath) const;
    bool HasChecked() const;
    // What the list holds in memory.
    qint64 HeldBytes() const;

private:
    struct TEntry
    {
        std::uint64_t NameOffset;
        std::uint32_t Folder;
        std::uint32_t NameLength : 30;
        std::uint32_t Mark : 2;
    };
    struct TSpan
    {
        std::uint64_t Offset;
        std::uint64_t Length;
    };

    std::uint32_t FolderIdOf(QByteArrayView AFolder);
    void GrowFolderSlots();
    QByteArrayView FolderBytes(std::uint32_t AFolder) const;
    QByteArrayView NameBytes(const TEntry& AEntry) const;
    int Compare(const TEntry& A, const TEntry& B) const;

    std::vector<TEntry> FEntries;
    QByteArray FNames;
    QByteArray FFolderText;
    std::vector<TSpan> FFolders;
    // Open addressing over FFolders: folder id + 1, 0 for a free slot.
    std::vector<std::uint32_t> FFolderSlots;
    std::optional<std::uint32_t> FLastFolder;  // paths come folder by folder
    // Sorted and unique since the last append: sorting again is a no-op, so
    // a list sorted on a worker costs the main thread nothing.
    bool FSortedUnique = false;
};
