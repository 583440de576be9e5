/*
 * Keeps the state of a two-folder comparison and turns user choices into copy commands. SetRoots
 * fixes the folders, Compare and Copy run on them and return their answers without storing
 * anything, and TakeComparison stores a comparison. The rows are built apart from the lists, so
 * RefreshView must follow TakeComparison or Clear before the rows match again. Rows and lists
 * share the same entries, so a check mark set through a row is seen by the copy. A command is
 * first described, then applied by Begin, and then Copy is run on its sources.
 */
#include "frFileSync.Engine.h"

#include "Common.TranslationSupport.h"

#include <QFileInfo>

namespace {

// The size test keeps the file system root: "/a//" becomes "/a", but "/" stays "/".
QString StripTrailingSlash(QString APath)
{
    while (APath.size() > 1 && APath.endsWith(QLatin1Char('/')))
        APath.chop(1);
    return APath;
}

// The text is translated with its "%d" still inside, so a translation can place the number where
// its language needs it.
QString Counted(const char* AText, qsizetype ACount)
{
    return Translate(QLatin1String(AText)).replace(QLatin1String("%d"), QString::number(ACount));
}

// Files the option would check that are older than the files they would
// replace.
int OlderAmong(const TFSObjectList& AEntries, std::optional<TAutoSelectOption> AOption)
{
    // With an option, entries are judged as if it had been applied, without touching a mark;
    // without one, the present marks count.
    int older = 0;
    for (const TFSObject& e : AEntries)
        if ((AOption ? SelectedBy(*e, *AOption) : e->IsChecked) && !e->IsDirectory && e->IsOlder)
            ++older;
    return older;
}

int CountSelectedBy(const TFSObjectList& AEntries, TAutoSelectOption AOption)
{
    // Folders count too when the option selects them, which is why the question speaks of items
    // and not files.
    return static_cast<int>(
        std::count_if(AEntries.begin(), AEntries.end(), [AOption](const TFSObject& e) { return SelectedBy(*e, AOption); }));
}

QString OlderQuestion(int AOlder)
{
    return AOlder == 0 ? QString()
                       : Translate(QStringLiteral("%1 selected file(s) are older than the files they would replace. "
                                                  "Copy them anyway?"))
                             .arg(AOlder);
}

} // namespace

TFileSyncEngine::TFileSyncEngine() = default;

QString TFileSyncEngine::SetRoots(const QString& ALeft, const QString& ARight)
{
    // Absolute roots: a copy must not depend on the working folder.
    const auto root = [](const QString& APath) { return StripTrailingSlash(QFileInfo(APath.trimmed()).absoluteFilePath()); };
    const std::array<QString, 2> roots = {root(ALeft), root(ARight)};
    // Checked before anything is stored, so a refusal leaves the earlier roots and level in place.
    if (const QString conflict = RootsConflict(roots[pnLeft], roots[pnRight]); !conflict.isEmpty())
        return Translate(conflict);
    FRoots = roots;
    FCurrentLevel = roots;
    return QString();
}

std::optional<TComparisonResult> TFileSyncEngine::Compare(const std::atomic<bool>& ACancel,
                                                          IFileSyncReport* AReport) const
{
    return TFolderComparison(FRoots[pnLeft], FRoots[pnRight], ACancel, AReport).CompareFolders();
}

TCopyOutcome TFileSyncEngine::Copy(const std::vector<TWhichPanel>& ASources, const std::atomic<bool>& ACancel,
                                   IFileSyncReport* AReport) const
{
    TCopyOutcome outcome;
    TOneWayCopy copy(FComparison, ACancel, AReport);
    // The passes share one outcome, so the problems of both directions end up in one list, and a
    // cancel in the first pass skips the second.
    for (const TWhichPanel source : ASources) {
        copy.Run(source, outcome);
        if (outcome.Canceled)
            break;
    }
    return outcome;
}

QString TFileSyncEngine::TakeComparison(std::optional<TComparisonResult> AResult)
{
    if (!AResult)
        return QString();
    if (!AResult->Refusal.isEmpty()) {
        const QString refusal = Translate(AResult->Refusal);
        Clear();
        return refusal;
    }
    FComparison = std::move(*AResult);
    return QString();
}

void TFileSyncEngine::Clear()
{
    // Roots, current level and rows stay as they are; the old rows are shown until RefreshView
    // runs.
    for (const TWhichPanel panel : BothPanels) {
        FComparison.Files[panel].clear();
        FComparison.LeftOutAt[panel].clear();
    }
    FComparison.Diffs.clear();
    FComparison.Unreadable.clear();
    FComparison.LeftOut = {};
}

QString TFileSyncEngine::Summary() const
{
    // Two unreadable folders and one linked one give "2 folder(s) could not be read; 1 linked
    // folder(s) were left out".
    QStringList parts;
    if (!FComparison.Unreadable.isEmpty())
        parts << Counted("%d folder(s) could not be read", FComparison.Unreadable.size());
    const TLeftOutCounts& leftOut = FComparison.LeftOut;
    if (leftOut.Special > 0)
        parts << Counted("%d item(s) that are not files or folders were left out", leftOut.Special);
    if (leftOut.LinkedFolders > 0)
        parts << Counted("%d linked folder(s) were left out", leftOut.LinkedFolders);
    if (leftOut.BadNames > 0)
        parts << Counted("%d name(s) that cannot be carried were left out", leftOut.BadNames);
    return parts.join(QStringLiteral("; "));
}

bool TFileSyncEngine::ChangeLevel(TWhichPanel APanel, std::size_t ARow)
{
    if (ARow >= FRows[APanel].size())
        return false;
    // Only the row that was clicked counts: a placeholder leads nowhere, even
    // where the other panel has a folder opposite it.
    const TFSObject& clicked = FRows[APanel][ARow];
    if (!clicked->IsDirectory || clicked->IsPlaceholder)
        return false;
    if (clicked->IsRoot) {
        // Both panels move together. A level-up row exists only while both are below their roots,
        // so this cannot climb above them.
        for (const TWhichPanel panel : BothPanels)
            FCurrentLevel[panel] = ParentLevel(FCurrentLevel[panel]);
    } else {
        // The name is added on both sides even if the other panel lacks that folder; its rows are
        // then all placeholders.
        const QString name = clicked->FileName.mid(clicked->FileName.lastIndexOf(QLatin1Char('/')) + 1);
        for (const TWhichPanel panel : BothPanels)
            FCurrentLevel[panel] += QLatin1Char('/') + name;
    }
    RefreshView();
    return true;
}

void TFileSyncEngine::RefreshView()
{
    // Unchecking covers the lists at all depths, not just the rows shown, so a change of level
    // drops the marks made before it.
    FRows = BuildLevelView(FComparison.Files, FRoots, FCurrentLevel, FComparison.Diffs).Rows;
    for (const TWhichPanel panel : BothPanels)
        ::ApplyAutoSelect(FComparison.Files[panel], auNone);
}

// The leading "::" picks the free function; without it this member would hide it.
void TFileSyncEngine::ApplyAutoSelect(TWhichPanel APanel, TAutoSelectOption AOption)
{
    ::ApplyAutoSelect(FComparison.Files[APanel], AOption);
}

// Placeholders and level-up rows are made for the view and stand in no list, so they take no mark.
void TFileSyncEngine::SetChecked(TFSObjectInformation& AEntry, bool AChecked)
{
    if (!AEntry.IsPlaceholder && !AEntry.IsRoot)
        ::SetChecked(AEntry, AChecked);
}

void TFileSyncEngine::ApplyNestedChecks(TWhichPanel APanel, const TFSObjectInformation& AFolder)
{
    ::ApplyNestedChecks(FComparison.Files[APanel], AFolder);
}

TCopyCommand TFileSyncEngine::CopySelectedCommand(TWhichPanel ASource) const
{
    if (Files(ASource).empty())
        return {};
    // Copying by hand may put an older file over a newer one: only when asked.
    return {{ASource}, OlderQuestion(OlderAmong(Files(ASource), std::nullopt)), {}};
}

TCopyCommand TFileSyncEngine::SyncNewestCommand(TWhichPanel ASource) const
{
    if (Files(ASource).empty())
        return {};
    return {{ASource}, OlderQuestion(OlderAmong(Files(ASource), auNewestOrMissing)), {{ASource, auNewestOrMissing}}};
}

TCopyCommand TFileSyncEngine::SyncBothCommand() const
{
    if (Files(pnLeft).empty() && Files(pnRight).empty())
        return {};
    // Counted as the command would check them; the user's own check marks
    // stay until the answer is yes.
    int undecided = 0;
    for (const TFSObject& e : Files(pnLeft))
        if (!e->IsDirectory && e->IsDiff && !e->IsAlone && !e->CounterpartUnknown && !e->IsNewer && !e->IsOlder)
            ++undecided;
    QString text = Translate(QStringLiteral("Copy %1 item(s) from Left to Right and %2 item(s) from Right to Left?"))
                       .arg(CountSelectedBy(Files(pnLeft), auNewestOrMissing))
                       .arg(CountSelectedBy(Files(pnRight), auNewestOrMissing));
    if (undecided > 0)
        text += QStringLiteral("\n\n")
                + Translate(QStringLiteral("%1 differing file(s) with the same time stamp are left alone.")).arg(undecided);
    return {{pnLeft, pnRight}, text, {{pnLeft, auNewestOrMissing}, {pnRight, auNewestOrMissing}}};
}

// Must run before Copy, which is handed no selection other than the marks in FComparison.
void TFileSyncEngine::Begin(const TCopyCommand& ACommand)
{
    for (const auto& [panel, option] : ACommand.Select)
        ApplyAutoSelect(panel, option);
}
