#include "frFileSync.Copy.h"

#include "Common.FileOps.Linux.h"
#include "Common.TranslationSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstring>

#include <sys/stat.h>

namespace {

QString ErrnoText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

const QString ChangedText = QStringLiteral("changed since the comparison, not copied");

// The state of a path now: whether something is there, and its size and time.
struct TNow
{
    bool Exists = false;
    bool IsDirectory = false;
    bool IsRegular = false;
    qint64 Size = -1;
    qint64 Modified = -1;
};

TNow Look(const QString& APath)
{
    TNow now;
    const QFileInfo info(APath);
    if (!info.exists() && !info.isSymLink())
        return now;
    now.Exists = true;
    now.IsDirectory = info.isDir();
    now.IsRegular = info.isFile();
    now.Size = info.isDir() ? 0 : info.size();
    now.Modified = ModifiedMs(APath);
    return now;
}

bool SameFile(const QString& A, const QString& B)
{
    struct stat a {};
    struct stat b {};
    if (::stat(FileOps::NativePath(A).constData(), &a) != 0 || ::stat(FileOps::NativePath(B).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool IsInsideFolder(const QString& APath, const QString& AFolder)
{
    const QString folder = AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
    return APath.size() > folder.size() && APath.startsWith(folder);
}

void ApplyAutoSelect(TFSObjectList& AEntries, TAutoSelectOption AOption)
{
    for (const TFSObject& e : AEntries) {
        switch (AOption) {
        case auAll: e->IsChecked = true; break;
        case auNone: e->IsChecked = false; break;
        case auReverse: e->IsChecked = !e->IsChecked; break;
        case auOlder: e->IsChecked = e->IsOlder; break;
        case auNewer: e->IsChecked = e->IsNewer; break;
        case auSmaller: e->IsChecked = e->IsSmaller; break;
        case auLarger: e->IsChecked = e->IsBigger; break;
        case auDiffs: e->IsChecked = e->IsDiff; break;
        case auNewestOrMissing:
            e->IsChecked = e->IsAlone || (!e->IsDirectory && e->IsDiff && e->IsNewer);
            break;
        }
    }
}

void ApplyNestedChecks(TFSObjectList& AEntries, const TFSObjectInformation& AFolder)
{
    for (const TFSObject& e : AEntries)
        if (IsInsideFolder(e->FileName, AFolder.FileName))
            e->IsChecked = AFolder.IsChecked;
}

bool HasMixedNestedChecks(const TFSObjectList& AEntries, const TFSObjectInformation& AFolder)
{
    for (const TFSObject& e : AEntries)
        if (IsInsideFolder(e->FileName, AFolder.FileName) && e->IsChecked != AFolder.IsChecked)
            return true;
    return false;
}

TCheckedCount CountChecked(const TFSObjectList& AEntries)
{
    TCheckedCount count;
    for (const TFSObject& e : AEntries)
        if (e->IsChecked) {
            ++count.Entries;
            if (!e->IsDirectory) {
                ++count.Files;
                count.Bytes += e->FileSize;
            }
        }
    return count;
}

TOneWayCopy::TOneWayCopy(const std::array<QString, 2>& ARoots, const std::atomic<bool>& ACancel,
                         IFileSyncReport* AReport)
    : FRoots(ARoots), FCancel(ACancel), FReport(AReport)
{
}

QString TOneWayCopy::TargetPath(const QString& AFileName, TWhichPanel ASourcePanel) const
{
    const QString& source = FRoots[ASourcePanel];
    if (!IsInsideFolder(AFileName, source))
        return QString();
    const QString target = FRoots[OtherPanel(ASourcePanel)];
    return (target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/')) +
           AFileName.mid(source.size() + (source.endsWith(QLatin1Char('/')) ? 0 : 1));
}

void TOneWayCopy::Run(const TFSObjectList& ASource, TWhichPanel ASourcePanel, TCopyOutcome& AOutcome)
{
    const TCheckedCount count = CountChecked(ASource);
    if (count.Entries == 0 || FCancel)
        return;
    qint64 copied = 0;
    const auto progress = [&](const char* AText) {
        if (FReport)
            FReport->Progress(TFileSyncProgressInfo(
                false, Translate(QLatin1String(AText)),
                count.Bytes > 0 ? float(copied) * 100.0f / float(count.Bytes) : 100.0f));
    };
    progress("Preparing...");
    for (const TFSObject& entry : ASource) {
        if (FCancel)
            return;
        if (!entry->IsChecked || entry->IsPlaceholder || entry->IsRoot)
            continue;
        const QString target = TargetPath(entry->FileName, ASourcePanel);
        QString problem;
        if (target.isEmpty())
            problem = QStringLiteral("not below the compared folder");
        else if (entry->IsUnreadable)
            problem = QStringLiteral("the folder could not be read");
        else if (entry->CounterpartUnknown)
            problem = QStringLiteral("the folder it would go into could not be read");
        else if (entry->IsDirectory)
            problem = CopyFolder(*entry, target);
        else
            problem = CopyFile(*entry, target);
        if (problem.isEmpty())
            ++AOutcome.Copied;
        else
            AOutcome.Problems << entry->FileName + QStringLiteral(": ") + problem;
        copied += entry->IsDirectory ? 0 : entry->FileSize;
        progress("Copying files...");
    }
}

QString TOneWayCopy::CopyFolder(const TFSObjectInformation& AEntry, const QString& ATarget)
{
    const TNow now = Look(ATarget);
    if (now.Exists && !now.IsDirectory)
        return QStringLiteral("a file stands where the folder would go");
    if (!now.Exists && !QDir().mkpath(ATarget))
        return QStringLiteral("the folder could not be created");
    return QString();
}

QString TOneWayCopy::CopyFile(const TFSObjectInformation& AEntry, const QString& ATarget)
{
    const auto sourceUnchanged = [&] {
        const TNow source = Look(AEntry.FileName);
        return source.Exists && source.IsRegular && source.Size == AEntry.FileSize &&
               source.Modified == AEntry.Modified;
    };
    // The target must still be what the comparison saw opposite the entry.
    const auto targetUnchanged = [&] {
        const TNow target = Look(ATarget);
        if (!target.Exists)
            return true;
        return !target.IsDirectory && AEntry.CounterpartSize >= 0 && target.Size == AEntry.CounterpartSize &&
               target.Modified == AEntry.CounterpartModified;
    };
    if (!sourceUnchanged() || !targetUnchanged())
        return ChangedText;
    if (Look(ATarget).Exists && SameFile(AEntry.FileName, ATarget))
        return QStringLiteral("source and target are the same file");

    const QString folder = FileOps::ParentOf(ATarget);
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder could not be created");
    QString temp;
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        temp = folder + QLatin1Char('/') + TempPrefix +
               QString::number(QRandomGenerator::global()->generate64(), 36);
        err = FileOps::CopyFileNoReplace(AEntry.FileName, temp);
    }
    if (err != 0)
        return ErrnoText(err);
    const auto discard = [&](const QString& AWhy) {
        FileOps::RemoveFile(temp);
        return AWhy;
    };
    if (!sourceUnchanged() || !targetUnchanged())
        return discard(ChangedText);
    const bool replace = Look(ATarget).Exists;
    err = replace ? FileOps::RenameReplace(temp, ATarget) : FileOps::RenameNoReplace(temp, ATarget);
    if (err == EEXIST)
        return discard(ChangedText);
    if (err != 0)
        return discard(ErrnoText(err));
    return QString();
}
