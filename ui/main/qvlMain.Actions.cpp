/*
 * Carries out the user's actions on the scan results and builds the Process menu that starts them.
 * A handler first gives way if FBusy is set, then asks its questions, and most of the
 * file-changing ones end in RunAction, which holds a TBusyGuard and calls the engine through
 * CallEngine again for as long as items fail and the user picks Retry. The questions must come
 * before the engine call, because the call works on the selection as the protection question left
 * it. The engine is reached through the callables in FCalls, so another set can stand in for it.
 * BuildProcessMenu creates the menu entries and UpdateProcessMenu later finds them again by object
 * name to set text and visibility.
 */
#include "qvlMain.Actions.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.TranslationSupport.h"
#include "qvlActionDialog.h"
#include "qvlDelete.h"
#include "qvlMain.h"
#include "qvlMoveTo.h"
#include "qvlRename.h"
#include "uAppData.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uControlUtils.h"
#include "uScanEngine.h"
#include "uWindowFade.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScopeGuard>

#include <map>
#include <memory>

namespace {

// These are initialised at program start, so they hold the untranslated texts; Reasons translates
// them each time a failure text is put together. The bullet and the blank before it belong to the
// text that is looked up.
const QString ReasonsHeader = QStringLiteral("The most common reasons are: ");
const QString ReasonPermissions = QStringLiteral(" \u25CF missing required permissions (access rights) for file");
const QString ReasonLocked =
    QStringLiteral(" \u25CF file is locked (opened) by another program (e.g. antivirus software)");
const QString ReasonSpace = QStringLiteral(" \u25CF not enough disk space to complete the operation");
const QString ReasonReadOnly = QStringLiteral(" \u25CF target drive is read-only");
const QString ReasonTimeout = QStringLiteral(" \u25CF operation timeout (when moving files over network)");

// Translates the header and each line on its own and puts a line break before each line, so two
// reasons give three lines with no break at the end. A line put together by the caller is looked
// up as one whole text.
QString Reasons(std::initializer_list<QString> ALines)
{
    QString text = Translate(ReasonsHeader);
    for (const QString& line : ALines)
        text += QLatin1Char('\n') + Translate(line);
    return text;
}

// With a single button there is nothing to decide, so the answer is dropped.
void Inform(const QString& AText)
{
    TAppDialog::ShowMsgDialog(mtInformation, AText, {QStringLiteral("OK")}, 1);
}

// The busy state of one action: released however the action ends.
class TBusyGuard final
{
public:
    // The preview setting is read before the panel is hidden, and that value is what the
    // destructor applies, even if the setting changes while the action runs. FBusy is set without
    // being tested: the caller must have checked it.
    TBusyGuard(bool& ABusy, IResultActionsHost& AHost) : FBusy(ABusy), FHost(AHost), FPreview(AppSettings().EnablePreview())
    {
        FBusy = true;
        FHost.SetResultsBusy(true);
        FHost.ShowPreviewPanel(false);
    }
    // The host refreshes and leaves its busy state first and FBusy is cleared last, so a handler
    // triggered by one of these calls still returns at once. The calls run in a destructor, so an
    // exception leaving them would end the program.
    ~TBusyGuard()
    {
        FHost.RefreshResultsGrid();
        FHost.ShowPreviewPanel(FPreview);
        FHost.SetResultsBusy(false);
        FBusy = false;
    }
    // A copy would release the busy state a second time, possibly while the action is still
    // running.
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    // Refers to the flag of the owning TResultActions, so the guard must not outlive it.
    bool& FBusy;
    IResultActionsHost& FHost;
    bool FPreview;
};

} // namespace

// The engine's calls answer the final figures themselves, so the failure
// count never comes from a progress report that is still queued.
TResolveCalls EngineResolveCalls(TScanEngine& AEngine)
{
    // The lambdas keep a reference to the engine, not a copy: the engine must live as long as the
    // returned calls.
    TResolveCalls calls;
    calls.DeleteSelected = [&AEngine](bool APermanently, const TProgressCallback& ACallback) {
        return AEngine.DeleteSelected(APermanently, ACallback);
    };
    // The engine takes the callback first and the link type second, the reverse of this call's own
    // order.
    calls.ReplaceSelected = [&AEngine](TFSLinkType AType, const TProgressCallback& ACallback) {
        return AEngine.ReplaceSelected(ACallback, AType);
    };
    // ADest is a plain pointer, so the caller keeps the folder alive during the call; the move
    // handlers do so with a shared_ptr held in their lambda.
    calls.MoveSelected = [&AEngine](const TFolder* ADest, bool AKeep, const TProgressCallback& ACallback) {
        return AEngine.MoveSelected(ADest, AKeep, ACallback);
    };
    calls.RenameSelected = [&AEngine](const QString& AText, bool AOriginal, bool ASuffix,
                                      const TProgressCallback& ACallback) {
        return AEngine.RenameSelected(AText, AOriginal, ASuffix, ACallback);
    };
    calls.UndoLastAction = [&AEngine](const TProgressCallback& ACallback) { return AEngine.UndoLastAction(ACallback); };
    return calls;
}

// DeleteSelected alone decides which set is used: if it is empty, the whole of ACalls is dropped
// for the engine's own calls. Whoever passes a set must therefore fill DeleteSelected and the
// other calls as well. The data module is looked up when the cache is cleared, not when this
// object is created.
TResultActions::TResultActions(TScanEngine& AEngine, IResultActionsHost& AHost, TResolveCalls ACalls)
    : FEngine(AEngine), FHost(AHost), FCalls(ACalls.DeleteSelected ? std::move(ACalls) : EngineResolveCalls(AEngine)),
      FClearHashCache([] { return AppDataModule().ResetDatabase(); })
{
}

// ---- Texts ------------------------------------------------------------------------

QString TResultActions::UndoDescription(const TActionInfo& AEntry)
{
    // The text is translated while it still holds %d and filled afterwards, so one translation
    // serves any count: three items moved to the trash give "Move 3 item(s) to Recycle Bin."
    const auto count = static_cast<long long>(AEntry.ItemsProcessed.size());
    QString format;
    switch (AEntry.ResolveAction) {
    case raDeletePermanently: format = QStringLiteral("Delete %d item(s) permanently."); break;
    case raMoveToTrash: format = QStringLiteral("Move %d item(s) to Recycle Bin."); break;
    case raRemoveResolved: format = QStringLiteral("Remove %d resolved item(s) from results."); break;
    // Returns early because this text has no number to fill in.
    case raClearResults: return Translate(QStringLiteral("Clear results."));
    case raMoveToFolder: format = QStringLiteral("Move %d item(s) to the specified folder."); break;
    case raReplaceWithSymLink: format = QStringLiteral("Replace %d item(s) with symbolic links."); break;
    case raReplaceWithHardLink: format = QStringLiteral("Replace %d item(s) with hard links."); break;
    case raRename: format = QStringLiteral("Rename %d item(s)."); break;
    case raRemoveByFileType:
    case raRemoveByFolder: format = QStringLiteral("Remove %d item(s) from results."); break;
    // An action without a case of its own still gets a text, so the undo question is never left
    // without a description.
    default: format = QStringLiteral("Unknown action: %d item(s)."); break;
    }
    return FillNumbers(Translate(format), {count});
}

QString TResultActions::ProtectionText(TProtectedAction AAction, int AFirstGroupNo, int ATotalUnsafe)
{
    const bool del = AAction == TProtectedAction::Delete;
    QString text;
    // ATotalUnsafe includes the first group, so the longer text names one less: first group 4 with
    // three unsafe groups reads "group #4 (and in 2 group(s) more)". With one unsafe group the
    // remainder would be 0, hence the shorter text.
    if (ATotalUnsafe <= 1)
        text = FillNumbers(
            Translate(del ? QStringLiteral("ALL items in group #%d are either selected for deletion or have already "
                                           "been deleted.")
                          : QStringLiteral("ALL items in group #%d are either selected for replacement or have been "
                                           "deleted.")),
            {AFirstGroupNo});
    else
        text = FillNumbers(Translate(del ? QStringLiteral("ALL items in group #%d (and in %d group(s) more) are either "
                                                          "selected for deletion or have already been deleted.")
                                         : QStringLiteral("ALL items in group #%d (and in %d group(s) more) are either "
                                                          "selected for replacement or have been deleted.")),
                           {AFirstGroupNo, ATotalUnsafe - 1});
    // The parts are translated separately and joined here; the blank at the end separates this
    // sentence from the one the switch adds.
    text += QStringLiteral("\n\n")
            + Translate(QStringLiteral(
                "At least ONE item in each group should remain unselected as it is considered to be the \"original\" "
                "item."))
            + QLatin1Char(' ');
    // There is no default, so a new TProtectedAction value needs its own sentence here, or the
    // text ends without saying what would go wrong.
    switch (AAction) {
    case TProtectedAction::Delete:
        text += Translate(QStringLiteral("Otherwise, all items, including the original, will be deleted."));
        break;
    case TProtectedAction::SymLink:
        text += Translate(QStringLiteral("Otherwise, it will not be possible to create a symbolic link."));
        break;
    case TProtectedAction::HardLink:
        text += Translate(QStringLiteral("Otherwise, it will not be possible to create a hard link."));
        break;
    }
    return text;
}

// Builds the body of a failure message from the items the engine refused by name, followed by the
// general reasons where they are still needed. AReasons arrives translated, while AIntro and the
// reason of each item are translated here. Without refused items the body is AReasons alone.
QString TResultActions::FailureBody(const TProgressInfo& AResult, const QString& AReasons, const QString& AIntro)
{
    // Beyond these the list gets long to read; the details and the log have
    // them all, and each path whole.
    constexpr std::size_t ShownRefusals = 8;
    constexpr int ShownPathChars = 160;
    if (AResult.Refused.empty())
        return AReasons;
    QString text = Translate(AIntro.isEmpty() ? QStringLiteral("Left as they are, so that no content is lost:")
                                              : AIntro);
    // With 9 refused items the first 8 are listed and the line after them says "... and 1 more
    // (see the log)".
    for (std::size_t i = 0; i < AResult.Refused.size() && i < ShownRefusals; ++i)
        text += QStringLiteral("\n \u25CF ") + ElideMiddle(AResult.Refused[i].Path, ShownPathChars)
                + QStringLiteral(": ") + Translate(AResult.Refused[i].Reason);
    if (AResult.Refused.size() > ShownRefusals)
        text += QLatin1Char('\n')
                + FillNumbers(Translate(QStringLiteral("... and %d more (see the log)")),
                              {static_cast<long long>(AResult.Refused.size() - ShownRefusals)});
    // The general reasons are added only when some failures have no reason of their own: with 9
    // refused items they appear for 10 failures but not for 9.
    if (static_cast<std::size_t>(AResult.Failed) > AResult.Refused.size())
        text += QStringLiteral("\n\n") + AReasons;
    return text;
}

QString TResultActions::FailureDetails(const TProgressInfo& AResult)
{
    // Has neither the limit on items nor the shortened paths of FailureBody. The result is empty
    // when no item was refused by name.
    QStringList lines;
    for (const TRefusedItem& item : AResult.Refused)
        lines << item.Path + QStringLiteral(": ") + Translate(item.Reason);
    return lines.join(QLatin1Char('\n'));
}

// ---- The common steps ---------------------------------------------------------------

bool TResultActions::HasSelection(const QString& ANothingText)
{
    // Tells the user why nothing happens before answering false, so the handlers can simply
    // return.
    if (FEngine.Results().HasSelectedItems())
        return true;
    Inform(ANothingText);
    return false;
}

// Answers whether the action may go on: the selection leaves an original in each group, the user
// had it fixed, or the user insisted. False means the user backed out and the caller must stop.
bool TResultActions::ProtectOriginals(TProtectedAction AAction)
{
    // Both are filled in by CheckSafeGroupSelection and are used only when it answers false.
    int firstGroup = 0;
    int unsafe = 0;
    if (FEngine.CheckSafeGroupSelection(firstGroup, unsafe))
        return true;
    // The answers below are positions in this list, counted from 1, so changing the order of the
    // buttons changes what 1 and 2 mean.
    const QStringList buttons{QStringLiteral("Fix selection and continue"), QStringLiteral("Continue anyway"),
                              QStringLiteral("Cancel")};
    const QString text = ProtectionText(AAction, firstGroup, unsafe);
    int answer = 0;
    // Only deleting offers to switch the protection off, because the link actions ask regardless
    // of that setting. Both delete paths come here only while DisableSafetyLock is false, so a box
    // left unticked writes back the value already in force.
    if (AAction == TProtectedAction::Delete) {
        TChkState state = dcsUnchecked;
        answer = TAppDialog::ShowDialogEx(
            nullptr, mtWarning, QStringLiteral("Are You sure you want to continue?"), text, buttons, 1,
            QStringLiteral("Disable protection of the original files (You can enable it in the Settings on the "
                           "General tab)"),
            state);
        AppSettings().SetDisableSafetyLock(state == dcsChecked);
    } else {
        answer = TAppDialog::ShowMsgDialog(mtWarning, text, buttons, 1);
    }
    if (answer == 1) {
        AppLog().WriteLog(QStringLiteral("User requested automatic fix of selection and proceed"), TLogLevel::Warnings);
        // Changes the selection itself, so the engine call that follows works on the corrected
        // one.
        FEngine.AutoFixSelection();
        return true;
    }
    // The selection stays as it is, groups without an original included; the log records that the
    // user agreed to it.
    if (answer == 2) {
        const char* logged = AAction == TProtectedAction::Delete
                                 ? "User confirmed deleting ALL files in some group(s)"
                             : AAction == TProtectedAction::SymLink
                                 ? "User confirmed replacing ALL files with symbolic links in some group(s)"
                                 : "User confirmed replacing ALL files with hard links in some group(s)";
        AppLog().WriteLog(QString::fromLatin1(logged), TLogLevel::Warnings);
        return true;
    }
    // Cancel, or any other answer than the first two, stops the action.
    return false;
}

TProgressInfo TResultActions::CallEngine(const TCall& ACall)
{
    // Cleared first, so that figures of an earlier action or attempt are not taken for this one's
    // before the first report arrives.
    FLastProgress = {};
    // The figures the call answers are final; a report still queued behind
    // it cannot change them.
    const TProgressInfo result = ACall([this](const TProgressInfo& AInfo, bool AFinished) {
        FLastProgress = AInfo;
        FHost.ShowOperationProgress(AInfo, AFinished);
    });
    // Replaces whatever the last report left. RunAction and btnUndoClick decide by the returned
    // value, not by this field.
    FLastProgress = result;
    return result;
}

// Runs one action to its end, offering a retry after each attempt that left failures. ACall may be
// called several times, so it must own what it needs and must not use it up; that is why the
// handlers capture values and a shared folder.
void TResultActions::RunAction(const TCall& ACall, const TFailureTexts& AFailure)
{
    // Held across all attempts and the dialogs between them, so no other action can start while
    // the user decides whether to retry.
    TBusyGuard busy(FBusy, FHost);
    TProgressInfo result = CallEngine(ACall);
    // Header and body are filled from the latest attempt: 3 failures among 10 items give "3 of 10
    // files were not deleted". A retry without failures ends the loop with no further message.
    while (result.Failed > 0) {
        // The dialog needs a state variable even though this message has no check box.
        TChkState none = dcsHidden;
        const int answer = TAppDialog::ShowDialogEx(
            nullptr, mtWarning, FillNumbers(Translate(AFailure.Header), {result.Failed, result.TotalItems}),
            FailureBody(result, AFailure.Reasons, AFailure.Intro), {QStringLiteral("Retry"), QStringLiteral("Abort")}, 2, QString(),
            none, true, FailureDetails(result));
        // Anything but Retry ends the action; what the attempts have already done is not rolled
        // back here.
        if (answer != 1)
            break;
        result = CallEngine(ACall);
    }
}

// Blocks the handlers while other work runs, but without the host's busy display or a refresh of
// the results. If an action is already running, AWork is not called and the caller is not told.
// Handlers called from inside AWork do nothing, since they find FBusy set.
void TResultActions::RunExclusive(const std::function<void()>& AWork)
{
    if (FBusy)
        return;
    FBusy = true;
    // Clears the flag even when AWork throws; otherwise the handlers would stay blocked.
    const auto release = qScopeGuard([this] { FBusy = false; });
    AWork();
}

// ---- Handlers --------------------------------------------------------------------------

void TResultActions::btnTrashClick()
{
    if (FBusy)
        return;
    Guarded("Failed to delete the selected items", [this] {
        if (!HasSelection(QStringLiteral("No files selected. Nothing to delete.")))
            return;
        // Declared outside the block so that the answer outlives the fade, which ends with the
        // confirmation dialog and before any further question.
        TConfirmDeleteResult answer = cdrCancel;
        {
            const TWindowFade fade;
            answer = TfmDeleteSelected::ConfirmDelete(FEngine);
        }
        // Only the two delete answers go on, so any other result counts as a cancel.
        if (answer != cdrRecycle && answer != cdrDelete)
            return;
        // ProtectOriginals must stay the last operand: it opens a dialog and may change the
        // selection, which must not happen when the lock is off or the scan looked for empty
        // folders.
        if (!AppSettings().DisableSafetyLock() && FEngine.CurrentScanMode() != cmEmptyFolders
            && !ProtectOriginals(TProtectedAction::Delete))
            return;
        const bool permanently = answer == cdrDelete;
        RunAction([this, permanently](const TProgressCallback& cb) { return FCalls.DeleteSelected(permanently, cb); },
                  {QStringLiteral("%d of %d files were not deleted"),
                   Reasons({ReasonPermissions, ReasonLocked, ReasonSpace, ReasonReadOnly, ReasonTimeout})});
    });
}

void TResultActions::RunAssistantChoice(const TAssistantChoice& AChoice)
{
    if (FBusy)
        return;
    Guarded("Failed to run the assistant's action", [this, &AChoice] {
        // The selection is made first because the protection question and the engine calls all
        // work on it. There is no HasSelection check here, so the call is made even if the rule
        // selected nothing.
        FEngine.AutoSelect(AChoice.Rule, EmptyAutoSelectParams, true);
        // Only deleting asks about the originals. A method without a case leaves the selection
        // made and does nothing more.
        switch (AChoice.Method) {
        case rmDeleteDuplicates: {
            // A rule may leave a group without an unselected original: the
            // same question as the delete button, unless the lock is off.
            if (!AppSettings().DisableSafetyLock() && FEngine.CurrentScanMode() != cmEmptyFolders
                && !ProtectOriginals(TProtectedAction::Delete))
                return;
            const bool permanently = AChoice.Permanently;
            RunAction([this, permanently](const TProgressCallback& cb) { return FCalls.DeleteSelected(permanently, cb); },
                      {QStringLiteral("%d of %d files were not deleted."),
                       Reasons({ReasonPermissions, ReasonLocked, ReasonSpace, ReasonReadOnly, ReasonTimeout,
                                QStringLiteral(" \u25CF trash not supported by target drive (when moving files to "
                                               "trash)")})});
            break;
        }
        case rmMoveDuplicates: {
            // Shared ownership keeps the folder alive through all retries and lets the lambda that
            // holds it be copied.
            std::shared_ptr<TFolder> folder(FEngine.Registry().GetFolderByName(AChoice.MoveFolder));
            // A name that gives no folder ends the action without a message; the selection made
            // above remains.
            if (!folder)
                return;
            const bool keep = AChoice.KeepFolderStructure;
            RunAction(
                [this, folder, keep](const TProgressCallback& cb) { return FCalls.MoveSelected(folder.get(), keep, cb); },
                {QStringLiteral("%d of %d files were not moved"),
                 Reasons({ReasonPermissions, ReasonLocked, ReasonSpace, ReasonReadOnly, ReasonTimeout})});
            break;
        }
        case rmRenameDuplicates: {
            // The lambda holds its own copy of the whole choice, so a retry uses the same text and
            // options as the first attempt.
            const TAssistantChoice choice = AChoice;
            RunAction(
                [this, choice](const TProgressCallback& cb) {
                    return FCalls.RenameSelected(choice.AddText, choice.NameAsOriginal, choice.UseSuffix, cb);
                },
                {QStringLiteral("%d of %d files were not renamed"),
                 Reasons({ReasonPermissions, ReasonLocked, ReasonReadOnly, ReasonTimeout}),
                 QStringLiteral("Each of these keeps its name:")});
            break;
        }
        }
    });
}

// Serves both link kinds; ALinkType picks the texts and is passed on to the engine. The selection
// is checked first, then the replacement confirmed, and the question about the originals comes
// last.
void TResultActions::ReplaceWithLinks(TFSLinkType ALinkType)
{
    if (FBusy)
        return;
    Guarded("Failed to replace the selected items with links", [this, ALinkType] {
        const bool sym = ALinkType == ltSymLink;
        if (!HasSelection(sym ? QStringLiteral("No files selected. Nothing to replace with symbolic link.")
                              : QStringLiteral("No files selected. Nothing to replace with hard link.")))
            return;
        if (AppSettings().ConfirmReplace()) {
            TChkState state = dcsUnchecked;
            const int answer = TAppDialog::ShowDialogEx(
                nullptr, mtConfirmation,
                sym ? QStringLiteral("Replace selected with symbolic links?")
                    : QStringLiteral("Replace selected with hard links?"),
                QStringLiteral("You will be able to undo this action until you do the next scan."),
                {QStringLiteral("Yes"), QStringLiteral("No")}, 1, QStringLiteral("Do not show again"), state);
            // Returning here before the check box is looked at means "Do not show again" is stored
            // only together with Yes. A remembered No would silently skip the question next time
            // and replace the files.
            if (answer != 1)
                return;
            if (state == dcsChecked)
                AppSettings().SetConfirmReplace(false);
        }
        // Asked even when DisableSafetyLock is set, unlike for deleting: a link needs a file left
        // in the group to point to.
        if (!ProtectOriginals(sym ? TProtectedAction::SymLink : TProtectedAction::HardLink))
            return;
        // Becomes part of two reason lines that Reasons looks up as complete texts, so a
        // translation needs each full line once per link kind.
        const QString kind = sym ? QStringLiteral("symbolic links") : QStringLiteral("hard links");
        RunAction([this, ALinkType](const TProgressCallback& cb) { return FCalls.ReplaceSelected(ALinkType, cb); },
                  {sym ? QStringLiteral("%d of %d files were not replaced with symbolic link")
                       : QStringLiteral("%d of %d files were not replaced with hard link"),
                   Reasons({ReasonPermissions,
                            QStringLiteral(" \u25CF missing required permissions (access rights) to create ") + kind,
                            QStringLiteral(" \u25CF target file system does not support ") + kind
                                + QStringLiteral(" (usually a network drive)"),
                            ReasonLocked, ReasonSpace, ReasonReadOnly, ReasonTimeout})});
    });
}

void TResultActions::miProcessMoveToFolderClick()
{
    if (FBusy)
        return;
    Guarded("Failed to move the selected items", [this] {
        if (!HasSelection(QStringLiteral("No files selected. Nothing to move.")))
            return;
        std::shared_ptr<TFolder> folder = TfmMoveTo::GetDestinationFolder(FEngine);
        // No folder chosen means there is nothing to do, and no message is needed.
        if (!folder)
            return;
        // Read once, after the dialog has closed; retries keep this value even if the setting
        // changes meanwhile.
        const bool keep = AppSettings().KeepFolderStructure();
        // Failed moves are reported like any other failed action: an item left
        // behind must not pass for moved.
        RunAction([this, folder, keep](const TProgressCallback& cb) { return FCalls.MoveSelected(folder.get(), keep, cb); },
                  {QStringLiteral("%d of %d files were not moved"),
                   Reasons({ReasonPermissions, ReasonLocked, ReasonSpace, ReasonReadOnly, ReasonTimeout})});
    });
}

void TResultActions::miProcessRenameClick()
{
    if (FBusy)
        return;
    Guarded("Failed to rename the selected items", [this] {
        if (!HasSelection(QStringLiteral("No files selected. Nothing to rename.")))
            return;
        // The input is copied out of the dialog inside the block, so the dialog is gone before the
        // rename and its progress begin.
        QString text;
        bool asOriginal = false;
        bool suffix = false;
        {
            TfmRename dialog;
            SetLinkTargetsNote(dialog.lbLinkTargets, FEngine.CountSelectedLinkTargets());
            // Any result but mrContinue leaves the names alone, before any field is read.
            if (ExecModal(dialog) != mrContinue)
                return;
            text = dialog.edTextToAdd->text();
            asOriginal = dialog.chkUseOriginalName->isChecked();
            suffix = dialog.rbSuffix->isChecked();
        }
        RunAction(
            [this, text, asOriginal, suffix](const TProgressCallback& cb) {
                return FCalls.RenameSelected(text, asOriginal, suffix, cb);
            },
            {QStringLiteral("%d of %d files were not renamed"),
             Reasons({ReasonPermissions, ReasonLocked, ReasonReadOnly, ReasonTimeout}),
             QStringLiteral("Each of these keeps its name:")});
    });
}

void TResultActions::miProcessClearClick()
{
    // Goes straight to the engine, without a confirmation, a TBusyGuard or a retry.
    if (!FBusy)
        Guarded("Failed to clear the results", [this] { FEngine.ClearResults(); });
}

void TResultActions::miProcessClearResolvedClick()
{
    if (!FBusy)
        Guarded("Failed to remove the resolved items", [this] { FEngine.RemoveResolved(); });
}

void TResultActions::btnUndoClick()
{
    if (FBusy)
        return;
    Guarded("Failed to undo the last action", [this] {
        // Must come first: the description below takes the last entry, and back() on an empty list
        // is undefined.
        if (FEngine.UndoStack().Entries().empty()) {
            Inform(QStringLiteral("There is nothing to undo at the moment."));
            return;
        }
        // Describes the newest entry, the one the user is about to undo. The pieces are translated
        // one by one because the joined text contains a count and could not be looked up whole.
        const QString text = Translate(QStringLiteral("You are about to undo the following action:"))
                             + QStringLiteral("\n\n - ") + UndoDescription(FEngine.UndoStack().Entries().back()) + QStringLiteral("\n\n")
                             + Translate(QStringLiteral("Do you want to proceed?"));
        if (TAppDialog::ShowMsgDialog(mtConfirmation, text, {QStringLiteral("Continue"), QStringLiteral("Cancel")}, 1)
            != 1)
            return;
        TProgressInfo result;
        {
            // The guard covers only the undo and the filter update. The filter is brought up to
            // date first, so the refresh in the guard's destructor shows the restored state, and
            // the busy state is over before a failure message opens.
            TBusyGuard busy(FBusy, FHost);
            result = CallEngine(FCalls.UndoLastAction);
            FEngine.Results().UpdateFilter(true);
        }
        // An item that could not be put back is said, not passed over:
        // each with why, as a failed action names what it left.
        if (result.Failed > 0) {
            TChkState none = dcsHidden;
            TAppDialog::ShowDialogEx(
                nullptr, mtWarning,
                FillNumbers(Translate(QStringLiteral("%d of %d items could not be restored")),
                            {result.Failed, result.TotalItems}),
                FailureBody(result, QString(), QStringLiteral("Each of these stays as the action left it:")),
                {QStringLiteral("OK")}, 1, QString(), none, true, FailureDetails(result));
        }
    });
}

void TResultActions::lbRemoveAllNowClick(bool ANoDuplicatesFound)
{
    if (FBusy)
        return;
    // Moves on from step 2 to step 3 before asking, but only if there are duplicates; from another
    // step the view stays where it is.
    if (FHost.CurrentStep() == 2 && !ANoDuplicatesFound) {
        FHost.SetCurrentStep(3);
        // Lets the new step be painted before the confirmation opens. User input is held back
        // because FBusy is not set yet, and a second click could otherwise start another action
        // here.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Tests FBusy again, which matters because the events just processed may have run other code.
    btnTrashClick();
}

void TResultActions::miClearCacheClick()
{
    if (FBusy)
        return;
    Guarded("Failed to clear the file information cache", [this] {
        if (TAppDialog::ShowMsgDialog(mtConfirmation,
                                      QStringLiteral("Clearing the file information cache will slightly slow down "
                                                     "further scans until the cache is updated. Are you sure you want "
                                                     "to continue?"),
                                      {QStringLiteral("Continue"), QStringLiteral("Cancel")}, 1)
            != 1)
            return;
        // The callable answers whether the reset succeeded, so a failure is shown as an error and
        // not passed off as a completed cleanup.
        if (FClearHashCache())
            Inform(QStringLiteral("Cache cleanup completed successfully"));
        else
            TAppDialog::ShowMsgDialog(mtError,
                                      QStringLiteral("Cache cleanup failed: the file information cache could not be "
                                                     "cleared. Please see the log for details."),
                                      {QStringLiteral("OK")}, 1);
    });
}

// ---- Process menu ---------------------------------------------------------------------------

namespace {

// Says what decides whether an entry is visible: the four named abilities are asked of the
// engine's registry in UpdateProcessMenu, while Always and Separator do not depend on it.
enum class TProcessShow { Always, Move, SymLink, HardLink, Rename, Separator };

struct TProcessEntry
{
    // Serves as the action's object name and as the key of its handler, so it must be unique and
    // match the text used in BuildProcessMenu.
    const char* Name;
    // Untranslated; UpdateProcessMenu translates it anew on each call.
    const char* Caption;
    TProcessShow Show;
};

// The order here is the order in the menu. A new clickable entry also needs a handler under the
// same name in BuildProcessMenu; without one it appears but does nothing.
constexpr TProcessEntry ProcessEntries[] = {
    {"miProcessMoveToFolder", "Move to folder ...", TProcessShow::Move},
    {"miProcessSymLink", "Replace with symbolic link", TProcessShow::SymLink},
    {"miProcessHardLink", "Replace with hard link", TProcessShow::HardLink},
    {"miProcessRename", "Rename ...", TProcessShow::Rename},
    {"miProcessDelete", "Delete ...", TProcessShow::Always},
    {"miProcessDivider1", "", TProcessShow::Separator},
    {"miProcessExport", "Export ...", TProcessShow::Always},
    {"miSaveScan", "Save Scan", TProcessShow::Always},
    {"miProcessDivider2", "", TProcessShow::Separator},
    {"miProcessClear", "Clear results", TProcessShow::Always},
    {"miProcessClearResolved", "Remove resolved from results", TProcessShow::Always},
};

// The position of a format is part of the tag passed to the export callback, and the loop below
// counts on exactly four. Reordering them changes which number stands for which format.
constexpr const char* ExportFormats[] = {"TXT", "CSV", "HTML", "Excel"};

// Marks an entry built without its handler.
constexpr const char* NoHandlerProperty = "NoHandler";

} // namespace

// Fills an empty menu and is meant to run once per menu, since a second call would add the entries
// again. The captions are still untranslated and the entries not yet hidden until
// UpdateProcessMenu has run. The handlers keep this object's pointer while the connections last as
// long as AMenu, so this object must not be destroyed while the menu can still be used.
void TResultActions::BuildProcessMenu(QMenu* AMenu, std::function<void(int)> AExport, std::function<void()> ASaveScan)
{
    AMenu->setObjectName(QStringLiteral("pmProcessDuplicates"));
    // Export is absent because it opens a submenu, whose items are connected on their own below.
    const std::map<QString, std::function<void()>> handlers{
        {QStringLiteral("miProcessMoveToFolder"), [this] { miProcessMoveToFolderClick(); }},
        {QStringLiteral("miProcessSymLink"), [this] { miProcessSymLinkClick(); }},
        {QStringLiteral("miProcessHardLink"), [this] { miProcessHardLinkClick(); }},
        {QStringLiteral("miProcessRename"), [this] { miProcessRenameClick(); }},
        {QStringLiteral("miProcessDelete"), [this] { btnTrashClick(); }},
        {QStringLiteral("miSaveScan"), [ASaveScan] { if (ASaveScan) ASaveScan(); }},
        {QStringLiteral("miProcessClear"), [this] { miProcessClearClick(); }},
        {QStringLiteral("miProcessClearResolved"), [this] { miProcessClearResolvedClick(); }},
    };
    for (const TProcessEntry& entry : ProcessEntries) {
        const QString name = QLatin1String(entry.Name);
        QAction* action = nullptr;
        if (entry.Show == TProcessShow::Separator) {
            action = AMenu->addSeparator();
        } else if (name == QLatin1String("miProcessExport")) {
            QMenu* exportMenu = AMenu->addMenu(QString::fromLatin1(entry.Caption));
            // The action that stands for the submenu in AMenu; it gets the entry's name below, so
            // UpdateProcessMenu finds it like a plain entry.
            action = exportMenu->menuAction();
            const char* subNames[] = {"miProcessExportAll", "miProcessExportSelected"};
            const char* subCaptions[] = {"All", "Selected"};
            const char* tagNames[] = {"All", "Sel"};
            for (int sub = 0; sub < 2; ++sub) {
                QMenu* formats = exportMenu->addMenu(QString::fromLatin1(subCaptions[sub]));
                formats->menuAction()->setObjectName(QLatin1String(subNames[sub]));
                for (int f = 0; f < 4; ++f) {
                    // Packs scope and format into one number: All gives 0 to 3 and Selected 4 to
                    // 7, so Selected with HTML is 1 * 4 + 2 = 6.
                    const int tag = sub * 4 + f;
                    QAction* item = formats->addAction(QStringLiteral("to ") + QLatin1String(ExportFormats[f]));
                    // Uses the short scope name, so that same item is called
                    // "miProcessExportSelToHTML".
                    item->setObjectName(QStringLiteral("miProcessExport%1To%2")
                                            .arg(QLatin1String(tagNames[sub]), QLatin1String(ExportFormats[f])));
                    item->setData(tag);
                    QObject::connect(item, &QAction::triggered, AMenu, [AExport, tag] { if (AExport) AExport(tag); });
                }
            }
        } else {
            action = AMenu->addAction(QString::fromLatin1(entry.Caption));
            const auto handler = handlers.find(name);
            if (handler != handlers.end())
                QObject::connect(action, &QAction::triggered, AMenu, handler->second);
        }
        // Set for separators and submenus too, since UpdateProcessMenu can find an entry only by
        // this name.
        action->setObjectName(name);
        // The missing callback is recorded on the action because UpdateProcessMenu no longer has
        // the callbacks to test.
        if ((name == QLatin1String("miProcessExport") && !AExport)
            || (name == QLatin1String("miSaveScan") && !ASaveScan))
            action->setProperty(NoHandlerProperty, true);
    }
}

// Can be called again whenever the language, the registry's abilities or the Save Scan state
// change: everything is set anew from the table, not from what the menu shows.
void TResultActions::UpdateProcessMenu(QMenu* AMenu, bool ASaveScanEnabled)
{
    for (const TProcessEntry& entry : ProcessEntries) {
        QAction* action = nullptr;
        // Only the menu's own level is searched, which is enough because the table has no entries
        // from the export submenus.
        for (QAction* candidate : AMenu->actions())
            if (candidate->objectName() == QLatin1String(entry.Name))
                action = candidate;
        // A menu that lacks an entry is accepted, and the others are still updated.
        if (!action)
            continue;
        // Starts from the table's caption, because a text already translated could not be looked
        // up again after a change of language.
        if (entry.Show != TProcessShow::Separator)
            action->setText(Translate(QString::fromLatin1(entry.Caption)));
        switch (entry.Show) {
        case TProcessShow::Move: action->setVisible(FEngine.Registry().SupportsMove()); break;
        case TProcessShow::SymLink: action->setVisible(FEngine.Registry().SupportsSymLink()); break;
        case TProcessShow::HardLink: action->setVisible(FEngine.Registry().SupportsHardLink()); break;
        case TProcessShow::Rename: action->setVisible(FEngine.Registry().SupportsRename()); break;
        case TProcessShow::Always:
        case TProcessShow::Separator: action->setVisible(true); break;
        }
        // Must follow the switch, which has just made Export and Save Scan visible as Always
        // entries.
        if (action->property(NoHandlerProperty).toBool())
            action->setVisible(false);
        // Save Scan is greyed out rather than hidden when there is nothing to save at the moment,
        // so its place in the menu stays the same.
        if (QLatin1String(entry.Name) == QLatin1String("miSaveScan"))
            action->setEnabled(ASaveScanEnabled);
    }
}
