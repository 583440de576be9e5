#include "frFileSync.Compare.h"

#include "Common.AppLog.h"
#include "Common.TranslationSupport.h"
#include "uLocalDirectory.h"
#include "uScanner.Filesystem.Hashing.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdint>
#include <cstring>

namespace {

// Per-file progress at most this often: a message per entry would flood the
// main thread on trees of small files.
constexpr qint64 ProgressIntervalMs = 50;
constexpr std::size_t CompareBlockSize = 256u << 10;

qint64 FloorMilliseconds(std::int64_t ANanoseconds)
{
    std::int64_t ms = ANanoseconds / 1'000'000;
    if (ANanoseconds % 1'000'000 < 0)
        --ms;
    return ms;
}

QString StripTrailingSlash(QString APath)
{
    while (APath.size() > 1 && APath.endsWith(QLatin1Char('/')))
        APath.chop(1);
    return APath;
}

} // namespace

qint64 ModifiedMs(const QString& APath, bool* AOk)
{
    const QFileInfo info(APath);
    if (AOk)
        *AOk = info.exists();
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

QString CanonicalFolder(const QString& APath)
{
    const QFileInfo info(APath);
    if (!info.isDir())
        return QString();
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    if (!canonical.endsWith(QLatin1Char('/')))
        canonical += QLatin1Char('/');
    return canonical;
}

QString RootsConflict(const QString& ALeft, const QString& ARight)
{
    const QString left = CanonicalFolder(ALeft);
    const QString right = CanonicalFolder(ARight);
    if (left.isEmpty() || right.isEmpty())
        return QString();
    if (left == right)
        return QStringLiteral("Paths specified in Left and Right panels should be different");
    // A copy between nested roots would copy a tree into itself.
    if (left.startsWith(right) || right.startsWith(left))
        return QStringLiteral("One of the folders lies inside the other");
    return QString();
}

bool SameContent(const QString& AFirst, const QString& ASecond, const std::atomic<bool>& ACancel)
{
    TFileReader first(AFirst);
    TFileReader second(ASecond);
    std::vector<std::uint8_t> a(CompareBlockSize);
    std::vector<std::uint8_t> b(CompareBlockSize);
    while (!ACancel) {
        const std::size_t na = first.ReadFull(a.data(), a.size());
        const std::size_t nb = second.ReadFull(b.data(), b.size());
        if (na != nb || std::memcmp(a.data(), b.data(), na) != 0)
            return false;
        if (na == 0)
            return true;
    }
    return false;
}

TFolderComparison::TFolderComparison(const QString& ALeftRoot, const QString& ARightRoot,
                                     const std::atomic<bool>& ACancel, IFileSyncReport* AReport)
    : FRoots{StripTrailingSlash(ALeftRoot), StripTrailingSlash(ARightRoot)}, FCancel(ACancel), FReport(AReport)
{
}

void TFolderComparison::Report(const QString& AText, bool AInfinite, float AValue, const QString& AStatus)
{
    if (!FReport)
        return;
    FReport->Progress(TFileSyncProgressInfo(AInfinite, Translate(AText), AValue));
    FReport->StatusText(AStatus);
}

bool TFolderComparison::Walk(TWhichPanel APanel, std::vector<TScanned>& AOut, TComparisonResult& AResult)
{
    const QString& root = FRoots[APanel];
    if (!QFileInfo(root).isDir())
        return true;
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
    std::vector<TPending> pending{{root}};
    while (!pending.empty()) {
        if (FCancel)
            return false;
        const TPending folder = std::move(pending.back());
        pending.pop_back();
        std::vector<TScanned> found;
        std::vector<TPending> below;
        LocalDirectory::TListHandlers handlers;
        handlers.OnEntry = [&](TDirRecord&& ARecord) {
            if (FCancel)
                return;
            // A linked folder is not entered; a link to a regular file counts
            // as that file, anything else (pipes, sockets, devices, links to
            // nothing) is left out.
            if (ARecord.IsSymLink() && ARecord.IsFolder())
                return;
            if (ARecord.Target != TEntryKind::ekFile && ARecord.Target != TEntryKind::ekFolder) {
                ++AResult.LeftOut;
                return;
            }
            TScanned entry;
            entry.Path = folder.Path + QLatin1Char('/') + ARecord.Name;
            entry.IsDirectory = ARecord.IsFolder();
            entry.Size = entry.IsDirectory ? 0 : static_cast<qint64>(ARecord.Size);
            entry.Modified = FloorMilliseconds(ARecord.ModifiedNs);
            if (entry.IsDirectory)
                below.push_back({entry.Path, -1, ARecord.Device, ARecord.Inode});
            found.push_back(std::move(entry));
        };
        // A name that does not survive decoding could never be opened again.
        handlers.OnBadName = [&AResult](const QString&) { ++AResult.LeftOut; };
        const LocalDirectory::TFolderRef ref = folder.Inode != 0
                                                   ? LocalDirectory::TFolderRef(folder.Path, folder.Device, folder.Inode)
                                                   : LocalDirectory::TFolderRef(folder.Path);
        const int err = LocalDirectory::List(ref, TListWhat::lwAll, handlers);
        if (FCancel)
            return false;
        if (err != 0) {
            // Its listing ended early, or nothing of it could be examined:
            // what it holds is unknown, never taken for complete.
            AppLog().WriteLog(QStringLiteral("FileSync: Failed to read folder ") + folder.Path + QStringLiteral(": ")
                                  + LocalDirectory::FailureText(err),
                              TLogLevel::Warnings);
            AResult.Unreadable << folder.Path;
            FUnreadable[APanel] << (folder.Index >= 0 ? folder.Path.mid(root.size() + 1) + QLatin1Char('/') : QString());
            if (folder.Index >= 0)
                AOut[static_cast<std::size_t>(folder.Index)].Unreadable = true;
        }
        for (std::size_t k = 0, b = 0; k < found.size(); ++k) {
            if (found[k].IsDirectory) {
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
    std::array<std::vector<TScanned>, 2> scanned;
    for (const TWhichPanel panel : BothPanels)
        if (!Walk(panel, scanned[panel], result))
            return std::nullopt;
    if (result.LeftOut > 0)
        AppLog().WriteLog(QStringLiteral("FileSync: %1 entries that are not files or folders were left out")
                              .arg(result.LeftOut),
                          TLogLevel::Warnings);

    std::array<QHash<QString, const TScanned*>, 2> byRelative;
    for (const TWhichPanel panel : BothPanels)
        for (const TScanned& entry : scanned[panel])
            byRelative[panel].insert(entry.Path.mid(FRoots[panel].size() + 1), &entry);

    // Only pairs of equal, non-zero size are read; their bytes are the work.
    FTotalBytes = 0;
    for (const TScanned& entry : scanned[pnRight]) {
        const TScanned* other = byRelative[pnLeft].value(entry.Path.mid(FRoots[pnRight].size() + 1));
        if (!entry.IsDirectory && other && !other->IsDirectory && other->Size == entry.Size)
            FTotalBytes += entry.Size;
    }
    Report(QStringLiteral("Processing files..."), false, 0, Translate(QStringLiteral("Processing files...")));
    FProcessedBytes = 0;
    FLastProgress = QDateTime::currentMSecsSinceEpoch();

    for (const TWhichPanel panel : BothPanels)
        for (const TScanned& entry : scanned[panel])
            if (!Visit(panel, entry, byRelative[OtherPanel(panel)], result))
                return std::nullopt;

    Report(QStringLiteral("Sorting..."), false, 100, Translate(QStringLiteral("Sorting...")));
    for (const TWhichPanel panel : BothPanels)
        SortEntries(result.Files[panel]);
    return result;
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
    if (other) {
        object->CounterpartSize = other->IsDirectory ? 0 : other->Size;
        object->CounterpartModified = other->Modified;
    }
    object->IsUnreadable = AEntry.Unreadable;
    if (!other && BelowUnreadable(OtherPanel(APanel), relative)) {
        // What stands opposite is unknown: neither missing nor a copy target.
        object->IsDiff = true;
        object->CounterpartUnknown = true;
    } else if (!other || other->IsDirectory != AEntry.IsDirectory) {
        object->IsDiff = true;
        object->IsAlone = true;
    } else if (AEntry.IsDirectory && (AEntry.Unreadable || other->Unreadable)) {
        object->IsDiff = true;
    } else if (!AEntry.IsDirectory) {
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
                const QString leftPath = other->Path;
                bool same = false;
                try {
                    same = SameContent(leftPath, AEntry.Path, FCancel);
                } catch (const std::exception& e) {
                    AppLog().WriteLogException(QStringLiteral("Failed to compare ") + AEntry.Path, e);
                }
                if (FCancel)
                    return false;
                if (!same) {
                    object->IsDiff = true;
                    if (const TFSObject left = FLeftByPath.value(leftPath)) {
                        left->IsDiff = true;
                        AResult.Diffs << leftPath;
                    }
                }
                FProcessedBytes += AEntry.Size;
            }
        }
    }
    if (object->IsDiff && !AEntry.IsDirectory)
        AResult.Diffs << AEntry.Path;

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - FLastProgress > ProgressIntervalMs && FReport) {
        const float value = FTotalBytes > 0 ? float(FProcessedBytes) * 100.0f / float(FTotalBytes) : 100.0f;
        FReport->Progress(TFileSyncProgressInfo(false, Translate(QStringLiteral("Processing files...")), value));
        FReport->StatusText(Translate(QStringLiteral("Processing:")) + QLatin1Char(' ') + AEntry.Path);
        FLastProgress = now;
    }
    if (APanel == pnLeft)
        FLeftByPath.insert(AEntry.Path, object);
    AResult.Files[APanel].push_back(std::move(object));
    return true;
}

bool TFolderComparison::BelowUnreadable(TWhichPanel APanel, const QString& ARelative) const
{
    for (const QString& folder : FUnreadable[APanel])
        if (ARelative.startsWith(folder))
            return true;
    return false;
}

void TFolderComparison::SortEntries(TFSObjectList& AEntries)
{
    std::stable_sort(AEntries.begin(), AEntries.end(), [](const TFSObject& A, const TFSObject& B) {
        if (A->IsDirectory != B->IsDirectory)
            return A->IsDirectory;
        if (const int c = QString::compare(A->FileName, B->FileName, Qt::CaseSensitive); c != 0)
            return c < 0;
        return A->FileSize < B->FileSize;
    });
}
