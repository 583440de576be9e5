#pragma once

#include "frFileSync.Compare.h"
#include "frFileSync.Copy.h"
#include "frFileSync.LevelView.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

// What a copy command does: the panels it copies from, in order, the
// question it asks first (none when empty; "No" leaves everything as it
// was), and the check marks it sets once it goes ahead.
struct TCopyCommand
{
    std::vector<TWhichPanel> Sources;  // empty: the command does nothing
    QString Question;
    std::vector<std::pair<TWhichPanel, TAutoSelectOption>> Select;
};

// The folder comparison tool without its window: the roots, the lists of the
// last comparison, the check marks, the shown level, the copy commands and
// the runs. The window drives it, and so does the headless runner in bench/,
// so both do the same. Comparison and copy runs may be called on a worker
// while nothing else uses the engine; everything else is for one thread.
class TFileSyncEngine final
{
public:
    TFileSyncEngine();

    // ---- Roots ----
    // Why the two folders (trimmed, without a trailing "/") cannot be
    // compared, or empty; then they are the roots and the levels shown.
    QString SetRoots(const QString& ALeft, const QString& ARight);
    const std::array<QString, 2>& Roots() const { return FRoots; }

    // ---- Runs ----
    std::optional<TComparisonResult> Compare(const std::atomic<bool>& ACancel, IFileSyncReport* AReport) const;
    TCopyOutcome Copy(const std::vector<TWhichPanel>& ASources, const std::atomic<bool>& ACancel,
                      IFileSyncReport* AReport) const;

    // ---- The lists ----
    // Takes a comparison's answer. A cancelled one (none) leaves the lists
    // as they were; a refused one empties them and answers its refusal.
    QString TakeComparison(std::optional<TComparisonResult> AResult);
    // Empties the lists (a folder was dropped on the window).
    void Clear();
    const TComparisonResult& Comparison() const { return FComparison; }
    const TFSObjectList& Files(TWhichPanel APanel) const { return FComparison.Files[APanel]; }
    // What the lists do not show, for the status line: empty when the last
    // comparison saw everything.
    QString Summary() const;

    // ---- The level shown ----
    const std::array<TFSObjectList, 2>& Rows() const { return FRows; }
    const QString& CurrentLevel(TWhichPanel APanel) const { return FCurrentLevel[APanel]; }
    // Descends into the folder of that row, or up from the level-up row, on
    // both sides; false when the row leads nowhere.
    bool ChangeLevel(TWhichPanel APanel, std::size_t ARow);
    // Builds the rows of the current level; a new view starts with nothing
    // checked.
    void RefreshView();

    // ---- Check marks ----
    void ApplyAutoSelect(TWhichPanel APanel, TAutoSelectOption AOption);
    void SetChecked(TFSObjectInformation& AEntry, bool AChecked);
    void ApplyNestedChecks(TWhichPanel APanel, const TFSObjectInformation& AFolder);

    // ---- Commands ----
    // The copy buttons: the checked entries; asks before an older file goes
    // over a newer one.
    TCopyCommand CopySelectedCommand(TWhichPanel ASource) const;
    // "Copy newest or missing files" one way.
    TCopyCommand SyncNewestCommand(TWhichPanel ASource) const;
    // The two-way command: asks first, and changes no check mark before.
    TCopyCommand SyncBothCommand() const;
    // Sets the command's check marks: it goes ahead.
    void Begin(const TCopyCommand& ACommand);

private:
    std::array<QString, 2> FRoots;
    std::array<QString, 2> FCurrentLevel;
    TComparisonResult FComparison;
    std::array<TFSObjectList, 2> FRows;
};
