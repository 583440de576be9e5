/*
 * Implements three settings pages: the exclusion list, the sound notifications and the support
 * archive. The first two copy settings into their controls on load and back on save, so an edit
 * stays in the controls until SaveToSettings runs. The sounds page shares one player among its
 * three rows, so at most one row is marked as playing. The support page gathers its inputs on the
 * calling thread, writes the archive on a worker and shows the outcome through a watcher's
 * finished signal.
 */
#include "qvlSettings.Pages.h"

#include "Common.AppLog.h"
#include "Common.PlatformDialogs.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "qvlFileMaskEditor.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "qvlSettings.Controls.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uSoundPlayer.h"
#include "uSupportBundle.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using settings_controls::Named;
using settings_controls::Tr;

// What the user types is compared as the ignore list always compared it:
// the letters A to Z in either case, every other character exactly.
bool SameIgnoringAsciiCase(const QString& A, const QString& B)
{
    // Folding never changes the length, so texts of different length cannot match.
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i) {
        QChar a = A.at(i);
        QChar b = B.at(i);
        // Only characters below 128 are folded, which also keeps the cast to char in range.
        // "Photos" equals "PHOTOS", while "É" and "é" stay different.
        if (a.unicode() < 128)
            a = QChar(QLatin1Char(static_cast<char>(std::tolower(a.unicode()))));
        if (b.unicode() < 128)
            b = QChar(QLatin1Char(static_cast<char>(std::tolower(b.unicode()))));
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

// ---- Ignore List ------------------------------------------------------------

TSettingsIgnorePage::TSettingsIgnorePage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsIgnoreList"));
    auto* column = new QVBoxLayout(this);
    lbIgnoreInfo = Named(new QLabel(Tr("This exclusion list overrides any other options and is intended to prevent "
                                       "Korvane from performing any operations inside the folders (scan, rename, "
                                       "move or delete files, etc.)"),
                                    this),
                         "lbIgnoreInfo");
    lbIgnoreWarning = Named(
        new QLabel(Tr("WARNING: Do NOT modify this list until you are 100% sure you know what you are doing."), this),
        "lbIgnoreWarning");
    for (QLabel* label : {lbIgnoreInfo, lbIgnoreWarning}) {
        label->setWordWrap(true);
        // Plain text keeps QLabel from guessing that a caption is rich text.
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    // Takes the member pointer by reference and sets it, so the click connections and
    // UpdateAppearance below can use it. The image name becomes a resource path, such as
    // :/korvane/images/IgnoreAdd.svg.
    auto addButton = [&](QToolButton*& AButton, const char* AName, const char* AImage, const char* ACaption) {
        AButton = Named(new QToolButton(this), AName);
        AButton->setText(Tr(ACaption));
        AButton->setIcon(QIcon(QStringLiteral(":/korvane/images/%1.svg").arg(QLatin1String(AImage))));
        AButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        AButton->setAutoRaise(true);
        buttons->addWidget(AButton);
    };
    addButton(btnAdd, "btnAdd", "IgnoreAdd", "Add");
    addButton(btnAddMask, "btnAddMask", "IgnoreAddMask", "Add mask");
    addButton(btnRemove, "btnRemove", "IgnoreRemove", "Remove");
    addButton(btnClear, "btnClear", "IgnoreClear", "Clear");
    buttons->addStretch(1);
    column->addLayout(buttons);
    lbIgnoreList = Named(new QListWidget(this), "lbIgnoreList");
    column->addWidget(lbIgnoreList, 1);

    // These connections come after the addButton calls, because the button pointers are not set
    // before them.
    connect(btnAdd, &QToolButton::clicked, this, [this] { btnAddClick(); });
    connect(btnAddMask, &QToolButton::clicked, this, [this] { btnAddMaskClick(); });
    connect(btnRemove, &QToolButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnClear, &QToolButton::clicked, this, [this] { btnClearClick(); });
}

void TSettingsIgnorePage::LoadFromSettings(const TAppSettings& ASettings)
{
    // Without the clear, a second load would append the saved entries to those already shown.
    lbIgnoreList->clear();
    lbIgnoreList->addItems(ASettings.IgnoreList());
}

void TSettingsIgnorePage::SaveToSettings(TAppSettings& ASettings)
{
    // Replaces the whole stored list with what is shown, in the same order, so removed entries
    // vanish from the settings too.
    ASettings.SetIgnoreList(Entries());
}

QStringList TSettingsIgnorePage::Entries() const
{
    QStringList entries;
    for (int i = 0; i < lbIgnoreList->count(); ++i)
        entries << lbIgnoreList->item(i)->text();
    return entries;
}

// Walks the list from the top and stops at the first match. Folders ask with CaseSensitive; masks
// ask with CaseInsensitive, which here folds ASCII letters only and not the way Qt would.
bool TSettingsIgnorePage::Holds(const QString& AEntry, Qt::CaseSensitivity ACase) const
{
    for (int i = 0; i < lbIgnoreList->count(); ++i) {
        const QString entry = lbIgnoreList->item(i)->text();
        if (ACase == Qt::CaseSensitive ? entry == AEntry : SameIgnoringAsciiCase(entry, AEntry))
            return true;
    }
    return false;
}

// Expects the question untranslated, since it is translated here; callers pass a plain literal and
// not Tr. Only result 1 counts as consent, so whatever else the dialog returns leaves the list as
// it is.
bool TSettingsIgnorePage::Confirm(const QString& AQuestion)
{
    const QString text =
        Translate(AQuestion) + QLatin1Char('\n') +
        Tr("WARNING: Do NOT modify this list until you exactly know what are you doing.");
    return TAppDialog::ShowMsgDialog(mtConfirmation, text, {QStringLiteral("Yes"), QStringLiteral("No")}, 2,
                                     window()) == 1;
}

void TSettingsIgnorePage::btnAddClick()
{
    QStringList folders;
    // A cancelled or empty selection ends here, before the user is asked to confirm anything.
    // Further down, Holds also sees the folders added earlier in the same loop, so a folder
    // selected twice is added once.
    if (!SelectDirectories(Tr("Select Folders"), QString(), &folders, true) || folders.isEmpty())
        return;
    if (!Confirm(QStringLiteral("Are you sure you want to add the selected folder(s) to the exclusion list?")))
        return;
    // Folders are told apart byte for byte: two spellings are two folders here.
    for (const QString& folder : folders)
        if (!Holds(folder, Qt::CaseSensitive))
            lbIgnoreList->addItem(folder);
}

void TSettingsIgnorePage::btnAddMaskClick()
{
    // Borrows the general mask editor for folder masks. The description has no place in this list,
    // so its field and label are hidden.
    TfmFileMaskEditor editor(window());
    editor.MaskType = mtFolderMask;
    editor.edDescription->setVisible(false);
    // The label is looked up by object name and may be absent, hence the null check.
    if (auto* label = editor.findChild<QLabel*>(QStringLiteral("lDescription")))
        label->setVisible(false);
    editor.setWindowTitle(Tr("Add mask"));
    editor.bOK->setText(Tr("Add"));
    if (ExecModal(editor) != QDialog::Accepted)
        return;
    const QString mask = editor.edMask->text().trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!mask.isEmpty() && !Holds(mask, Qt::CaseInsensitive))
        lbIgnoreList->addItem(mask);
}

void TSettingsIgnorePage::btnRemoveClick()
{
    QListWidgetItem* item = lbIgnoreList->currentItem();
    // Qt can keep an item current after it has been deselected, so having a current item does not
    // prove that the user picked one.
    if (!item || !item->isSelected()) {
        TAppDialog::ShowMsgDialog(mtInformation,
                                  Tr("No items selected. Please select the folder you want to remove."),
                                  {QStringLiteral("OK")}, 1, window());
        return;
    }
    // takeItem hands the item over to the caller, so it has to be deleted here or it would leak.
    if (Confirm(QStringLiteral("Are you sure you want to remove the selected folder from the exclusion list?")))
        delete lbIgnoreList->takeItem(lbIgnoreList->row(item));
}

void TSettingsIgnorePage::btnClearClick()
{
    // Nothing to clear, so no question is asked.
    if (lbIgnoreList->count() == 0)
        return;
    if (Confirm(QStringLiteral("Are you sure you want to clear the exclusion list?")))
        lbIgnoreList->clear();
}

// Sets the style sheets for the given theme; it has to be called again when the theme changes, as
// the colours are fixed in the strings.
void TSettingsIgnorePage::UpdateAppearance(bool ADark)
{
    lbIgnoreWarning->setStyleSheet(QStringLiteral("color: %1;").arg(ADark ? "#FF0000" : "#800000"));
    const QString hover = QStringLiteral("QToolButton:hover { background: %1; }").arg(ADark ? "#252525" : "#E0E0E0");
    for (QToolButton* button : {btnAdd, btnAddMask, btnRemove, btnClear})
        button->setStyleSheet(hover);
}

// ---- Sounds -----------------------------------------------------------------

TSettingsSoundsPage::TSettingsSoundsPage(const TSettingsContext& AContext, std::unique_ptr<ISoundPlayer> APlayer,
                                         QWidget* AParent)
    : TSettingsPage(AContext, AParent), FPlayer(std::move(APlayer))
{
    setObjectName(QStringLiteral("tsSounds"));
    auto* column = new QVBoxLayout(this);
    auto* group = Named(new QGroupBox(Tr("Sound notifications"), this), "grpSounds");
    auto* grid = new QGridLayout(group);
    auto* intro = new QLabel(Tr("Please specify the music files to be played when the steps below are completed"),
                             group);
    intro->setWordWrap(true);
    grid->addWidget(intro, 0, 0, 1, 6);
    // The four arrays and Rows share one index: 0 is the directory scan, 1 the processing, 2 the
    // finished scan. Loading and saving rely on the same order.
    static const char* const captions[] = {"Directory scanning", "File processing", "Scan complete"};
    static const char* const edits[] = {"edDirScan", "edProcessing", "edScanDone"};
    static const char* const plays[] = {"lbPlayDirScan", "lbPlayProcessing", "lbPlayScanDone"};
    static const char* const stops[] = {"lbStopDirScan", "lbStopProcessing", "lbStopScanDone"};
    for (int i = 0; i < 3; ++i) {
        TRow& row = Rows[i];
        grid->addWidget(new QLabel(Tr(captions[i]), group), i + 1, 0);
        row.Edit = Named(new QLineEdit(group), edits[i]);
        // The path can change only through Browse, Clear or a load, not by typing.
        row.Edit->setReadOnly(true);
        // The joined name, such as edDirScanClear, is a temporary that lives until the end of this
        // statement, long enough for the call to Named.
        row.Clear = Named(new QToolButton(group), (QByteArray(edits[i]) + "Clear").constData());
        row.Clear->setText(QStringLiteral("✕"));
        row.Clear->setAutoRaise(true);
        row.Browse = Named(new QPushButton(Tr("Browse"), group), (QByteArray(edits[i]) + "Browse").constData());
        row.Play = Named(new QToolButton(group), plays[i]);
        row.Play->setText(QStringLiteral("►"));
        row.Play->setAutoRaise(true);
        row.Stop = Named(new QToolButton(group), stops[i]);
        row.Stop->setText(QStringLiteral("■"));
        row.Stop->setAutoRaise(true);
        // Nothing plays yet; EnableMarks turns Stop on for the row that does.
        row.Stop->setEnabled(false);
        // Grid row 0 holds the introduction, so the three rows take 1 to 3 and the error text
        // takes 4.
        grid->addWidget(row.Edit, i + 1, 1);
        grid->addWidget(row.Clear, i + 1, 2);
        grid->addWidget(row.Browse, i + 1, 3);
        grid->addWidget(row.Play, i + 1, 4);
        grid->addWidget(row.Stop, i + 1, 5);
        // The handlers capture the index by value. Clearing the field raises textChanged, and so
        // FieldChange disables Play and ends any playback.
        connect(row.Clear, &QToolButton::clicked, this, [this, i] { Rows[i].Edit->clear(); });
        connect(row.Browse, &QPushButton::clicked, this, [this, i] { BrowseClick(i); });
        connect(row.Edit, &QLineEdit::textChanged, this, [this, i] { FieldChange(i); });
        connect(row.Play, &QToolButton::clicked, this, [this, i] { StartPlayerClick(i); });
        connect(row.Stop, &QToolButton::clicked, this, [this] { StopPlayerClick(); });
    }
    txtPlayError = Named(new QLabel(group), "txtPlayError");
    txtPlayError->setTextFormat(Qt::PlainText);
    txtPlayError->setWordWrap(true);
    txtPlayError->setStyleSheet(QStringLiteral("color: #FF0000;"));
    grid->addWidget(txtPlayError, 4, 0, 1, 6);
    grid->setColumnStretch(1, 1);
    column->addWidget(group);
    column->addStretch(1);

    // A player handed in is wired right away; without one, Player() creates and wires it on first
    // use.
    if (FPlayer)
        WirePlayer();
    // The file dialog sits behind a function member, so BrowseClick depends only on the path it
    // returns.
    FPicker = [this](const QString& ATitle, const QString& AFilter) {
        return QFileDialog::getOpenFileName(this, ATitle, QString(), AFilter);
    };
}

TSettingsSoundsPage::~TSettingsSoundsPage()
{
    if (FPlayer) {
        // The error handler captures this page, so it is taken off first; an error raised while
        // stopping then cannot reach controls that are being destroyed.
        FPlayer->SetOnError({});
        FPlayer->Stop();
    }
}

void TSettingsSoundsPage::WirePlayer()
{
    FPlayer->SetOnError([this](const QString& AReason) {
        // The order matters: StopPlayerClick clears the error text, so the reason has to be set
        // after it.
        StopPlayerClick();
        txtPlayError->setText(AReason);
    });
}

ISoundPlayer& TSettingsSoundsPage::Player()
{
    // Created when a sound first plays: most openings of the dialog play none.
    if (!FPlayer) {
        FPlayer = CreateMediaSoundPlayer();
        WirePlayer();
    }
    return *FPlayer;
}

QString TSettingsSoundsPage::SoundFilter()
{
    // What Qt Multimedia plays here, not only mp3.
    return Tr("Sound files") + QStringLiteral(" (*.mp3 *.ogg *.oga *.wav *.flac)");
}

void TSettingsSoundsPage::LoadFromSettings(const TAppSettings& ASettings)
{
    Rows[0].Edit->setText(ASettings.SoundPathsScanned());
    Rows[1].Edit->setText(ASettings.SoundAllProcessed());
    Rows[2].Edit->setText(ASettings.SoundScanComplete());
    // setText raises textChanged only when the text differs. An empty path loaded into an empty
    // field would raise nothing, so the buttons are brought up to date explicitly.
    for (int i = 0; i < 3; ++i)
        FieldChange(i);
}

void TSettingsSoundsPage::SaveToSettings(TAppSettings& ASettings)
{
    ASettings.SetSoundPathsScanned(Rows[0].Edit->text());
    ASettings.SetSoundAllProcessed(Rows[1].Edit->text());
    ASettings.SetSoundScanComplete(Rows[2].Edit->text());
}

void TSettingsSoundsPage::BrowseClick(int ARow)
{
    const QString file = FPicker ? FPicker(Tr("Browse"), SoundFilter()) : QString();
    // A cancelled dialog gives an empty string, and a path that is not an existing file is
    // ignored; in both cases the row keeps its old sound.
    if (!file.isEmpty() && QFileInfo(file).isFile())
        Rows[ARow].Edit->setText(file);
}

// A change in one row stops playback in whichever row is playing, since the player is shared.
// StopPlayerClick then sets the buttons of all rows again.
void TSettingsSoundsPage::FieldChange(int ARow)
{
    Rows[ARow].Play->setEnabled(!Rows[ARow].Edit->text().isEmpty());
    StopPlayerClick();
}

// APlaying is the row being played, or -1 for none. With rows 0 and 2 filled and row 2 playing,
// row 0 offers Play, row 2 offers Stop and row 1 offers neither.
void TSettingsSoundsPage::EnableMarks(int APlaying)
{
    for (int i = 0; i < 3; ++i) {
        const bool filled = !Rows[i].Edit->text().isEmpty();
        Rows[i].Play->setEnabled(filled && i != APlaying);
        Rows[i].Stop->setEnabled(filled && i == APlaying);
    }
}

void TSettingsSoundsPage::StartPlayerClick(int ARow)
{
    txtPlayError->clear();
    // Ends the sound of another row first, because the one player serves all three.
    Player().Stop();
    try {
        const QString file = Rows[ARow].Edit->text();
        // Checked again at the click, since the file may have been moved or deleted after it was
        // chosen or loaded.
        if (!QFileInfo(file).isFile())
            throw std::runtime_error(Translate(QStringLiteral("File not found: ")).toStdString() + file.toStdString());
        Player().Play(file);
        // Reached only if Play did not throw, so a row that failed to start is not marked as
        // playing.
        EnableMarks(ARow);
    } catch (const std::exception& e) {
        // Resets the buttons before the message is written, because this call also empties the
        // error text.
        StopPlayerClick();
        txtPlayError->setText(QString::fromStdString(e.what()));
    }
}

void TSettingsSoundsPage::StopPlayerClick()
{
    txtPlayError->clear();
    // Uses FPlayer and not Player(), so that stopping, which also happens on every load, does not
    // create a player.
    if (FPlayer)
        FPlayer->Stop();
    EnableMarks(-1);
}

// ---- Support ----------------------------------------------------------------

struct TSettingsSupportPage::TTask
{
    QFutureWatcher<TSupportBundleResult> Watcher;
    // Set by the finished handler on the page's side, not by the worker. Until that handler has
    // run the page counts as busy, even if the archive is already written.
    bool Finished = false;
};

TSettingsSupportPage::TSettingsSupportPage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsSupport"));
    auto* column = new QVBoxLayout(this);
    lbSupport = Named(new QLabel(this), "lbSupport");
    lbSupport->setWordWrap(true);
    lbSupport->setTextFormat(Qt::PlainText);
    column->addWidget(lbSupport);
    auto* row = new QHBoxLayout;
    btnPrepareData = Named(new QPushButton(Tr("Prepare data"), this), "btnPrepareData");
    row->addWidget(btnPrepareData);
    AniIndicator = Named(new QLabel(QStringLiteral("…"), this), "AniIndicator");
    // The indicator is visible only between the click and the finished handler.
    AniIndicator->setVisible(false);
    row->addWidget(AniIndicator);
    row->addStretch(1);
    column->addLayout(row);
    txtFileName = Named(new QLabel(this), "txtFileName");
    txtFileName->setTextFormat(Qt::PlainText);
    txtFileName->setWordWrap(true);
    column->addWidget(txtFileName);
    column->addStretch(1);

    connect(btnPrepareData, &QPushButton::clicked, this, [this] { btnPrepareDataClick(); });
    // Also fills lbSupport, which was created without text; later calls set it again together with
    // the colour.
    UpdateAppearance(false);
}

TSettingsSupportPage::~TSettingsSupportPage()
{
    // The bundle touches no control; it only has to end before its page.
    if (FTask)
        FTask->Watcher.waitForFinished();
}

QString TSettingsSupportPage::SupportText()
{
    // Korvane has no support desk of its own: the page says what the archive
    // holds and where it goes, and sends no one anywhere.
    return Tr("Please click the button below to collect the information that helps to find the cause of a problem "
              "with Korvane.")
           + QLatin1Char('\n')
           + Tr("Only the application logs and the settings (without passwords or client secrets) will be collected.")
           + QStringLiteral("\n\n")
           + Tr("A Zip archive will be created in your Documents folder and shown there. Nothing is sent anywhere: "
                "you decide whom to give it to.");
}

void TSettingsSupportPage::UpdateAppearance(bool ADark)
{
    lbSupport->setText(SupportText());
    txtFileName->setStyleSheet(QStringLiteral("color: %1;").arg(ADark ? "#87CEFA" : "#4169E1"));
}

// False before the first click and again once the last outcome has been taken up by the handler.
bool TSettingsSupportPage::Busy() const
{
    return FTask && !FTask->Finished;
}

void TSettingsSupportPage::btnPrepareDataClick()
{
    // A second run would replace FTask while the first is still in use, so a click during a run
    // does nothing.
    if (Busy())
        return;
    AniIndicator->setVisible(true);
    btnPrepareData->setEnabled(false);
    txtFileName->clear();

    // The day's log complete and closed, so it can be read whole; the next
    // line reopens it.
    AppLog().Commit();
    // Closing comes after the commit, so that no line is still pending when the worker reads the
    // log.
    AppLog().Detach();
    const TAppSettings& settings = AppSettings();
    // Settings that have no file name yet are looked for at the default path; the log folder below
    // falls back in the same way, to the configured directory.
    const QString settingsFile = settings.FileName().isEmpty() ? DefaultSettingsFilePath() : settings.FileName();
    const QString logFolder = AppLog().LogPath().isEmpty() ? settings.LogDirectory() : AppLog().LogPath();
    const QString documents = GetDocumentsFolder();
    const QDate today = QDate::currentDate();

    // A new task for each run, so Finished starts as false and the result of an earlier run cannot
    // be mistaken for this one.
    FTask = std::make_shared<TTask>();
    // The connection belongs to the watcher, which is part of the task. A shared pointer in the
    // lambda would make the task keep itself alive; a weak one avoids that circle.
    std::weak_ptr<TTask> task = FTask;
    // Connected before setFuture below, so even a very short run cannot finish unnoticed. With the
    // page as context, the handler runs on the page's thread and may touch its controls.
    connect(&FTask->Watcher, &QFutureWatcher<TSupportBundleResult>::finished, this, [this, task] {
        std::shared_ptr<TTask> t = task.lock();
        if (!t || t->Finished)
            return;
        // Set before the outcome is shown, which also releases the loop in WaitForBundle.
        t->Finished = true;
        const TSupportBundleResult result = t->Watcher.result();
        for (const TSkippedLog& skipped : result.SkippedLogs)
            AppLog().WriteLog(QStringLiteral("Support archive: skipped unreadable log ") + skipped.Path
                                  + QStringLiteral(": ") + skipped.Reason,
                              TLogLevel::Warnings);
        // Skipped logs do not make the run a failure: the archive exists, and the text names each
        // missing log with its reason.
        if (result.Succeeded()) {
            // Never "successfully" alone when a log is missing from it.
            QString text = result.SkippedLogs.empty()
                               ? Tr("%s created successfully").replace(QLatin1String("%s"), result.ArchivePath)
                               : Tr("%s created without these logs:").replace(QLatin1String("%s"), result.ArchivePath);
            for (const TSkippedLog& skipped : result.SkippedLogs)
                text += QStringLiteral("\n") + skipped.Path + QStringLiteral(": ") + skipped.Reason;
            txtFileName->setText(text);
            // Shows the user where the finished archive lies; a failed run has nothing to show.
            ShowLocation(result.ArchivePath);
        } else {
            AppLog().WriteLogException(QStringLiteral("Failed to prepare the support archive"), result.Error);
            txtFileName->setText(Tr("Failed to create the support archive: %s").replace(QLatin1String("%s"),
                                                                                          result.Error));
        }
        // Reached after success and failure alike, so the button can be used for another try.
        AniIndicator->setVisible(false);
        btnPrepareData->setEnabled(true);
    });
    // The worker gets copies of the paths and the date, not the settings object, so later changes
    // to the settings cannot disturb it.
    FTask->Watcher.setFuture(QtConcurrent::run([documents, today, settingsFile, logFolder] {
        try {
            return WriteSupportBundle(documents, today, settingsFile, logFolder);
        } catch (const std::exception& e) {
            // Turns an exception into an ordinary failed result, so the handler has one path for
            // both kinds of failure and the text reaches the page.
            TSupportBundleResult failed;
            failed.Error = QString::fromStdString(e.what());
            return failed;
        }
    }));
}

// Blocks until the archive is written and its outcome shown; returns at once if no run was ever
// started. Waiting for the future alone would leave the button disabled and the text empty. User
// input is held back meanwhile, so no click can start another run inside the loop.
void TSettingsSupportPage::WaitForBundle()
{
    if (!FTask)
        return;
    FTask->Watcher.waitForFinished();
    // The watcher's signal is queued; let it through.
    while (!FTask->Finished)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
