/*
 * Writes the current results and their settings to a scan file, and starts new scans from saved
 * scan files or Excel workbooks; scan profiles are stored and loaded here too. Both import routes
 * end alike: the window takes over the new settings or folders, InitializeScan prepares the
 * engine, SetFilesToScan hands it the imported paths where the mode uses them, and StartScan runs
 * it. The window stays responsive while a file is read, so the two routes share FImportingScan to
 * keep a second import from starting in between. Failures are logged and shown in a message,
 * except that SaveScanFile hands its error text back to the caller.
 */
#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.Results.h"
#include "qvlImportData.h"
#include "qvlScanFile.h"
#include "uAppDialog.h"
#include "uAppException.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uScanEngine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

#include <exception>
#include <vector>

namespace {

const QString ScanFileFilter = QStringLiteral("QVL scan data (*.qvlscan)|*.qvlscan");
// Wider than the save filter: *.scandata files can be opened as well, though the caption names
// only *.qvlscan and saving offers nothing else.
const QString ImportScanFilter = QStringLiteral("QVL scan data (*.qvlscan)|*.qvlscan;*.scandata");
const QString ExcelImportFilter = QStringLiteral("Excel Worksheet (*.xlsx *.xls)|*.xlsx;*.xls");
const QString ProfileFilter = QStringLiteral("Scan Profile (*.qvlsp)|*.qvlsp");

// The automatic save and "Import last scan" both take their path from here, so the one finds what
// the other wrote.
QString LastScanFile()
{
    QString folder = AppSettings().SaveResultsDirectory();
    // The setting may come with or without the closing slash: "/data" and "/data/" both give
    // "/data/" plus the file name.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(LastScanFileName);
}

QString CheckFileHint()
{
    return Translate(QStringLiteral("Please check that you have selected the correct file to import data from."));
}

// Why a scan file was refused, as a sentence followed by a blank; nothing
// for a failure that is not the file's.
QString ScanFileErrorText(const std::exception& AError)
{
    // Other exceptions yield an empty text, so the caller's message runs straight on to the file
    // hint without a technical reason in between.
    if (dynamic_cast<const EScanFileError*>(&AError) == nullptr)
        return {};
    // Translated before the full stop is added, because the look-up needs the text exactly as it
    // was thrown.
    QString reason = Translate(QString::fromStdString(AError.what()));
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return reason + QLatin1Char(' ');
}

// Why a workbook was refused, as a sentence followed by a blank: the reason
// the reader gave, which the import's own error carries nested.
QString ImportErrorText(const EImportError& AError)
{
    QString reason = QString::fromStdString(AError.what());
    try {
        // Throws the nested exception when there is one, and its text then replaces the outer one.
        // Without a nested exception this does nothing, and one that is not a std::exception ends
        // in the empty handler; in both cases the outer text stays.
        std::rethrow_if_nested(AError);
    } catch (const std::exception& e) {
        reason = QString::fromStdString(e.what());
    } catch (...) {
    }
    reason = Translate(reason);
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return reason + QLatin1Char(' ');
}

void ShowOk(TMsgDlgType AType, const QString& AText)
{
    TAppDialog::ShowMsgDialog(AType, AText, {QStringLiteral("OK")});
}

// Logs a failure (ALogText and the exception) and shows AShown, whose "%s"
// takes the exception's reason.
void ShowFailure(const QString& ALogText, const QString& AShown, const std::exception& AError)
{
    AppLog().WriteLogException(ALogText, AError);
    // The template is translated with "%s" still in it, since that is the text the translation is
    // looked up by; the reason itself goes in untranslated.
    ShowOk(mtError, Translate(AShown).replace(QLatin1String("%s"), QString::fromStdString(AError.what())));
}

} // namespace

// ---- Saving ----

bool TfmMain::SaveScanFile(bool AutoSave, QString* AError)
{
    // Cleared first so that the caller can tell the two kinds of false apart: an empty text means
    // the dialog was cancelled, a filled one that saving failed.
    if (AError)
        AError->clear();
    try {
        QString target;
        if (AutoSave) {
            // No dialog here: each automatic save goes to the same path.
            target = LastScanFile();
        } else {
            TFileDialogRequest request;
            request.Title = Translate(QStringLiteral("Save Scan"));
            request.Filter = ScanFileFilter;
            request.DefaultSuffix = QStringLiteral("qvlscan");
            // The proposed name carries the local time down to the second, so that successive
            // saves get different names: one made at 14:07:09 ends in "-140709.qvlscan".
            request.FileName =
                QStringLiteral("qvl") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
                + QStringLiteral(".qvlscan");
            request.Save = true;
            const std::optional<QString> chosen = ExecuteFileDialog(request);
            if (!chosen)
                return false;
            target = *chosen;
        }
        // Every filtered item, also those a collapsed group of the tree
        // hides, so that running the scan again keeps the whole selection.
        // The texts are taken here, from all workers (copies of shared
        // texts, nothing more); the lines are built, compressed and written
        // on a worker: a million of them take seconds, and the window keeps
        // painting meanwhile. The worker never reads an item.
        struct TLine
        {
            QString Folder;
            QString Name;
            bool Checked = false;
        };
        std::vector<TLine> lines;
        // Without an engine the list stays empty, and the file is still written, with the settings
        // and no items.
        if (const TScanEngine* engine = FEngine->Engine()) {
            const std::vector<TFileInfo*>& files = engine->Results().FilteredFiles();
            // Sized before the parallel loop: each worker then assigns only the element of its own
            // index, so the vector never grows under them and no lock is needed.
            lines.resize(files.size());
            Parallel::ForEachItemIn(files.size(), [&](std::size_t i) {
                lines[i] = {files[i]->DisplayPath(), files[i]->Name(), files[i]->IsChecked()};
            });
        }
        // Taken before the worker starts, so the worker gets a finished text and does not touch
        // the application settings.
        const QByteArray settings = AppSettings().ScanFileSettingsText();
        // The lambda holds the locals by reference, which works because they stay in scope until
        // this call has returned.
        RunOffMainThread([&] {
            TPathList items;
            for (const TLine& line : lines)
                items.Append(line.Folder, line.Name, line.Checked ? TPathList::TMark::Checked : TPathList::TMark::Unchecked);
            // Swapping with an empty vector releases the memory, which clear() would keep. The
            // copied lines are thus gone before the writing starts, instead of being held next to
            // the path list built from them.
            std::vector<TLine>().swap(lines);
            WriteScanFile(target, settings, items);
        });
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to save scan"), e);
        if (AError)
            *AError = QString::fromStdString(e.what());
        return false;
    }
}

void TfmMain::lbSaveScanClick()
{
    // Nothing to save while a scan is running, when the results are empty, or before a scan has
    // been performed. Both imports reset FWasScanPerformed before they start their scan.
    if (FEngine->IsScanRunning() || ResultEmpty() || !FWasScanPerformed)
        return;
    // Must come before SaveScanFile, which writes the application settings: what is set in the
    // window has to reach them first.
    SaveSettingsFromUI();
    QString error;
    if (SaveScanFile(false, &error))
        ShowOk(mtInformation, QStringLiteral("Saved successfully."));
    else if (!error.isEmpty())
        ShowOk(mtError, Translate(QStringLiteral("The scan was not saved: %s")).replace(QLatin1String("%s"), error));
}

// ---- Loading ----

TPathList TfmMain::LoadScanFile(const QString& AFileName)
{
    // Returns the file's paths, sorted and without duplicates, after applying its settings.
    // Reading comes first and applying second, so a file that cannot be read leaves the settings
    // as they were.
    try {
        // Read and checked whole before anything is applied, on a worker:
        // the window keeps painting while a large file is decoded.
        // Sorted there too, for the engine's look-ups: a million paths take
        // most of a second.
        TScanFileContent content = RunOffMainThread([&AFileName] {
            TScanFileContent read = ReadScanFile(AFileName);
            read.Files.SortUnique();
            return read;
        });
        // A file without settings counts as empty, even if it lists paths; ImportScan then reports
        // that there is nothing to import.
        if (!content.HasSettings)
            return {};
        AppSettings().LoadScanFileSettings(content.Settings,
                                           [this](TComparisonMode) { return FEngine->GetSettingsInfo(); });
        // The explicit move is needed because Files is a member of the local object: a plain
        // return would copy the whole list.
        return std::move(content.Files);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to import scan from ") + AFileName, e);
        // Rethrown with a bare throw, which keeps the exception's real type; ScanFileErrorText
        // recognises EScanFileError by it.
        throw;
    }
}

void TfmMain::ImportScan(const QString& AFileName)
{
    // The window handles input while the worker reads the file, so a second import can be asked
    // for before the first is done. It is logged and dropped, not queued.
    if (FImportingScan) {
        AppLog().WriteLog(QStringLiteral("Import saved scan from (") + AFileName
                              + QStringLiteral(") ignored: another scan file is being read"),
                          TLogLevel::Warnings);
        return;
    }
    FImportingScan = true;
    // Resets the flag on every way out, including the early return for an empty file and an
    // exception; otherwise no later import would be accepted.
    const auto importDone = qScopeGuard([this] { FImportingScan = false; });
    try {
        FDisableStartupModes = true;
        FExternalScan = false;
        TPathList items = LoadScanFile(AFileName);
        // Done before the check for an empty list, because LoadScanFile may have applied the
        // file's settings even when it lists no paths, and the window has to show them.
        LoadSettingsToUI();
        if (items.isEmpty()) {
            AppLog().WriteLog(QStringLiteral("Import saved scan from (") + AFileName
                                  + QStringLiteral("): no valid entries found"),
                              TLogLevel::All);
            ShowOk(mtWarning, Translate(QStringLiteral("Nothing to import from the selected file.")) + QLatin1Char(' ')
                                  + CheckFileHint());
            return;
        }
        FWasScanPerformed = false;
        // ScanSettings() is read only now, after the file's settings were applied, so the scan
        // runs with those. The paths follow after the initialisation and before StartScan.
        InitializeScan(ScanSettings());
        // The empty-folder mode lists folders the scan finds anew.
        if (AppSettings().ScanMode() != cmEmptyFolders)
            FEngine->SetFilesToScan(std::move(items));
        FEngine->StartScan(false);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Import saved scan from (") + AFileName + QStringLiteral(") failed: "),
                                   e);
        ShowOk(mtError, Translate(QStringLiteral("Failed to import scan from the selected file.")) + QLatin1Char(' ')
                            + ScanFileErrorText(e) + CheckFileHint());
    }
}

// ---- The import menu ----

void TfmMain::ConnectScanFileControls()
{
    struct TEntry
    {
        const char* Name;
        const char* Caption;
        void (TfmMain::*Handler)();
    };
    const TEntry entries[] = {
        {"miImportLastScan", "Import last scan", &TfmMain::miImportLastScanClick},
        {"miImportSavedScan", "Import saved scan...", &TfmMain::miImportSavedScanClick},
        {"miImportFromExcel", "Import from Excel...", &TfmMain::miImportFromExcelClick},
    };
    for (const TEntry& entry : entries) {
        QAction* action = pmImport->addAction(QString::fromLatin1(entry.Caption));
        action->setObjectName(QLatin1String(entry.Name));
        // Keeps the untranslated caption with the action: pmImportPopup translates from it on each
        // opening, so a changed language shows up without rebuilding the menu.
        action->setProperty("Caption", QString::fromLatin1(entry.Caption));
        // Copied out of the table, which is local to this method and gone by the time the menu
        // entry is triggered.
        const auto handler = entry.Handler;
        connect(action, &QAction::triggered, this,
                [this, handler] { CatchAppExceptions(pmImport, [&] { (this->*handler)(); }); });
    }
    connect(pmImport, &QMenu::aboutToShow, this, [this] { pmImportPopup(); });

    connect(imgImportList, &QToolButton::clicked, this, [this] { PopUpImportMenu(imgImportList); });
    // A right click on either control opens the import menu at the mouse position, while a left
    // click on the import button opens it below the button. The casts give the list one common
    // element type.
    for (QWidget* control : {static_cast<QWidget*>(imgImportList), static_cast<QWidget*>(btnStep2SaveScan)}) {
        control->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(control, &QWidget::customContextMenuRequested, this,
                [this, control](const QPoint& APos) { pmImport->popup(control->mapToGlobal(APos)); });
    }
    connect(btnStep2SaveScan, &QPushButton::clicked, this,
            [this] { CatchAppExceptions(btnStep2SaveScan, [&] { lbSaveScanClick(); }); });
    connect(imgSaveProfile, &QToolButton::clicked, this,
            [this] { CatchAppExceptions(imgSaveProfile, [&] { imgSaveProfileClick(); }); });
    connect(imgLoadProfile, &QToolButton::clicked, this,
            [this] { CatchAppExceptions(imgLoadProfile, [&] { imgLoadProfileClick(); }); });
}

void TfmMain::PopUpImportMenu(QWidget* AControl)
{
    // The point (0, height) is the control's lower left corner, so the menu drops down directly
    // beneath it.
    pmImport->popup(AControl->mapToGlobal(QPoint(0, AControl->height())));
}

void TfmMain::pmImportPopup()
{
    const TComparisonMode mode = AppSettings().ScanMode();
    // Runs each time the menu is about to show, so captions and the state of the Excel entry match
    // the current language and scan mode.
    for (QAction* action : pmImport->actions()) {
        action->setText(Translate(action->property("Caption").toString()));
        if (action->objectName() == QLatin1String("miImportFromExcel"))
            action->setEnabled(mode != cmFolderComparison && mode != cmMacMail && mode != cmEmptyFolders);
    }
}

void TfmMain::miImportLastScanClick()
{
    const QString file = LastScanFile();
    // False for a missing file and also for a folder of that name; both lead to the hint about
    // automatic saving.
    if (QFileInfo(file).isFile()) {
        ImportScan(file);
        return;
    }
    ShowOk(mtInformation, Translate(QStringLiteral("Nothing to import. Please enable the automatic saving of scan "
                                                   "results in the application settings and perform at least one "
                                                   "scan.")));
}

void TfmMain::miImportSavedScanClick()
{
    TFileDialogRequest request;
    request.Title = Translate(QStringLiteral("Import..."));
    request.Filter = ImportScanFilter;
    if (const std::optional<QString> file = ExecuteFileDialog(request))
        ImportScan(*file);
}

void TfmMain::miImportFromExcelClick()
{
    TFileDialogRequest request;
    request.Title = Translate(QStringLiteral("Import..."));
    // Reports are written as XLSX by default: both kinds are offered.
    request.Filter = ExcelImportFilter;
    const std::optional<QString> file = ExecuteFileDialog(request);
    if (!file)
        return;
    // The window answers while the workbook is read: one import at a time.
    if (FImportingScan) {
        AppLog().WriteLog(QStringLiteral("Import scan from Excel (") + *file
                              + QStringLiteral(") ignored: another scan file is being read"),
                          TLogLevel::Warnings);
        return;
    }
    FImportingScan = true;
    const auto importDone = qScopeGuard([this] { FImportingScan = false; });
    try {
        TImportContext context;
        // An existing engine supplies the import's view of the file system. Without one, a folder
        // counts as existing when FolderEntries returns at least one entry for it.
        if (TScanEngine* engine = FEngine->Engine()) {
            context = EngineImportContext(*engine);
        } else {
            context.FolderExists = [this](const QString& AFolder) {
                return !FEngine->FolderEntries({AFolder}, true).empty();
            };
            context.LocalFS = FEngine->Supports(sfLocalFS);
        }
        TScanImportData data;
        // The inner handler takes only import errors, whose reason is fit to show. Anything else,
        // including failures while the scan is being started, goes to the outer one, which shows
        // the general message and leaves the reason to the log.
        try {
            ImportFromXlsx(*file, data.IncludePaths, data.Files, context);
        } catch (const EImportError& e) {
            // A damaged or over-limit workbook says why, as a scan file does.
            AppLog().WriteLogException(QStringLiteral("Import scan from Excel (") + *file + QStringLiteral(") failed: "),
                                       e);
            ShowOk(mtError, Translate(QStringLiteral("Failed to import scan from the selected file.")) + QLatin1Char(' ')
                                + ImportErrorText(e) + CheckFileHint());
            return;
        }
        // Both lists are needed: folders without files, or files without folders, count as nothing
        // to import, and the window's folder list is left alone.
        if (data.IncludePaths.isEmpty() || data.Files.isEmpty()) {
            AppLog().WriteLog(QStringLiteral("Import scan from Excel (") + *file
                                  + QStringLiteral("): no valid entries found"),
                              TLogLevel::All);
            ShowOk(mtWarning, Translate(QStringLiteral("Nothing to import from the selected file.")) + QLatin1Char(' ')
                                  + CheckFileHint());
            return;
        }
        const TFolderListEntries folders = FEngine->FolderEntries(data.IncludePaths);
        // When no entry results from the imported paths, the include list in the window stays as
        // it is.
        if (!folders.empty())
            SetFolders(lbInclude, folders);
        FWasScanPerformed = false;
        InitializeScan(ScanSettings());
        // No check for the empty-folder mode as in ImportScan: pmImportPopup disables this entry
        // in that mode.
        FEngine->SetFilesToScan(std::move(data.Files));
        FExternalScan = false;
        FEngine->StartScan(false);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Import scan from Excel (") + *file + QStringLiteral(") failed: "), e);
        ShowOk(mtError, Translate(QStringLiteral("Failed to import scan from the selected file.")) + QLatin1Char(' ')
                            + CheckFileHint());
    }
}

// ---- Scan profiles ----

void TfmMain::imgSaveProfileClick()
{
    TFileDialogRequest request;
    request.Title = Translate(QStringLiteral("Save scan profile"));
    request.Filter = ProfileFilter;
    request.DefaultSuffix = QStringLiteral("qvlsp");
    request.Save = true;
    const std::optional<QString> file = ExecuteFileDialog(request);
    if (!file)
        return;
    // Only after a file was chosen, so cancelling the dialog leaves the application settings
    // untouched; and before SaveProfile, so the profile holds what the window shows.
    SaveSettingsFromUI();
    try {
        AppSettings().SaveProfile(*file);
    } catch (const std::exception& e) {
        ShowFailure(QStringLiteral("Failed to save the profile ") + *file, QStringLiteral("The profile was not saved: %s"),
                    e);
        return;
    }
    ShowOk(mtInformation, QStringLiteral("Saved successfully."));
}

void TfmMain::imgLoadProfileClick()
{
    TFileDialogRequest request;
    request.Title = Translate(QStringLiteral("Import..."));
    request.Filter = ProfileFilter;
    const std::optional<QString> file = ExecuteFileDialog(request);
    if (!file)
        return;
    // A file that is no profile changes nothing: the settings and the
    // folder lists stay as they were.
    try {
        AppSettings().LoadProfile(*file);
    } catch (const std::exception& e) {
        ShowFailure(QStringLiteral("Failed to load the profile ") + *file,
                    QStringLiteral("The profile was not loaded: %s"), e);
        return;
    }
    // Reached only when the profile was loaded; after a failure the window keeps showing the
    // settings it had.
    LoadSettingsToUI();
}
