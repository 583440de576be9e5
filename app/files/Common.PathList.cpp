/*
 * Stores each path as an entry of offsets into two byte buffers, one for folder texts and one for
 * names. Appending ends in AppendUtf8, which cuts the path at its last slash, has FolderIdOf find
 * or add the folder through a hash table, and clears the sorted flag. SortUnique orders the
 * entries and merges duplicates; Find searches that order, so it must run after SortUnique with no
 * append between them. The reading methods join folder and name again.
 */
#include "Common.PathList.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The largest value the 30-bit NameLength field holds, 1073741823; a longer length would lose its
// top bits when stored.
constexpr std::uint32_t MaxNameLength = (1u << 30) - 1;

char MarkChar(TPathList::TMark AMark)
{
    switch (AMark) {
    case TPathList::TMark::Checked: return '+';
    case TPathList::TMark::Unchecked: return '-';
    case TPathList::TMark::None: break;
    }
    return 0;
}

// Appends in place. QByteArray's own growth on append copies the whole
// buffer into a new one (the appended bytes might lie in the old), which
// for the names of a large list held three times their size for a moment;
// reserve grows it where it is.
void AppendInPlace(QByteArray& ATo, QByteArrayView ABytes)
{
    const qsizetype needed = ATo.size() + ABytes.size();
    // At least doubling keeps the number of moves low: with 90 bytes held, a capacity of 100 and
    // 20 bytes to add, 110 are needed and 200 reserved.
    if (needed > ATo.capacity())
        ATo.reserve(std::max(needed, 2 * ATo.capacity()));
    ATo.append(ABytes);
}

// The order of A1 + A2 against B1 + B2, without joining them.
int CompareJoined(QByteArrayView A1, QByteArrayView A2, QByteArrayView B1, QByteArrayView B2)
{
    // Each text is walked as two pieces, comparing the longest run both sides have left. "a/" +
    // "bc" against "a/b" + "c" compares "a/", then "b", then "c", and answers 0.
    const QByteArrayView a[2] = {A1, A2};
    const QByteArrayView b[2] = {B1, B2};
    int ai = 0, bi = 0;
    qsizetype ap = 0, bp = 0;
    for (;;) {
        // A loop rather than a single test, so that empty pieces are skipped too. Afterwards a
        // side has bytes left or is at its end, so the run compared below is never empty and the
        // walk moves on.
        while (ai < 2 && ap == a[ai].size()) {
            ++ai;
            ap = 0;
        }
        while (bi < 2 && bp == b[bi].size()) {
            ++bi;
            bp = 0;
        }
        // A text that ends first sorts first: -1 when only A is used up, 1 when only B is, 0 when
        // both are.
        if (ai == 2 || bi == 2)
            return (ai == 2 ? 0 : 1) - (bi == 2 ? 0 : 1);
        const qsizetype n = std::min(a[ai].size() - ap, b[bi].size() - bp);
        if (const int c = std::memcmp(a[ai].data() + ap, b[bi].data() + bp, static_cast<std::size_t>(n)))
            return c;
        ap += n;
        bp += n;
    }
}

} // namespace

TPathList TPathList::FromLines(const QStringList& ALines)
{
    TPathList list;
    for (const QString& line : ALines) {
        if (line.startsWith(QLatin1Char('+')))
            list.Append(QStringView(line).sliced(1), TMark::Checked);
        else if (line.startsWith(QLatin1Char('-')))
            list.Append(QStringView(line).sliced(1), TMark::Unchecked);
        else
            list.Append(line);
    }
    return list;
}

TPathList TPathList::FromPaths(const QStringList& APaths)
{
    TPathList list;
    for (const QString& path : APaths)
        list.Append(path);
    return list;
}

void TPathList::Append(QStringView APath, TMark AMark)
{
    AppendUtf8(APath.toUtf8(), AMark);
}

void TPathList::Append(QStringView AFolder, QStringView AName, TMark AMark)
{
    QByteArray path = AFolder.toUtf8();
    // An empty folder gets the slash too, so "" and "a" become "/a". The joined text is cut anew,
    // so a name holding a slash gives part of itself to the folder.
    if (!path.endsWith('/'))
        path += '/';
    path += AName.toUtf8();
    AppendUtf8(path, AMark);
}

void TPathList::AppendUtf8(QByteArrayView APath, TMark AMark)
{
    // Without a slash this is -1, which makes the folder empty and the whole text the name;
    // "/a/b.txt" gives 2, so folder "/a/" and name "b.txt".
    const qsizetype slash = APath.lastIndexOf('/');
    const QByteArrayView name = APath.sliced(slash + 1);
    // Checked before anything is stored, so the throw leaves the list as it was.
    if (static_cast<std::uint64_t>(name.size()) > MaxNameLength)
        throw std::length_error("A name longer than a path list holds");
    TEntry entry{};
    entry.Folder = FolderIdOf(APath.first(slash + 1));
    entry.NameOffset = static_cast<std::uint64_t>(FNames.size());
    entry.NameLength = static_cast<std::uint32_t>(name.size());
    entry.Mark = static_cast<std::uint32_t>(AMark);
    AppendInPlace(FNames, name);
    FEntries.push_back(entry);
    FSortedUnique = false;
}

std::uint32_t TPathList::FolderIdOf(QByteArrayView AFolder)
{
    if (FLastFolder && FolderBytes(*FLastFolder) == AFolder)
        return *FLastFolder;
    // Keeps the table at most half full, so a probe always meets the folder or a free slot and
    // ends. 64 slots take 32 folders; the next search of the table doubles them.
    if (FFolderSlots.size() < 2 * (FFolders.size() + 1))
        GrowFolderSlots();
    const std::size_t mask = FFolderSlots.size() - 1;
    for (std::size_t slot = qHash(AFolder) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = FFolderSlots[slot];
        if (held == 0) {
            const auto id = static_cast<std::uint32_t>(FFolders.size());
            FFolders.push_back({static_cast<std::uint64_t>(FFolderText.size()), static_cast<std::uint64_t>(AFolder.size())});
            AppendInPlace(FFolderText, AFolder);
            FFolderSlots[slot] = id + 1;
            FLastFolder = id;
            return id;
        }
        if (FolderBytes(held - 1) == AFolder) {
            FLastFolder = held - 1;
            return held - 1;
        }
    }
}

void TPathList::GrowFolderSlots()
{
    // Sizes run 64, 128, 256 and so on, and must stay powers of two because slots are picked with
    // a mask. The ids are placed anew from FFolders; their texts differ, so only a free slot has
    // to be sought.
    std::vector<std::uint32_t> table(std::max<std::size_t>(64, 2 * FFolderSlots.size()), 0);
    const std::size_t mask = table.size() - 1;
    for (std::uint32_t id = 0; id < FFolders.size(); ++id) {
        std::size_t slot = qHash(FolderBytes(id)) & mask;
        while (table[slot] != 0)
            slot = (slot + 1) & mask;
        table[slot] = id + 1;
    }
    FFolderSlots = std::move(table);
}

// The view points into FFolderText and is void once an added folder makes that buffer move.
QByteArrayView TPathList::FolderBytes(std::uint32_t AFolder) const
{
    const TSpan& span = FFolders[AFolder];
    return QByteArrayView(FFolderText.constData() + span.Offset, static_cast<qsizetype>(span.Length));
}

QByteArrayView TPathList::NameBytes(const TEntry& AEntry) const
{
    return QByteArrayView(FNames.constData() + AEntry.NameOffset, static_cast<qsizetype>(AEntry.NameLength));
}

QString TPathList::Path(qsizetype AIndex) const
{
    const TEntry& entry = FEntries[static_cast<std::size_t>(AIndex)];
    return QString::fromUtf8(FolderBytes(entry.Folder)) + QString::fromUtf8(NameBytes(entry));
}

QString TPathList::Folder(qsizetype AIndex) const
{
    return QString::fromUtf8(FolderBytes(FolderId(AIndex)));
}

QString TPathList::Name(qsizetype AIndex) const
{
    return QString::fromUtf8(NameBytes(FEntries[static_cast<std::size_t>(AIndex)]));
}

QString TPathList::Line(qsizetype AIndex) const
{
    QByteArray line;
    AppendLineUtf8(AIndex, line);
    return QString::fromUtf8(line);
}

QStringList TPathList::Lines() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines << Line(i);
    return lines;
}

void TPathList::AppendLineUtf8(qsizetype AIndex, QByteArray& AOut) const
{
    const TEntry& entry = FEntries[static_cast<std::size_t>(AIndex)];
    if (const char mark = MarkChar(static_cast<TMark>(entry.Mark)))
        AOut += mark;
    AOut += FolderBytes(entry.Folder);
    AOut += NameBytes(entry);
}

int TPathList::Compare(const TEntry& A, const TEntry& B) const
{
    if (A.Folder == B.Folder)
        return CompareJoined(NameBytes(A), {}, NameBytes(B), {});
    // Folder order alone would be wrong: "a/" sorts before "a/b/", yet "a/z" comes after "a/b/c".
    return CompareJoined(FolderBytes(A.Folder), NameBytes(A), FolderBytes(B.Folder), NameBytes(B));
}

void TPathList::SortUnique()
{
    if (FSortedUnique)
        return;
    std::sort(FEntries.begin(), FEntries.end(),
              [this](const TEntry& A, const TEntry& B) { return Compare(A, B) < 0; });
    // One folder text has one id, so equal paths have equal folder ids.
    auto kept = FEntries.begin();
    // Sorting has put equal paths side by side, so comparing with the last kept entry is enough.
    // Survivors move to the front, with kept one past the last of them.
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (kept != FEntries.begin()) {
            TEntry& last = *(kept - 1);
            if (last.Folder == it->Folder && NameBytes(last) == NameBytes(*it)) {
                if (static_cast<TMark>(it->Mark) == TMark::Checked)
                    last.Mark = static_cast<std::uint32_t>(TMark::Checked);
                continue;
            }
        }
        *kept++ = *it;
    }
    FEntries.erase(kept, FEntries.end());
    FSortedUnique = true;
}

std::optional<TPathList::TMark> TPathList::Find(QStringView APath) const
{
    const QByteArray path = APath.toUtf8();
    const auto it = std::lower_bound(FEntries.begin(), FEntries.end(), path, [this](const TEntry& A, const QByteArray& B) {
        return CompareJoined(FolderBytes(A.Folder), NameBytes(A), B, {}) < 0;
    });
    // lower_bound gives the first path not below the one sought, which may be a different path or
    // the end.
    if (it == FEntries.end() || CompareJoined(FolderBytes(it->Folder), NameBytes(*it), path, {}) != 0)
        return std::nullopt;
    return static_cast<TMark>(it->Mark);
}

bool TPathList::HasChecked() const
{
    return std::any_of(FEntries.begin(), FEntries.end(),
                       [](const TEntry& AEntry) { return static_cast<TMark>(AEntry.Mark) == TMark::Checked; });
}

qint64 TPathList::HeldBytes() const
{
    // What is written to: the spare room of a buffer is never touched.
    return static_cast<qint64>(FEntries.size() * sizeof(TEntry) + FFolders.size() * sizeof(TSpan)
                               + FFolderSlots.size() * sizeof(std::uint32_t))
           + FNames.size() + FFolderText.size();
}
