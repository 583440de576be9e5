#pragma once

#include "qvlAssistant.Choice.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"

#include <QString>

#include <cstdint>
#include <functional>

class QMenu;
class TFolder;
class TScanEngine;

// The engine's actions on the selection, each answering its final figures
// (items, done, failed) once the action has ended.
struct TResolveCalls
{
    std::function<TProgressInfo(bool APermanently, const TProgressCallback&)> DeleteSelected;
    std::function<TProgressInfo(TFSLinkType ALinkType, const TProgressCallback&)> ReplaceSelected;
    std::function<TProgressInfo(const TFolder* ADest, bool AKeepFolderStructure, const TProgressCallback&)>
        MoveSelected;
    std::function<TProgressInfo(const QString& AAddText, bool ANameAsOriginal, bool AUseSuffix,
                                const TProgressCallback&)>
        RenameSelected;
    std::function<TProgressInfo(const TProgressCallback&)> UndoLastAction;
};

// The calls of the engine itself.
TResolveCalls EngineResolveCalls(TScanEngine& AEngine);

// What the actions need of the window around them.
class IResultActionsHost
{
public:
    virtual ~IResultActionsHost() = default;
    // Refreshes the counter and disables (or enables) the step-3 header.
    virtual void SetResultsBusy(bool ABusy) = 0;
    virtual void ShowPreviewPanel(bool AShow) = 0;
    virtual void RefreshResultsGrid() = 0;
    // On the main thread, for every report of a running action.
    virtual void ShowOperationProgress(const TProgressInfo& AInfo, bool AFinished) = 0;
    virtual int CurrentStep() const = 0;
    virtual void SetCurrentStep(int AStep) = 0;
};

// The kind of action whose originals the protection check guards.
enum class TProtectedAction { Delete, SymLink, HardLink };

// The actions on the selected result items: confirmation, protection of each
// group's original, the engine's call with progress, the retry loop for
// failed items, undo, and the process menu. One action at a time: while one
// runs, every other request is refused, so nothing can change the results
// under it.
class TResultActions final
{
public:
    TResultActions(TScanEngine& AEngine, IResultActionsHost& AHost, TResolveCalls ACalls = {});

    // AClear answers whether the cache was cleared.
    void SetClearHashCache(std::function<bool()> AClear) { FClearHashCache = std::move(AClear); }

    void btnTrashClick();
    void miProcessSymLinkClick() { ReplaceWithLinks(ltSymLink); }
    void miProcessHardLinkClick() { ReplaceWithLinks(ltHardLink); }
    void miProcessMoveToFolderClick();
    void miProcessRenameClick();
    void miProcessClearClick();
    void miProcessClearResolvedClick();
    void btnUndoClick();
    void lbRemoveAllNowClick(bool ANoDuplicatesFound);
    void miClearCacheClick();
    // Selects by the assistant's rule and runs its action; a delete asks the
    // protection question like the delete button.
    void RunAssistantChoice(const TAssistantChoice& AChoice);

    // The process menu: entries with their object names; Export and Save Scan
    // call the given handlers (export Tag 0 to 7). An entry whose handler is
    // not given stays hidden: a command that does nothing is never offered.
    void BuildProcessMenu(QMenu* AMenu, std::function<void(int ATag)> AExport, std::function<void()> ASaveScan);
    void UpdateProcessMenu(QMenu* AMenu, bool ASaveScanEnabled);

    // Runs AWork as the one action of its time, refused while another runs,
    // without an action's refresh of the results: the export, which reads
    // them while it writes.
    void RunExclusive(const std::function<void()>& AWork);

    bool Busy() const { return FBusy; }
    const TProgressInfo& LastProgress() const { return FLastProgress; }

    // The texts the user reads.
    static QString UndoDescription(const TActionInfo& AEntry);
    static QString ProtectionText(TProtectedAction AAction, int AFirstGroupNo, int ATotalUnsafe);
    // The failure dialog's body: the items the engine left as they were, each
    // with why (under AIntro, untranslated; by default that they were left
    // so that no content is lost), then the common reasons when other items
    // failed too.
    static QString FailureBody(const TProgressInfo& AResult, const QString& AReasons,
                               const QString& AIntro = QString());
    // What the failure dialog's details area holds: each item left as it
    // was, with its whole path and why, one a line (empty when none).
    static QString FailureDetails(const TProgressInfo& AResult);

private:
    using TCall = std::function<TProgressInfo(const TProgressCallback&)>;
    struct TFailureTexts
    {
        QString Header;   // "%d of %d ..."
        QString Reasons;
        QString Intro{};  // above the items named with why; empty: the default
    };

    bool HasSelection(const QString& ANothingText);
    bool ProtectOriginals(TProtectedAction AAction);
    void ReplaceWithLinks(TFSLinkType ALinkType);
    void RunAction(const TCall& ACall, const TFailureTexts& AFailure);
    TProgressInfo CallEngine(const TCall& ACall);

    TScanEngine& FEngine;
    IResultActionsHost& FHost;
    TResolveCalls FCalls;
    std::function<bool()> FClearHashCache;
    TProgressInfo FLastProgress;
    bool FBusy = false;
};
