/*
 * Compares two folder trees and yields, per panel, a sorted list of entries flagged as different,
 * newer, bigger, alone or blocked. CompareFolders drives one run: it refuses conflicting roots,
 * walks both trees, pairs the scanned entries by relative path, visits the left panel and then the
 * right, and finally sorts and links the lists. What a walk could not list or left out is
 * remembered per panel, so that the visit of the other panel can tell "unknown" from "missing".
 * The cancel flag is polled throughout, and a cancelled run answers nothing. The order of the
 * steps matters: pairing needs both walks complete, and the right panel's visits mark entries that
 * the left panel's visits stored.
 */
#include "frFileSync.Compare.h"

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.Guard.h"
#include "Common.PathReach.Linux.h"
#include "Common.TranslationSupport.h"
#include "uScanner.Filesystem.Hashing.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

namespace {

// Per-file progress at most this often: a message per entry would flood the
// main thread on trees of small files.
constexpr qint64 ProgressIntervalMs = 50;
// 256 KiB (262144 bytes) per read; the two buffers of a run have this size each.
constexpr std::size_t CompareBlockSize = 256u << 10;

// Rounds down, also before the epoch. Integer division truncates toward zero, so -1500000 ns gives
// -1 with a negative remainder and is corrected to -2; without the correction, times on either
// side of zero would share a millisecond.
qint64 FloorMilliseconds(std::int64_t ANanoseconds)
{
    std::int64_t ms = ANanoseconds / 1'000'000;
    if (ANanoseconds % 1'000'000 < 0)
        --ms;
    return ms;
}

QString StripTrailingSlash(QString APath)
{
    // The size check keeps a lone "/" intact: "/a//" becomes "/a", while "///" becomes "/".
    while (APath.size() > 1 && APath.endsWith(QLatin1Char('/')))
        APath.chop(1);
    return APath;
}

// The folder at APath, links followed, as the system identifies it.
std::optional<TFolderId> FolderIdOf(const QString& APath)
{
    struct stat st {};
    // Something that exists but is not a folder gets no identity either, just like a path that
    // cannot be examined.
    if (PathReach::Stat(FileOps::NativePath(APath), st, true) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return TFolderId{st.st_dev, st.st_ino};
}

// The writer's process id when AName is one of our temporary files
// (".korvane-sync-<pid>-<random>", as a copy names them), else 0.
pid_t WriterOf(const QString& AName)
{
    const QString& prefix = TFolderComparison::TempPrefix;
    if (!AName.startsWith(prefix))
        return 0;
    // The search starts behind the prefix, which has dashes of its own. In
    // ".korvane-sync-4711-a9x" the prefix takes 14 characters and the dash is found at 18.
    const qsizetype dash = AName.indexOf(QLatin1Char('-'), prefix.size());
    // The first test covers both a missing dash (-1) and an empty process id (dash right behind
    // the prefix). The second rejects an empty random part, which all_of below would accept, being
    // true for an empty range.
    if (dash <= prefix.size() || dash + 1 == AName.size())
        return 0;
    // Digits and lowercase ASCII letters only, so a name with a further dash, a dot or a capital
    // is treated as the user's own file.
    const auto alphanumeric = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    };
    if (!std::all_of(AName.cbegin() + dash + 1, AName.cend(), alphanumeric))
        return 0;
    bool ok = false;
    const qint64 pid = QStringView(AName).mid(prefix.size(), dash - prefix.size()).toLongLong(&ok);
    // The range is checked before the narrowing cast, and nothing below 1 gets through: kill()
    // takes 0 and negative numbers for process groups, and 0 here means "not a temporary file".
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

bool ProcessIsGone(pid_t APid)
{
    // Signal 0 delivers nothing and only checks that the process exists. Failure with EPERM means
    // it exists under another user, so ESRCH alone counts as gone. A process id that has been
    // reused reads as alive, and the file is then kept.
    return ::kill(APid, 0) != 0 && errno == ESRCH;
}

// The path a root is listed by. The user may name it through a link, which
// the listing of a folder of known identity never follows: such a root is
// listed by the path the link resolves to.
QString ListedRootPath(const QString& ARoot)
{
    struct stat st {};
    if (PathReach::Stat(FileOps::NativePath(ARoot), st, false) != 0 || !S_ISLNK(st.st_mode))
        return ARoot;
    // If the link cannot be resolved, the root is listed by the path as given, and the listing
    // reports the failure in its own way.
    const QString resolved = LocalDirectory::RealPath(ARoot);
    return resolved.isEmpty() ? ARoot : resolved;
}

// Meant for entries that Walk has already decided to leave out: whatever is neither a linked
// folder nor a dangling link falls through to bkSpecial, so a regular file passed here would be
// called special too.
TBlock BlockOfRecord(const TDirRecord& ARecord)
{
    if (ARecord.IsSymLink() && ARecord.IsFolder())
        return TBlock::bkLinkedFolder;
    if (ARecord.IsSymLink() && ARecord.Target == TEntryKind::ekMissing)
        return TBlock::bkDangling;
    return TBlock::bkSpecial;
}

} // namespace

// Keeps both identities of the record. For a symbolic link the Entry pair names the link itself
// and the other pair its target; removal checks the former, reading the content uses the latter.
TListedEntry TListedEntry::Of(const TDirRecord& ARecord)
{
    TListedEntry listed;
    listed.EntryDevice = ARecord.EntryDevice;
    listed.EntryInode = ARecord.EntryInode;
    listed.Device = ARecord.Device;
    listed.Inode = ARecord.Inode;
    listed.Size = ARecord.Size;
    listed.ModifiedNs = ARecord.ModifiedNs;
    listed.ChangedNs = ARecord.ChangedNs;
    listed.IsSymLink = ARecord.IsSymLink();
    return listed;
}

TEntryFacts FactsOf(const TListedEntry& AListed)
{
    TEntryFacts facts;
    // Only the file type goes into the mode, without permission bits, and the choice is just
    // between link and regular file.
    facts.EntryMode = AListed.IsSymLink ? S_IFLNK : S_IFREG;
    facts.EntryDevice = AListed.EntryDevice;
    facts.EntryInode = AListed.EntryInode;
    facts.Size = AListed.Size;
    facts.ModifiedNs = AListed.ModifiedNs;
    return facts;
}

QString RelativeTo(const QString& AFileName, const QString& ARoot)
{
    // A root such as "/" already ends with the separator, so "/etc" below it gives "etc"; for the
    // root "/a" one more character is skipped.
    const qsizetype skip = ARoot.endsWith(QLatin1Char('/')) ? ARoot.size() : ARoot.size() + 1;
    // The length test comes first because it guards the index behind it. The separator test
    // rejects siblings that share a prefix: "/ab/c" starts with "/a", but the character at index 2
    // is "b". The root itself gives an empty result as well.
    if (AFileName.size() <= skip || !AFileName.startsWith(ARoot) || AFileName[skip - 1] != QLatin1Char('/'))
        return QString();
    return AFileName.mid(skip);
}

QString SameRootsText()
{
    return QStringLiteral("Paths specified in Left and Right panels should be different");
}

QString NestedRootsText()
{
    return QStringLiteral("One of the folders lies inside the other");
}

QString RootsConflict(const QString& ALeft, const QString& ARight)
{
    // Each root and every folder above it, as ".." leads up: a bind mount or
    // a link gives one folder many paths, but one identity.
    const std::vector<TFolderId> left = OverlayLayers::FolderChain(ALeft);
    const std::vector<TFolderId> right = OverlayLayers::FolderChain(ARight);
    // A root whose chain cannot be determined raises no conflict here; an empty answer therefore
    // does not prove that both folders exist.
    if (left.empty() || right.empty())
        return QString();
    // Must come before the nesting test, which would also match equal roots, since each chain
    // begins with the root itself.
    if (left.front() == right.front())
        return SameRootsText();
    // A copy between nested roots would copy a tree into itself.
    if (std::find(left.begin(), left.end(), right.front()) != left.end()
        || std::find(right.begin(), right.end(), left.front()) != right.end())
        return NestedRootsText();
    return QString();
}

// The cancel flag is held by reference and the report by pointer, so both must outlive this
// object. Trailing slashes are cut because relative paths are later taken by skipping the root's
// length plus one.
TFolderComparison::TFolderComparison(const QString& ALeftRoot, const QString& ARightRoot,
                                     const std::atomic<bool>& ACancel, IFileSyncReport* AReport)
    : FRoots{StripTrailingSlash(ALeftRoot), StripTrailingSlash(ARightRoot)}, FCancel(ACancel), FReport(AReport)
{
}

void TFolderComparison::Report(const QString& AText, bool AInfinite, float AValue, const QString& AStatus)
{
    if (!FReport)
        return;
    // AText is translated here, whereas AStatus is passed on as it comes, so callers translate
    // that one themselves.
    FReport->Progress(TFileSyncProgressInfo(AInfinite, Translate(AText), AValue));
    FReport->StatusText(AStatus);
}

void TFolderComparison::LeaveOut(TWhichPanel APanel, const QString& APath, const TDirRecord& ARecord,
                                 TComparisonResult& AResult)
{
    const TBlock block = BlockOfRecord(ARecord);
    // Recorded by relative path, which is how BlockOf looks it up when an entry of the other panel
    // has no counterpart.
    AResult.LeftOutAt[APanel].insert(RelativeTo(APath, FRoots[APanel]), block);
    if (block == TBlock::bkLinkedFolder) {
        ++AResult.LeftOut.LinkedFolders;
        AppLog().WriteLog(QStringLiteral("FileSync: Folder skipped (symbolic link): ") + APath, TLogLevel::Warnings);
    } else {
        // Dangling links are counted here too. These entries are not logged one by one;
        // CompareFolders logs their sum after both walks.
        ++AResult.LeftOut.Special;
    }
}

void TFolderComparison::CleanTemporary(const QString& AFolder, const TDirRecord& ARecord, pid_t AWriter)
{
    // Only a file whose writer has ended goes: another copy (another window
    // of this process too) may be writing the others right now.
    if (!ProcessIsGone(AWriter))
        return;
    const QString path = AFolder + QLatin1Char('/') + ARecord.Name;
    // The removal is tied to the facts of the listing, so a different file that has since taken
    // the name does not match them. The result is 0 or an errno value.
    const int err =
        FolderEntry::Remove(TFolderEntry(AFolder, ARecord.Name), FolderEntry::SameAs(FactsOf(TListedEntry::Of(ARecord))));
    if (err == 0)
        AppLog().WriteLog(QStringLiteral("FileSync: Removed the temporary file of a copy that did not finish: ") + path,
                          TLogLevel::Warnings);
    else
        AppLog().WriteLog(QStringLiteral("FileSync: Failed to remove the temporary file ") + path + QStringLiteral(": ")
                              + QString::fromLocal8Bit(std::strerror(err)),
                          TLogLevel::Warnings);
}

// Lists one tree without recursion and appends its entries to AOut. False means the run must stop:
// either it was cancelled, or AResult.Refusal has been filled, and the caller tells the two apart
// by that text.
bool TFolderComparison::Walk(TWhichPanel APanel, std::vector<TScanned>& AOut, TComparisonResult& AResult)
{
    const QString& root = FRoots[APanel];
    // A root that was not identified as a folder adds no entries and does not stop the run.
    if (FRootIds[APanel] == TFolderId{})
        return true;
    const TFolderId otherRoot = FRootIds[OtherPanel(APanel)];
    // Folders to list, each with its entry in AOut (-1 for the root) and the
    // identity its listing saw, so one that cannot be listed, or is no longer
    // the folder listed, is marked rather than shown as empty.
    struct TPending
    {
        QString Path;
        qsizetype Index = -1;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    // Used as a stack, so the folder pushed last is listed next. The order of AOut does not matter
    // for the panels, which are sorted at the end.
    std::vector<TPending> pending{{root, -1, FRootIds[APanel].first, FRootIds[APanel].second}};
    bool nested = false;
    while (!pending.empty()) {
        if (FCancel)
            return false;
        const TPending folder = std::move(pending.back());
        pending.pop_back();
        // Entries are collected per folder and reach AOut only after the listing has returned and
        // cancelling and nesting have been ruled out.
        std::vector<TScanned> found;
        std::vector<TPending> below;
        LocalDirectory::TListHandlers handlers;
        handlers.OnEntry = [&](TDirRecord&& ARecord) {
            // The handler cannot end the listing itself; once nesting is found, the remaining
            // entries are merely ignored.
            if (FCancel || nested)
                return;
            // Our own temporary files are no one's content.
            if (ARecord.Kind == TEntryKind::ekFile) {
                if (const pid_t writer = WriterOf(ARecord.Name)) {
                    // The entry is skipped whether or not the file gets removed, so a copy still
                    // in progress never shows up as a difference.
                    CleanTemporary(folder.Path, ARecord, writer);
                    return;
                }
            }
            const QString path = folder.Path + QLatin1Char('/') + ARecord.Name;
            // A linked folder is not entered and a link to a regular file
            // counts as that file; anything else (pipes, sockets, devices,
            // links to nothing) is left out.
            if ((ARecord.IsSymLink() && ARecord.IsFolder())
                || (ARecord.Target != TEntryKind::ekFile && ARecord.Target != TEntryKind::ekFolder)) {
                LeaveOut(APanel, path, ARecord, AResult);
                return;
            }
            // The other root shown inside this tree (a bind mount of it): a
            // copy would nest one tree in the other without end.
            if (ARecord.IsFolder() && TFolderId{ARecord.Device, ARecord.Inode} == otherRoot) {
                nested = true;
                return;
            }
            TScanned entry;
            entry.Path = path;
            entry.IsDirectory = ARecord.IsFolder();
            // Folders count as size 0, which keeps sizes that the system gives to directories out
            // of the list.
            entry.Size = entry.IsDirectory ? 0 : static_cast<qint64>(ARecord.Size);
            entry.Modified = FloorMilliseconds(ARecord.ModifiedNs);
            entry.Listed = TListedEntry::Of(ARecord);
            // The index stays -1 until the entry has its place in AOut. The path is copied here,
            // which has to happen before the entry is moved into the found list.
            if (entry.IsDirectory)
                below.push_back({entry.Path, -1, ARecord.Device, ARecord.Inode});
            found.push_back(std::move(entry));
        };
        handlers.Stopped = [this] { return FCancel.load(); };
        // A name that does not survive decoding could never be opened again.
        handlers.OnBadName = [&](const QString& AName) {
            ++AResult.LeftOut.BadNames;
            AppLog().WriteLog(QStringLiteral("FileSync: Item skipped (invalid chars in name): ") + folder.Path
                                  + QLatin1Char('/') + AName,
                              TLogLevel::Warnings);
        };
        // Only the listing uses the resolved root path. Entry paths are still built from
        // folder.Path, so they begin with the root as given, and cutting off its length yields the
        // relative path.
        const int err = LocalDirectory::List(
            LocalDirectory::TFolderRef(folder.Index >= 0 ? folder.Path : ListedRootPath(folder.Path), folder.Device,
                                       folder.Inode),
            TListWhat::lwAll, handlers);
        // Tested before the error code, so that a listing cut short by cancelling is not reported
        // as an unreadable folder.
        if (FCancel)
            return false;
        if (nested) {
            AResult.Refusal = NestedRootsText();
            return false;
        }
        if (err != 0) {
            // Its listing ended early, or nothing of it could be examined:
            // what it holds is unknown, never taken for complete.
            AppLog().WriteLog(QStringLiteral("FileSync: Failed to read folder ") + folder.Path + QStringLiteral(": ")
                                  + LocalDirectory::FailureText(err),
                              TLogLevel::Warnings);
            AResult.Unreadable << folder.Path;
            // Stored relative, with "" for the root, because BlockOf climbs relative paths of the
            // other panel. The root has no entry in AOut, so this set is the only mark it gets for
            // that lookup.
            FUnreadable[APanel].insert(folder.Index >= 0 ? RelativeTo(folder.Path, root) : QString());
            if (folder.Index >= 0)
                AOut[static_cast<std::size_t>(folder.Index)].Unreadable = true;
        }
        // Also runs after a failed listing: the entries seen before the failure are kept, and the
        // folder's mark tells that there may be more.
        for (std::size_t k = 0, b = 0; k < found.size(); ++k) {
            if (found[k].IsDirectory) {
                // The folders in both lists are in the same order, so b counts along with the
                // folders met at k. The index is the place the entry is about to take: with 10
                // entries in AOut and x (folder), f (file), y (folder) found, x gets 10 and y gets
                // 12. An index is used since AOut may reallocate as it grows.
                below[b].Index = static_cast<qsizetype>(AOut.size());
                pending.push_back(std::move(below[b++]));
            }
            AOut.push_back(std::move(found[k]));
        }
    }
    return true;
}

std::optional<TComparisonResult> TFolderComparison::CompareFolders()
{
    Report(QStringLiteral("Scanning files..."), true, 0, Translate(QStringLiteral("Scanning files...")));
    TComparisonResult result;
    result.Roots = FRoots;
    // Checked again here, not only when the roots were typed: the after-copy
    // comparison and the runner come this way too.
    if (const QString conflict = RootsConflict(FRoots[pnLeft], FRoots[pnRight]); !conflict.isEmpty()) {
        result.Refusal = conflict;
        return result;
    }
    for (const TWhichPanel panel : BothPanels)
        FRootIds[panel] = FolderIdOf(FRoots[panel]).value_or(TFolderId{});
    result.RootIds = FRootIds;
    std::array<std::vector<TScanned>, 2> scanned;
    for (const TWhichPanel panel : BothPanels)
        if (!Walk(panel, scanned[panel], result)) {
            // Walk stopped without a refusal, which leaves cancelling as the cause.
            if (result.Refusal.isEmpty())
                return std::nullopt;
            return result;
        }
    if (result.LeftOut.Special > 0)
        AppLog().WriteLog(QStringLiteral("FileSync: %1 entries that are not files or folders were left out")
                              .arg(result.LeftOut.Special),
                          TLogLevel::Warnings);

    // Holds pointers into the scanned vectors, so these must not grow or be reordered from here
    // on.
    std::array<QHash<QString, const TScanned*>, 2> byRelative;
    for (const TWhichPanel panel : BothPanels)
        for (const TScanned& entry : scanned[panel])
            byRelative[panel].insert(entry.Path.mid(FRoots[panel].size() + 1), &entry);

    // Only pairs of equal, non-zero size are read; their bytes are the work.
    FTotalBytes = 0;
    // Going through the right side alone counts each pair once, in step with Visit, which adds a
    // pair's size on the right side's visit.
    for (const TScanned& entry : scanned[pnRight]) {
        const TScanned* other = byRelative[pnLeft].value(entry.Path.mid(FRoots[pnRight].size() + 1));
        if (!entry.IsDirectory && other && !other->IsDirectory && other->Size == entry.Size)
            FTotalBytes += entry.Size;
    }
    Report(QStringLiteral("Processing files..."), false, 0, Translate(QStringLiteral("Processing files...")));
    FProcessedBytes = 0;
    FLastProgress = QDateTime::currentMSecsSinceEpoch();
    FBufferA.resize(CompareBlockSize);
    FBufferB.resize(CompareBlockSize);

    // The left panel must come first: a right entry found different looks up its left partner in
    // FLeftByPath, which the left visits fill.
    for (const TWhichPanel panel : BothPanels)
        for (const TScanned& entry : scanned[panel])
            if (!Visit(panel, entry, byRelative[OtherPanel(panel)], result))
                return std::nullopt;

    Report(QStringLiteral("Sorting..."), false, 100, Translate(QStringLiteral("Sorting...")));
    for (const TWhichPanel panel : BothPanels) {
        SortEntries(result.Files[panel]);
        LinkFolders(result.Files[panel]);
    }
    return result;
}

bool TFolderComparison::SameContent(const TScanned& AFirst, const TScanned& ASecond)
{
    // Each file as its listing found it, opened in the folder listed.
    const auto reader = [](const TScanned& AEntry) {
        // The cut is behind the last slash: "/l/a/f" gives the folder "/l/a/" and the name "f".
        const qsizetype slash = AEntry.Path.lastIndexOf(QLatin1Char('/'));
        const TListedFile listed{AEntry.Listed.Device, AEntry.Listed.Inode, AEntry.Listed.Size,
                                 AEntry.Listed.IsSymLink};
        return std::make_unique<TFileReader>(AEntry.Path.left(slash + 1), AEntry.Path.mid(slash + 1), listed, true);
    };
    const std::unique_ptr<TFileReader> first = reader(AFirst);
    const std::unique_ptr<TFileReader> second = reader(ASecond);
    while (!FCancel) {
        const std::size_t na = first->ReadFull(FBufferA.data(), FBufferA.size());
        const std::size_t nb = second->ReadFull(FBufferB.data(), FBufferB.size());
        // The counts are compared first, so memcmp never looks at bytes that only one of the reads
        // delivered.
        if (na != nb || std::memcmp(FBufferA.data(), FBufferB.data(), na) != 0)
            return false;
        // Both files ended together with no difference. Two equal files of 600 KiB take reads of
        // 262144, 262144 and 90112 bytes, and the fourth read of 0 ends the loop.
        if (na == 0)
            return true;
    }
    // Reached only on cancelling, so this is no verdict; Visit checks the flag before it uses the
    // answer.
    return false;
}

// The flag in the answer is true when the path itself was left out, and false when a folder above
// it is the cause or nothing is.
std::pair<TBlock, bool> TFolderComparison::BlockOf(TWhichPanel APanel, const QString& ARelative,
                                                   const TComparisonResult& AResult) const
{
    const QHash<QString, TBlock>& leftOut = AResult.LeftOutAt[APanel];
    if (leftOut.isEmpty() && FUnreadable[APanel].isEmpty())
        return {TBlock::bkNone, false};
    // An unreadable folder at the path itself needs no test: it still has an entry in its panel,
    // and Visit asks only when there is no counterpart.
    if (const auto it = leftOut.constFind(ARelative); it != leftOut.cend())
        return {*it, true};
    // Each folder above, up to the root ("").
    QString above = ARelative;
    while (!above.isEmpty()) {
        // For "a/b/c" this tries "a/b", "a" and "". Without a slash lastIndexOf gives -1, which is
        // raised to 0 so that the root is tested once before the loop ends. The nearest cause
        // wins.
        above.truncate(std::max<qsizetype>(above.lastIndexOf(QLatin1Char('/')), 0));
        if (FUnreadable[APanel].contains(above))
            return {TBlock::bkUnreadable, false};
        if (const auto it = leftOut.constFind(above); it != leftOut.cend())
            return {*it, false};
    }
    return {TBlock::bkNone, false};
}

bool TFolderComparison::Visit(TWhichPanel APanel, const TScanned& AEntry,
                              const QHash<QString, const TScanned*>& AOther, TComparisonResult& AResult)
{
    if (FCancel)
        return false;
    const QString relative = AEntry.Path.mid(FRoots[APanel].size() + 1);
    const TScanned* other = AOther.value(relative);
    auto object = std::make_shared<TFSObjectInformation>(AEntry.Path, AEntry.Size, AEntry.Modified,
                                                         AEntry.IsDirectory, false, false);
    object->Listed = AEntry.Listed;
    if (other) {
        object->CounterpartKind = other->IsDirectory ? TCounterpartKind::ckFolder : TCounterpartKind::ckFile;
        object->CounterpartListed = other->Listed;
    }
    object->IsUnreadable = AEntry.Unreadable;
    // Asked only when nothing stands opposite; a counterpart that was listed is known, whatever
    // surrounds it.
    const std::pair<TBlock, bool> block =
        other ? std::pair{TBlock::bkNone, false} : BlockOf(OtherPanel(APanel), relative, AResult);
    if (block.first != TBlock::bkNone) {
        // What stands opposite is unknown: neither missing nor a copy target.
        object->IsDiff = true;
        // IsAlone stays false here, which keeps this case apart from an entry that is really
        // missing opposite.
        object->CounterpartUnknown = true;
        object->Blocked = block.first;
        object->BlockedAtCounterpart = block.second;
    } else if (!other || other->IsDirectory != AEntry.IsDirectory) {
        // A file facing a folder of the same name lands here as well, so both sides are marked
        // alone although CounterpartKind is set.
        object->IsDiff = true;
        object->IsAlone = true;
    } else if (AEntry.IsDirectory && (AEntry.Unreadable || other->Unreadable)) {
        // Two readable folders get no flag of their own; differences below them show on the
        // entries there.
        object->IsDiff = true;
    } else if (!AEntry.IsDirectory) {
        // Times alone do not make a difference: files with equal bytes stay without IsDiff even if
        // one is newer. Times within the same millisecond count as equal, as 1.2 ms and 1.9 ms
        // both became 1.
        object->IsNewer = AEntry.Modified > other->Modified;
        object->IsOlder = AEntry.Modified < other->Modified;
        if (AEntry.Size != other->Size) {
            object->IsDiff = true;
            object->IsBigger = AEntry.Size > other->Size;
            object->IsSmaller = AEntry.Size < other->Size;
        } else if (AEntry.Size > 0) {
            // Read once, on the right side's visit; the left entry of the pair
            // is marked then as well. Bytes, not a hash, decide equality.
            if (APanel == pnRight) {
                // Starts as false so that a comparison that does not finish inside Guarded counts
                // as different, not as equal.
                bool same = false;
                Guarded(QStringLiteral("Failed to compare ") + AEntry.Path, [&] {
                    same = SameContent(*other, AEntry);
                });
                if (FCancel)
                    return false;
                if (!same) {
                    object->IsDiff = true;
                    // The left entry was visited without a verdict, so it is flagged and added to
                    // Diffs now; its path thus comes right before that of the right entry.
                    if (const TFSObject left = FLeftByPath.value(other->Path)) {
                        left->IsDiff = true;
                        AResult.Diffs << other->Path;
                    }
                }
                // The full size is added even if reading stopped at the first differing block, so
                // the sum still arrives at FTotalBytes.
                FProcessedBytes += AEntry.Size;
            }
        }
    }
    if (object->IsDiff && !AEntry.IsDirectory)
        AResult.Diffs << AEntry.Path;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - FLastProgress > ProgressIntervalMs && FReport) {
        // With pairs of 3000 and 1000 bytes, finishing the first gives 75. When there is nothing
        // to read the value is 100, which also avoids a division by zero.
        const float value = FTotalBytes > 0 ? float(FProcessedBytes) * 100.0f / float(FTotalBytes) : 100.0f;
        FReport->Progress(TFileSyncProgressInfo(false, Translate(QStringLiteral("Processing files...")), value));
        FReport->StatusText(Translate(QStringLiteral("Processing:")) + QLatin1Char(' ') + AEntry.Path);
        FLastProgress = now;
    }
    // Has to precede the move below, which leaves the local pointer empty.
    if (APanel == pnLeft)
        FLeftByPath.insert(AEntry.Path, object);
    AResult.Files[APanel].push_back(std::move(object));
    return true;
}

void TFolderComparison::SortEntries(TFSObjectList& AEntries)
{
    std::stable_sort(AEntries.begin(), AEntries.end(), [](const TFSObject& A, const TFSObject& B) {
        if (A->IsDirectory != B->IsDirectory)
            return A->IsDirectory;
        // Compares by character code, not by language rules, so "Z" sorts before "a".
        if (const int c = QString::compare(A->FileName, B->FileName, Qt::CaseSensitive); c != 0)
            return c < 0;
        return A->FileSize < B->FileSize;
    });
}

void TFolderComparison::LinkFolders(TFSObjectList& AEntries)
{
    // The keys are views into the entries' FileName strings, so no name may change while this map
    // is in use.
    QHash<QStringView, TFSObjectInformation*> folders;
    folders.reserve(static_cast<qsizetype>(AEntries.size() / 8));
    for (const TFSObject& e : AEntries)
        if (e->IsDirectory)
            folders.insert(QStringView(e->FileName), e.get());
    for (const TFSObject& e : AEntries) {
        const qsizetype slash = e->FileName.lastIndexOf(QLatin1Char('/'));
        // The root has no entry in the list, so the lookup yields null for what lies directly in
        // it. With the root "/l", "/l/a/f" is linked to "/l/a", and "/l/a" to nothing. The parent
        // is a raw pointer, valid only while the list keeps that folder's entry alive.
        e->Parent = slash > 0 ? folders.value(QStringView(e->FileName).left(slash)) : nullptr;
        e->Below = 0;
        e->CheckedBelow = 0;
    }
    // A separate pass, because the climb needs the parents linked and the counters reset for the
    // whole list. Each entry counts in every folder above it: "/l/a/b/f" adds one to "/l/a/b" and
    // one to "/l/a".
    for (const TFSObject& e : AEntries)
        for (TFSObjectInformation* folder = e->Parent; folder; folder = folder->Parent) {
            ++folder->Below;
            if (e->IsChecked)
                ++folder->CheckedBelow;
        }
}
