/*
 * Drives the settings dialog, its pages and the support archive writer through real widgets, then
 * checks the outcome in the settings object, the settings file, the zip entries or the controls.
 * Most dialog tests prepare the shared AppSettings, call the fixture's Show with a script that
 * plays the user, and read the results after Show returns. Modal boxes opened by that script are
 * answered by a second callback while the script is still waiting. The Sounds and Support tests
 * build their page directly and give it a recording player or launcher. Settings, languages, the
 * folder picker and the launcher are process-wide, so what a test changes there has to be put
 * back.
 */
#include "Common.AppLog.h"
#include "Common.DesktopLauncher.Linux.h"
#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "ContentRaces.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "qvlFileMaskEditor.h"
#include "qvlMain.Engine.h"
#include "qvlSettings.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uSoundPlayer.h"
#include "uSupportBundle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <stdexcept>

namespace {

// The least engine the dialog can run against: no scan is running, nothing was found, and the
// calls that would change a scan do nothing. A test steers it through its two public fields before
// it opens the dialog.
class TSettingsEngine final : public IMainFormEngine
{
public:
    // SetUp fills this with the full set. A test that needs less replaces the whole set before
    // Show, because the engine hands out whatever the field holds when asked.
    TScannerFeatures Features;
    bool MailModes = false;   // as on Linux, where no mail mode registers
    bool IsAvailableScanMode(TComparisonMode AMode) const override
    {
        // With MailModes false just the two mail modes are refused. Any other mode counts as
        // available, so the Music page is expected to show in both passes of the page visibility
        // test.
        return MailModes || (AMode != cmOutlook && AMode != cmMacMail);
    }
    void SetScanMode(TComparisonMode) override {}
    TScannerFeatures SupportedFeatures() const override { return Features; }
    bool IsScanRunning() const override { return false; }
    bool NoDuplicatesFound() const override { return true; }
    void ClearResults() override {}
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override {}
    void UpdateScanSettings(const TScanConfig&) override {}
    QStringList OptimizeFolders(const QStringList& Names) override { return Names; }
};

TScannerFeatures AllFeatures()
{
    // Built by counting, so a feature added to the enumeration is picked up without an edit here.
    // This relies on the enumerators running from 0 to ScannerFeatureCount - 1 without gaps.
    TScannerFeatures all;
    for (int i = 0; i < ScannerFeatureCount; ++i)
        all.Include(static_cast<TScannerFeature>(i));
    return all;
}

// The settings file read as text, without the application's reader: section
// and key to value, keys as written.
std::map<std::pair<QString, QString>, QString> ReadIni(const QString& APath)
{
    // A key met twice in one section keeps its later value, and keys before the first section
    // header are filed under an empty section name.
    std::map<std::pair<QString, QString>, QString> values;
    QString section;
    QString text = QString::fromUtf8(korvane::test::ReadFile(APath));
    // A byte order mark left at the front would hide the first '[' from the header test, and the
    // keys of the first section would land under the empty name.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Trimming also takes the '\r' of a CRLF file, which would otherwise stay at the end of
        // the values and keep "]" from being the last character of a header.
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The two brackets are dropped: "[Logging]" has 9 characters, so mid(1, 7) gives
            // "Logging".
            section = line.mid(1, line.size() - 2);
        } else if (const qsizetype at = line.indexOf(QLatin1Char('=')); at > 0) {
            // The first '=' divides the line, so "a=b=c" is stored as "a" to "b=c". A line without
            // '=' gives -1 and one that starts with '=' gives 0; both are passed over.
            values[{section, line.left(at)}] = line.mid(at + 1);
        }
    }
    return values;
}

QString SettingsPath()
{
    // Falls back to the default path while the settings object has no file name of its own, so a
    // test can read or append to the file in either state.
    return AppSettings().FileName().isEmpty() ? DefaultSettingsFilePath() : AppSettings().FileName();
}

// Clicks the button of a message box by its caption, whichever box the
// application shows.
void ClickMessageButton(QDialog& ADialog, const QString& ACaption)
{
    if (auto* box = qobject_cast<QMessageBox*>(&ADialog)) {
        // A caption may carry the '&' that marks its shortcut key, so "&Yes" has to match "Yes".
        // The mark is removed from a copy, and the button keeps its caption.
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == ACaption) {
                // The click can close the box and run the code that was waiting for it, so the
                // function returns at once and does not go on through the buttons.
                b->click();
                return;
            }
    } else if (auto* dlg = qobject_cast<TAppDialog*>(&ADialog)) {
        // This dialog numbers its buttons from 1 to ButtonCount inclusive, unlike the zero-based
        // list of a QMessageBox. Captions are compared as they are, with no '&' removed.
        for (int i = 1; i <= dlg->ButtonCount(); ++i)
            if (dlg->Button(i)->text() == ACaption) {
                dlg->Button(i)->click();
                return;
            }
    }
    // Reached when no caption matches or the dialog is of neither kind. The failure is recorded
    // without stopping the test, and nothing has been clicked, so the dialog is still unanswered
    // at this point.
    ADD_FAILURE() << "no button " << ACaption.toStdString() << " in "
                  << korvane::test::DescribeDialog(ADialog).toStdString();
}

QString MessageText(QDialog& ADialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(&ADialog))
        return box->text();
    if (auto* dlg = qobject_cast<TAppDialog*>(&ADialog))
        return dlg->BodyLabel()->text();
    // Records the failure and carries on with an empty text, so the caller's comparison fails as
    // well and the log describes the dialog that turned up.
    ADD_FAILURE() << "no message box: " << korvane::test::DescribeDialog(ADialog).toStdString();
    return {};
}

// Gives each test default settings, both in memory and in the file, and an engine with every
// scanner feature. Tests that need a different start change the settings after SetUp and before
// Show.
class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSettings().ResetToDefaults(false);
        // Saved straight after the reset so that the file agrees with memory. Otherwise values
        // written by an earlier test would still be there for ReadIni or LoadSettings to find.
        AppSettings().SaveSettings();
        Engine.Features = AllFeatures();
    }
    // The folder picker is global. A picker left installed would hold a lambda of a finished test
    // and answer the next test that opens one.
    void TearDown() override { SetFolderPicker({}); }

    // Runs the dialog as the main window does, with Script acting as the user
    // on the settings form; message boxes and the mask editor go to Other.
    int Show(const std::function<void(TqvlSettingsForm&)>& AScript,
             const std::function<void(QDialog&)>& AOther = {})
    {
        // The answerer stays in force until Show returns, so it also receives the boxes that
        // AScript raises by clicking: those calls arrive nested, while AScript is still on the
        // stack. Without AOther a dialog that is not the settings form goes to ExpectDialog, so an
        // unexpected box is reported.
        TScopedModalAnswerer answer([&](QDialog& d) {
            if (auto* form = qobject_cast<TqvlSettingsForm*>(&d))
                AScript(*form);
            else if (AOther)
                AOther(d);
            else
                korvane::test::ExpectDialog<TqvlSettingsForm>(d);
        });
        // The engine is lent for the length of the call. The returned code is the dialog's result,
        // which the check box test compares with QDialog::Accepted.
        return TqvlSettingsForm::ShowSettings(Engine);
    }

    // Shared by the fixture and the test body; pages built without Show receive its address
    // through TSettingsContext.
    TSettingsEngine Engine;
};

// ---- Bindings ----

struct TBoxCase
{
    // The widget's object name, which findChild looks up in the whole form. Renaming a control in
    // the form therefore breaks its row here.
    const char* Control;
    const char* Section;
    const char* Key;
    // The state expected when the dialog opens on default settings. The written value is derived
    // from it as the opposite, so a row needs no separate expected text.
    bool Default;
};

// Rows may name boxes the user cannot see in this setup: the mail boxes sit on a page that is
// hidden without mail modes, and chkSkipCloudSynced is hidden on this system. They stay bound to
// their settings all the same, so they are toggled and checked like the others.
const TBoxCase BoxCases[] = {
    {"chkCheckUpdates", "Preferences", "CheckForUpdates", true},
    {"chkMaximizeOnStartup", "Preferences", "MaximizeOnStartup", false},
    {"chkDisableSafetyLock", "Preferences", "DisableSafetyLock", false},
    {"chkAutoRemoveResolved", "Preferences", "AutoRemoveResolved", false},
    {"chkAutoSaveResults", "Preferences", "AutoSaveResults", false},
    {"chkColorUnsafeSelection", "Preferences", "ColorUnsafeSelection", true},
    {"chkCumulativeSelection", "Preferences", "CumulativeSelection", false},
    {"chkSkipSysAppFolders", "File Search", "SkipSysAppFolders", true},
    {"chkProtectSystemFiles", "File Search", "SkipSysFiles", true},
    {"chkSkipTempFiles", "File Search", "SkipTemporary", false},
    {"chkSkipZero", "File Search", "SkipZeroSize", false},
    {"chkSkipCompressed", "File Search", "SkipCompressed", false},
    {"chkSkipNtfsJunction", "File Search", "SkipJunctionPoints", false},
    {"chkSkipNtfsHardLinks", "File Search", "SkipHardLinks", false},
    {"chkSkipSymbolicLinks", "File Search", "SkipSymbolicLinks", true},
    {"chkSkipRecycler", "File Search", "SkipTrash", true},
    {"chkExcludeParentFolder", "File Search", "ExcludeContainer", false},
    {"chkSkipXMP", "File Search", "SkipXMP", false},
    {"chkSkipCloudSynced", "File Search", "SkipCloudSynced", true},
    {"chkIncludeFilename", "File Search", "IncludeFileName", false},
    {"chkIncludeExtension", "File Search", "IncludeExtension", false},
    {"chkScanSubdirs", "File Search", "ScanSubdirectories", true},
    {"chkIncludeHidden", "File Search", "IncludeHidden", true},
    {"chkRemoveEmptyFolders", "File Search", "RemoveEmptyFolders", false},
    {"chkCacheFileInfo", "File Search", "CacheFileInfo", true},
    {"chkScanArchives", "File Search", "ScanArchives", false},
    {"chkUseEmbeddedThumbnails", "ImageComparison", "UseEmbeddedThumbnails", true},
    {"chkUseGrayscale", "ImageComparison", "UseGrayscale", true},
    {"chkEnableRotation", "ImageComparison", "EnableRotation", false},
    {"chkTagAlbum", "Music.Settings.Tags", "Album", false},
    {"chkTagDuration", "Music.Settings.Tags", "Duration", false},
    {"chkTagBitrate", "Music.Settings.Tags", "BitRate", false},
    {"chkTagArtist", "Music.Settings.Tags", "Artist", true},
    {"chkTagGenre", "Music.Settings.Tags", "Genre", false},
    {"chkTagYear", "Music.Settings.Tags", "Year", false},
    {"chkTagTrack", "Music.Settings.Tags", "Track", false},
    {"chkTagTitle", "Music.Settings.Tags", "Title", true},
    {"chkEmailAttachments", "Email.Settings", "Attachments", false},
    {"chkEmailContent", "Email.Settings", "Content", true},
    {"chkEmailBodySize", "Email.Settings", "BodySize", false},
    {"chkEmailFrom", "Email.Settings", "From", true},
    {"chkEmailTimeSent", "Email.Settings", "TimeSent", false},
    {"chkEmailTimeReceived", "Email.Settings", "TimeReceived", false},
    {"chkEmailSubject", "Email.Settings", "Subject", true},
    {"chkEmailTo", "Email.Settings", "To", false},
};


TEST_F(SettingsDialogTest, EveryCheckBoxShowsItsSettingAndOkWritesItBack)
{
    // Filled inside the script and compared after the dialog has closed, so that one pass over the
    // boxes serves both the loading and the saving check.
    std::map<QString, bool> shown;
    const int result = Show([&](TqvlSettingsForm& f) {
        for (const TBoxCase& c : BoxCases) {
            auto* box = f.findChild<QCheckBox*>(QString::fromLatin1(c.Control));
            // ASSERT_NE returns from this lambda, not from the test. With a missing control the OK
            // button is not clicked, and the checks after Show still run.
            ASSERT_NE(box, nullptr) << c.Control;
            shown[c.Control] = box->isChecked();
            // Flipped rather than set to a fixed state, so the value to be written differs from
            // the stored one in every row. A box that is not saved leaves the old value behind and
            // fails.
            box->setChecked(!box->isChecked());
        }
        f.btnOK->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // Not const, because operator[] is used below. A key missing from the file yields an empty
    // string, which equals neither "0" nor "1" and so fails its row.
    auto ini = ReadIni(SettingsPath());
    for (const TBoxCase& c : BoxCases) {
        SCOPED_TRACE(c.Control);
        EXPECT_EQ(shown[c.Control], c.Default);
        // A box that is on by default was switched off and must be stored as "0"; for example
        // CheckForUpdates starts true and is expected as "0", and SkipXMP starts false and is
        // expected as "1".
        EXPECT_EQ((ini[{c.Section, c.Key}]), c.Default ? "0" : "1");
    }
}

TEST_F(SettingsDialogTest, TheStartupUpdateBoxShowsOnlyWithAnUpdateAddressAndKey)
{
    // The four combinations of address and key. Just the row that has both expects the box, so an
    // implementation that looks at one of the two fails a middle row.
    const struct { const char* Url; const char* Key; bool Shown; } cases[] = {
        {"", "", false},
        {"https://updates.test/korvane.txt", "", false},
        {"", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", false},
        {"https://updates.test/korvane.txt", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", true},
    };
    for (const auto& c : cases) {
        AppSettings().SetUpdateURL(QString::fromLatin1(c.Url));
        AppSettings().SetUpdatePublicKey(QString::fromLatin1(c.Key));
        // Starts as the opposite of what is expected, so the test fails if the script is not run
        // at all.
        bool shown = !c.Shown;
        Show([&](TqvlSettingsForm& f) {
            // isVisibleTo asks whether the box would show if its page did, so the answer does not
            // depend on which tab is in front.
            shown = f.tsGeneral->chkCheckUpdates->isVisibleTo(f.tsGeneral);
            // Closed with OK rather than Cancel, because the later check on UpdateURL is about a
            // save: the dialog must not overwrite an address it has no field for.
            f.btnOK->click();
        });
        EXPECT_EQ(shown, c.Shown) << c.Url << " / " << c.Key;
        EXPECT_EQ(AppSettings().UpdateURL(), QString::fromLatin1(c.Url)) << "the dialog keeps the address";
    }
}

// English is built in: it is always offered, first, before the installed languages.
TEST_F(SettingsDialogTest, TheLanguageBoxOffersEnglishAndTheInstalledLanguages)
{
    const QString languages = korvane::test::MakeTempFolder("languages");
    // Opens a fresh dialog at each call, so the list reflects the languages known at that moment.
    // Items are noted as "shown name=code" in box order, followed by the current choice, and one
    // comparison covers names, codes, order and selection.
    const auto offered = [&] {
        QStringList names;
        Show([&](TqvlSettingsForm& f) {
            for (int i = 0; i < f.tsGeneral->cbLanguage->count(); ++i)
                names << f.tsGeneral->cbLanguage->itemText(i) + "=" + f.tsGeneral->cbLanguage->itemData(i).toString();
            names << "selected " + f.tsGeneral->cbLanguage->currentText();
        });
        return names;
    };
    // Before the language folder is read (as in a process that never read it),
    // and with a folder that holds no language file.
    EXPECT_EQ(offered(), QStringList({"English=en", "selected English"}));
    LanguageController().SetLanguagesPath(languages);
    EXPECT_EQ(offered(), QStringList({"English=en", "selected English"}));
    korvane::test::WriteFile(languages + "/de.lng", ";LangName=Deutsch\nSettings=Einstellungen\n");
    korvane::test::WriteFile(languages + "/fr.lng", "Settings=Paramètres\n");   // no display name of its own
    // The same path is set once more because the folder was still empty the first time. de.lng
    // gives its own display name and is listed as "Deutsch=de"; fr.lng has none, so its code
    // stands in for it as "fr=fr".
    LanguageController().SetLanguagesPath(languages);
    EXPECT_EQ(offered(), QStringList({"English=en", "Deutsch=de", "fr=fr", "selected English"}));
    // The controller outlives the test, so the temporary folder is taken away from it; otherwise
    // later tests would be offered these two languages.
    LanguageController().SetLanguagesPath(QString());
}

TEST_F(SettingsDialogTest, NoTextNamesAnotherPlatform)
{
    QStringList texts;
    Show([&](TqvlSettingsForm& f) {
        for (const QWidget* w : f.findChildren<QWidget*>()) {
            // A control that is hidden within the form is passed over: its wording may belong to
            // another platform, and the user here does not see it.
            if (!w->isVisibleTo(&f))
                continue;
            // A widget without one of these properties returns an invalid variant, which becomes
            // an empty string and cannot match the pattern. One loop can therefore ask labels,
            // boxes and edits alike.
            for (const char* property : {"text", "title", "toolTip", "placeholderText"})
                texts << w->property(property).toString();
            // Tab captions are not properties of a widget, so the property loop misses them and
            // they have to be read from the tab widget.
            if (const auto* tabs = qobject_cast<const QTabWidget*>(w))
                for (int i = 0; i < tabs->count(); ++i)
                    texts << tabs->tabText(i);
        }
        EXPECT_EQ(f.tsGeneral->chkPreventLogoff->text(), "Prevent logging off while Korvane is running");
    });
    // The word boundaries keep "Machine" from matching "Mac", and the match is case-sensitive, so
    // "windows" as a common noun passes while "Windows" fails.
    const QRegularExpression platform(QStringLiteral("\\b(Windows|Mac|macOS|MacOS|Finder|OS X)\\b"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(platform)) << text.toStdString();
}

TEST_F(SettingsDialogTest, SlidersCombosAndSpinBoxWriteTheirValues)
{
    // One control action and the one key it must change. Checks on labels or linked controls sit
    // inside Act, because they have to be made while the form is open.
    struct TCase
    {
        const char* Name;
        std::function<void(TqvlSettingsForm&)> Act;
        const char* Section;
        const char* Key;
        const char* Expected;
    };
    const TCase cases[] = {
        {"image size", [](TqvlSettingsForm& f) { f.tsImageComparison->trkCompareImageSize->setValue(64); },
         "ImageComparison", "ImageSize", "64"},
        {"accuracy 5 is precise",
         [](TqvlSettingsForm& f) {
             // The slider runs against the stored number: position 5 is written as 1 and position
             // 1 as 5. The two cases cover both ends, so a plain copy of the position would fail
             // them.
             f.tsImageComparison->trkAnalysisDepth->setValue(5);
             EXPECT_TRUE(f.tsImageComparison->lbAnalysisDepth->text().endsWith("precise"));
         },
         "ImageComparison", "Accuracy", "1"},
        {"accuracy 1 is acceptable",
         [](TqvlSettingsForm& f) {
             f.tsImageComparison->trkAnalysisDepth->setValue(1);
             EXPECT_TRUE(f.tsImageComparison->lbAnalysisDepth->text().endsWith("acceptable"));
         },
         "ImageComparison", "Accuracy", "5"},
        {"threshold moves the sensitivity",
         [](TqvlSettingsForm& f) {
             // Two sliders on different pages edit one setting. This case and the next move one
             // each and expect the other to follow, since otherwise the stored value would depend
             // on which page was saved last.
             f.tsImageComparison->trkSimilarityThreshold->setValue(55);
             EXPECT_EQ(f.tsMusic->trkSensitivity->value(), 55);
             EXPECT_EQ(f.tsImageComparison->lbSimilarityThreshold->text(), "Similarity threshold: 55%");
         },
         "ScanOptions", "SimilarityThreshold", "55"},
        {"sensitivity moves the threshold",
         [](TqvlSettingsForm& f) {
             f.tsMusic->trkSensitivity->setValue(42);
             EXPECT_EQ(f.tsImageComparison->trkSimilarityThreshold->value(), 42);
         },
         "ScanOptions", "SimilarityThreshold", "42"},
        {"file size units", [](TqvlSettingsForm& f) { f.tsGeneral->cbFileSizeUnits->setCurrentIndex(3); },
         "Preferences", "FileSizeUnits", "3"},
        {"log level", [](TqvlSettingsForm& f) { f.tsLogging->trkLogLevel->setValue(1); }, "Logging", "Level", "1"},
        {"days kept", [](TqvlSettingsForm& f) { f.tsLogging->DaysSpin->setValue(30); }, "Logging", "MaxDays", "30"},
        {"auto delete off keeps every log",
         [](TqvlSettingsForm& f) {
             // Switching deletion off is stored as a limit of 0 days rather than under a key of
             // its own. The spin box is greyed because its number no longer applies.
             f.tsLogging->chkAutoDelete->setChecked(false);
             EXPECT_FALSE(f.tsLogging->DaysSpin->isEnabled());
         },
         "Logging", "MaxDays", "0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cases share keys, such as Accuracy and SimilarityThreshold, so the defaults are restored
        // and saved before each one. A case then cannot pass or fail on what the previous one
        // left.
        AppSettings().ResetToDefaults(false);
        AppSettings().SaveSettings();
        Show([&](TqvlSettingsForm& f) {
            c.Act(f);
            f.btnOK->click();
        });
        EXPECT_EQ((ReadIni(SettingsPath())[{c.Section, c.Key}]), c.Expected);
    }
    // Reopened, the log box shows what was stored.
    bool autoDelete = true;
    // Depends on the auto delete case being the last in the table, since nothing is reset after
    // it: the stored 0 must now come back as a cleared box. A case appended after it would break
    // this check.
    Show([&](TqvlSettingsForm& f) { autoDelete = f.tsLogging->chkAutoDelete->isChecked(); });
    EXPECT_FALSE(autoDelete);
}

TEST_F(SettingsDialogTest, DependentControlsFollowTheirSwitches)
{
    TScanSettings scan = AppSettings().ScanSettings();
    // A stored rule the list does not offer has to be loaded as something. The box is expected to
    // fall back to "Select none", and OK then replaces the stored 7 with 1.
    scan.SetDefaultAutoSelection(7);   // not offered by the list
    AppSettings().SetScanSettings(scan);
    Show([&](TqvlSettingsForm& f) {
        auto* folders = f.tsScanOptions->chkRemoveEmptyFolders;
        auto* files = f.tsScanOptions->chkRemoveEmptyFiles;
        // Both boxes are switched on first, so that clearing the folder box has something to undo.
        // The file box must then be cleared as well as disabled, or an option the user can no
        // longer reach would stay on.
        folders->setChecked(true);
        files->setChecked(true);
        folders->setChecked(false);
        EXPECT_FALSE(files->isChecked());
        EXPECT_FALSE(files->isEnabled());
        EXPECT_EQ(f.tsScanOptions->cbAutoSel->currentText(), "Select none");
        // Automatic saving is off by default, so its row starts disabled; checking the box must
        // enable it at once, without reopening the dialog.
        EXPECT_FALSE(f.tsGeneral->ltSaveResults->isEnabled());
        f.tsGeneral->chkAutoSaveResults->setChecked(true);
        EXPECT_TRUE(f.tsGeneral->ltSaveResults->isEnabled());
        f.btnOK->click();
    });
    EXPECT_EQ(AppSettings().ScanSettings().DefaultAutoSelection(), 1);
}

// In both themes, a control that takes no input does not look like one that
// does: the automatic-save folder (chosen by "Browse" only) lies flat on its
// page, greyed while its row is off; the Music page's slider is grey, not the
// active blue, while fingerprints are not chosen.
TEST_F(SettingsDialogTest, ControlsThatTakeNoInputDoNotLookAsIfTheyDid)
{
    // The theme is set in memory before the form is built, so the form comes up in it. The checks
    // run in both themes because a colour that stands out in one may vanish in the other.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppSettings().SetAppTheme(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        const QColor field(dark ? "#2B2B2B" : "#FFFFFF");   // the fill of an edit that takes typing
        Show([&](TqvlSettingsForm& f) {
            QLineEdit* folder = f.tsGeneral->edSaveRes;
            ASSERT_TRUE(folder->isReadOnly());
            QWidget* page = folder->parentWidget();
            // Reads the colour actually drawn inside the field. Events are processed first so that
            // pending style and paint work is done, and the page is grabbed rather than the field,
            // so that whatever lies behind a see-through field is part of the picture.
            const auto fillOf = [&] {
                QApplication::processEvents();
                const QImage image = page->grab(folder->geometry()).toImage();
                // Sampled 4 pixels in from the right edge at half height, which keeps clear of the
                // border and of text that starts at the left.
                return image.pixelColor(image.width() - 4, image.height() / 2);
            };
            f.tsGeneral->chkAutoSaveResults->setChecked(true);
            EXPECT_NE(fillOf(), field) << "a read-only field is not drawn as an editable one";
            // The reference is one pixel of the page 2 pixels to the left of the field. Equal
            // colours mean the field has no fill of its own.
            EXPECT_EQ(fillOf(), page->grab(QRect(folder->x() - 2, folder->y(), 1, 1)).toImage().pixelColor(0, 0))
                << "it lies flat on its page";
            f.tsGeneral->chkAutoSaveResults->setChecked(false);
            ASSERT_FALSE(folder->isEnabled());
            EXPECT_NE(fillOf(), field);
            // A style sheet reaches a widget's palette when the widget is polished, so this must
            // come before the palette is read.
            folder->ensurePolished();
            // Compares distances in lightness from the page, which works for dark text on light
            // and for light text on dark. With a page at 255, for example, text at 0 is 255 away
            // and grey text at 160 just 95, so the disabled text is the fainter one.
            EXPECT_LT(std::abs(folder->palette().color(QPalette::Disabled, QPalette::Text).lightness()
                               - page->palette().color(QPalette::Window).lightness()),
                      std::abs(folder->palette().color(QPalette::Active, QPalette::Text).lightness()
                               - page->palette().color(QPalette::Window).lightness()))
                << "its text greys while the row is off";

            QSlider* slider = f.tsMusic->trkSensitivity;
            // The slider is on another page; bringing that page to the front gets it laid out and
            // styled before it is grabbed.
            f.Pages->setCurrentWidget(f.tsMusic);
            // Counts strongly coloured pixels instead of comparing with one exact blue, so
            // smoothing at the edges does not matter. Greys have a saturation near 0 and stay
            // under the limit of 120.
            const auto activePixels = [&] {
                QApplication::processEvents();
                const QImage image = slider->grab().toImage();
                int count = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if (image.pixelColor(x, y).hsvSaturation() > 120)   // the highlight's blue
                            ++count;
                return count;
            };
            // The slider belongs to the fingerprint choice. Selecting it gives the coloured state
            // first, which shows that the count can see the highlight before the tag choice
            // expects none.
            f.tsMusic->rbFingerprint->setChecked(true);
            ASSERT_TRUE(slider->isEnabled());
            EXPECT_GT(activePixels(), 20) << "an enabled slider fills in the highlight";
            f.tsMusic->rbMusicTags->setChecked(true);
            ASSERT_FALSE(slider->isEnabled());
            EXPECT_EQ(activePixels(), 0) << "a disabled one does not";
            // Cancel keeps the toggled switches of this pass out of the settings that the next
            // theme starts from.
            f.btnCancel->click();
        });
    }
    AppSettings().SetAppTheme(TAppThemeMode::Light);
}

TEST_F(SettingsDialogTest, TheEmptyFoldersModeHidesTheSelectionControls)
{
    AppSettings().SetScanMode(cmEmptyFolders);
    Show([&](TqvlSettingsForm& f) {
        EXPECT_FALSE(f.tsScanOptions->ltSelectionMethod->isVisibleTo(f.tsScanOptions));
        // Checked against their page, so that being on a tab in the background does not count as
        // hidden.
        for (QWidget* w : std::initializer_list<QWidget*>{f.tsGeneral->chkDisableSafetyLock,
                                                          f.tsGeneral->chkColorUnsafeSelection,
                                                          f.tsGeneral->chkSafeSelection,
                                                          f.tsGeneral->chkCumulativeSelection})
            EXPECT_FALSE(w->isVisibleTo(f.tsGeneral)) << w->objectName().toStdString();
    });
    // The scan mode lives in the shared settings object, so it is set back to a mode with
    // selection controls for the tests that follow.
    AppSettings().SetScanMode(cmSHA256);
}

TEST_F(SettingsDialogTest, OptionsThatWouldChangeNothingAreHiddenEvenWhereTheScannerListsThem)
{
    // Every feature listed: only the system (no cloud placeholders) and the
    // engine (no action removes empty files) leave a box out.
    struct TCase
    {
        const char* Control;
        bool Shown;
    };
    // The engine lists all features here, so a box expected as hidden must be left out for another
    // reason. The four shown ones guard against a rule that hides too much.
    const TCase cases[] = {
        {"chkSkipCloudSynced", false}, {"chkRemoveEmptyFiles", false}, {"chkRemoveEmptyFolders", true},
        {"chkSkipZero", true},         {"chkSkipCompressed", true},    {"chkSkipSymbolicLinks", true},
    };
    Show([&](TqvlSettingsForm& f) {
        // Switched on before looking, so that chkRemoveEmptyFiles cannot be hidden merely because
        // the box it depends on is off.
        f.tsScanOptions->chkRemoveEmptyFolders->setChecked(true);
        for (const TCase& c : cases) {
            auto* box = f.tsScanOptions->Option(QString::fromLatin1(c.Control));
            ASSERT_NE(box, nullptr) << c.Control;
            EXPECT_EQ(box->isVisibleTo(f.tsScanOptions), c.Shown) << c.Control;
        }
    });
}

TEST_F(SettingsDialogTest, TheMailAndMusicPagesShowOnlyWhereTheirModesAreOffered)
{
    for (const bool mail : {false, true}) {
        Engine.MailModes = mail;
        // Set to the opposite of the expected value, while musicShown starts false where true is
        // expected; both fail if the script does not run.
        bool emailShown = !mail;
        bool musicShown = false;
        Show([&](TqvlSettingsForm& f) {
            // The tab itself is asked, by the index of its page, because a page that is not in
            // front is hidden in any case and says nothing about its tab.
            emailShown = f.Pages->isTabVisible(f.Pages->indexOf(f.tsEmail));
            musicShown = f.Pages->isTabVisible(f.Pages->indexOf(f.tsMusic));
        });
        EXPECT_EQ(emailShown, mail);
        EXPECT_TRUE(musicShown);
    }
}

TEST_F(SettingsDialogTest, TheCustomSelectionFieldsClearButtonEmptiesIt)
{
    struct TCase
    {
        // The selection rule decides which stored text the one custom field edits: the folder for
        // rule 14, the file type for rule 10. Stored reads back the text that belongs to the rule.
        int Rule;
        std::function<QString()> Stored;
    };
    const TCase cases[] = {
        {14, [] { return AppSettings().ScanSettings().AutoSelKeepFolder(); }},
        {10, [] { return AppSettings().ScanSettings().AutoSelKeepFileType(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Rule);
        // ScanSettings are taken as a copy, changed and put back whole; changing the copy alone
        // would have no effect on the application.
        TScanSettings scan = AppSettings().ScanSettings();
        scan.SetDefaultAutoSelection(static_cast<std::uint8_t>(c.Rule));
        scan.SetAutoSelKeepFolder(QStringLiteral("/data/keep"));
        scan.SetAutoSelKeepFileType(QStringLiteral("*.JPG;"));
        AppSettings().SetScanSettings(scan);
        AppSettings().SaveSettings();
        Show([&](TqvlSettingsForm& f) {
            QLineEdit* field = f.tsScanOptions->edCustomSelection;
            ASSERT_FALSE(field->text().isEmpty());
            QToolButton* clear = nullptr;
            // The clear button is a child that the line edit makes for itself, so it has no member
            // to reach it by. It is recognised as the tool button that is visible while the field
            // holds text.
            for (QToolButton* button : field->findChildren<QToolButton*>())
                if (button->isVisibleTo(field))
                    clear = button;
            ASSERT_NE(clear, nullptr);
            EXPECT_TRUE(clear->isEnabled());
            // A real mouse click goes through the button's own handling, so the test covers the
            // user's path and not just a call to clear().
            QTest::mouseClick(clear, Qt::LeftButton);
            EXPECT_TRUE(field->text().isEmpty());
            EXPECT_FALSE(clear->isVisibleTo(field)) << "nothing left to clear";
            f.btnOK->click();
        });
        EXPECT_TRUE(c.Stored().isEmpty()) << c.Stored().toStdString();
        // Emptying the text must not change the rule: the stored selection stays 14 or 10 although
        // its text is now gone.
        EXPECT_EQ(AppSettings().ScanSettings().DefaultAutoSelection(), c.Rule);
    }
}

// ---- Cancel, defaults, live changes ----

TEST_F(SettingsDialogTest, CancelLeavesTheFileAsItWasAndPutsThemeAndLanguageBack)
{
    const QString languages = korvane::test::MakeTempFolder();
    korvane::test::WriteFile(languages + "/de.lng", ";LangName=Deutsch\nSettings=Einstellungen\n");
    LanguageController().SetLanguagesPath(languages);
    LanguageController().SetCurrentLanguage("en");

    AppSettings().SetAppTheme(TAppThemeMode::Light);
    AppSettings().SetCheckForUpdates(false);
    AppSettings().SetIgnoreList({"/data/keep"});
    AppSettings().SaveSettings();
    // A selection default of one mode, which a restore of defaults removes on OK.
    {
        // Written by hand because the key belongs to one mode's section and not to a control of
        // the dialog. The leading newline puts the header on a line of its own, and LoadSettings
        // below then takes the key into memory.
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n[SHA256.Settings]\nAutoSelDefaultMethod=9\n");
    }
    AppSettings().LoadSettings();

    // Runs twice from the same state: Cancel must undo the live changes on their own, and also
    // after Restore Defaults has changed the controls.
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "after Restore Defaults" : "plain");
        // What the file holds when the dialog opens (the first opening also
        // remembers the dialog's size, kept in memory after a Cancel).
        AppSettings().SaveSettings();
        const QByteArray before = korvane::test::ReadFile(SettingsPath());
        QString liveTitle;
        Show([&](TqvlSettingsForm& f) {
            // Appearance and language take effect while the dialog is open, before OK, so they are
            // read back from the application here. These are the two things Cancel has to turn
            // back.
            f.tsGeneral->cbAppearance->setCurrentIndex(1);
            EXPECT_EQ(AppSettings().AppTheme(), TAppThemeMode::Dark);
            f.tsGeneral->cbLanguage->setCurrentIndex(f.tsGeneral->cbLanguage->findText("Deutsch"));
            EXPECT_EQ(LanguageController().CurrentLanguage(), "de");
            liveTitle = f.windowTitle();
            f.tsIgnoreList->lbIgnoreList->clear();
            // Restore Defaults must change just the controls at this stage: the file is compared
            // byte for byte right after the click, before the dialog is closed.
            if (restore)
                f.btnDefaults->click();
            EXPECT_EQ(korvane::test::ReadFile(SettingsPath()), before);
            f.btnCancel->click();
        });
        // The title was read while the form was open. de.lng translates "Settings" as
        // "Einstellungen", so this shows that the open window was translated and not just the
        // language name recorded.
        EXPECT_EQ(liveTitle, "Einstellungen");
        EXPECT_EQ(korvane::test::ReadFile(SettingsPath()), before);
        EXPECT_EQ(AppSettings().AppTheme(), TAppThemeMode::Light);
        EXPECT_EQ(LanguageController().CurrentLanguage(), "en");
        EXPECT_FALSE(AppSettings().CheckForUpdates());
        EXPECT_EQ(AppSettings().IgnoreList(), QStringList{"/data/keep"});
    }

    // Restore Defaults then OK writes the defaults and drops the mode's key.
    Show([&](TqvlSettingsForm& f) {
        f.btnDefaults->click();
        EXPECT_TRUE(f.tsGeneral->chkCheckUpdates->isChecked());
        f.btnOK->click();
    });
    auto ini = ReadIni(SettingsPath());
    EXPECT_EQ((ini[{"Preferences", "CheckForUpdates"}]), "1");
    EXPECT_EQ((ini[{"Preferences", "AppTheme"}]), "1");
    // Asked with contains, because a lookup with [] would give an empty string for a missing key
    // and an empty key alike.
    EXPECT_FALSE((ini.contains({"SHA256.Settings", "AutoSelDefaultMethod"})));
    LanguageController().SetLanguagesPath(QString());
}

TEST_F(SettingsDialogTest, FingerprintIsWrittenOnlyWhereItsChoiceWasOffered)
{
    struct TCase
    {
        const char* Name;
        TScannerFeatures Features;
        const char* Expected;
    };
    // The starting value is true in all three cases. It survives as "1" where the choice is not
    // offered and becomes "0" in the one case whose features include both music comparison and
    // fingerprints.
    const TCase cases[] = {
        {"not a music mode", TScannerFeatures{sfLocalFS}, "1"},
        {"music without fingerprints", TScannerFeatures{sfCompareMusic}, "1"},
        {"music with fingerprints", TScannerFeatures{sfCompareMusic, sfAudioFingerprint}, "0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set again in each pass, since the last pass may have stored another value; a fingerprint
        // setting of true is what makes an unwanted overwrite visible.
        TScanSettings scan = AppSettings().ScanSettings();
        TMusicScanInfo music = scan.MusicScanInfo();
        music.SetUseFingerprint(true);
        scan.SetMusicScanInfo(music);
        AppSettings().SetScanSettings(scan);
        // Replaces the full set from SetUp, so the dialog sees nothing but the features of this
        // case.
        Engine.Features = c.Features;
        Show([&](TqvlSettingsForm& f) {
            // Where the choice is offered the user picks the tags.
            if (f.tsMusic->rbMusicTags->isEnabled())
                f.tsMusic->rbMusicTags->setChecked(true);
            f.btnOK->click();
        });
        EXPECT_EQ((ReadIni(SettingsPath())[{"Music.Settings", "UseFingerprint"}]), c.Expected);
    }
}

TEST_F(SettingsDialogTest, TheSavedSizeIsKeptWithinTheWorkAreaAndTheSmallestSize)
{
    struct TCase
    {
        int Width;
        int Height;
        int ExpectedWidth;
        int ExpectedHeight;
    };
    // Built just to learn which screen the form opens on. The expected sizes are worked out from
    // that screen's work area, which has to be at least 800 by 600 for the first case to hold.
    TqvlSettingsForm probe(Engine);
    const QRect area = probe.screen()->availableGeometry();
    // A size in range is kept, 300 by 200 is raised to 720 by 480, and one that is 500 pixels too
    // large both ways is cut to the work area.
    const TCase cases[] = {
        {800, 600, 800, 600},
        {300, 200, 720, 480},
        {area.width() + 500, area.height() + 500, area.width(), area.height()},
    };
    for (const TCase& c : cases) {
        AppSettings().RawValues().insert("SettingsWindowWidth", c.Width);
        AppSettings().RawValues().insert("SettingsWindowHeight", c.Height);
        // The saved size is read while the form is constructed, so each case needs a new form
        // after its values are inserted; the probe would keep its old size.
        TqvlSettingsForm form(Engine);
        EXPECT_EQ(form.width(), c.ExpectedWidth);
        EXPECT_EQ(form.height(), c.ExpectedHeight);
    }
}

// ---- Ignore List ----

TEST_F(SettingsDialogTest, IgnoreListAddsFoldersExactlyAndMasksWithoutRegardToCase)
{
    AppSettings().SetIgnoreList({"/data/Photos", "*/Cache/*"});
    AppSettings().SaveSettings();
    // The answer mixes a folder already listed, the same name in another case, and a new folder
    // given twice. On a case-sensitive file system the second is a different folder and must be
    // added, while the repeated ones must not.
    SetFolderPicker([](const TFolderPickerRequest& r) -> std::optional<QStringList> {
        EXPECT_TRUE(r.Multiple);
        EXPECT_EQ(r.Title, "Select Folders");
        return QStringList{"/data/Photos", "/data/photos", "/srv/new", "/srv/new"};
    });
    QStringList masks{"  C:\\Temp\\*  ", "*/CACHE/*", "   "};
    QStringList questions;
    Show(
        [&](TqvlSettingsForm& f) {
            TSettingsIgnorePage& page = *f.tsIgnoreList;
            page.btnAdd->click();
            for (int i = 0; i < 3; ++i)
                page.btnAddMask->click();
            // Read before OK, so this checks the page's own list: two old entries in their order,
            // then two folders and one mask in the order they were added.
            EXPECT_EQ(page.Entries(),
                      (QStringList{"/data/Photos", "*/Cache/*", "/data/photos", "/srv/new", "C:/Temp/*"}));
            f.btnOK->click();
        },
        [&](QDialog& d) {
            if (auto* editor = qobject_cast<TfmFileMaskEditor*>(&d)) {
                EXPECT_EQ(editor->windowTitle(), "Add mask");
                EXPECT_EQ(editor->bOK->text(), "Add");
                EXPECT_FALSE(editor->edDescription->isVisible());
                // Hands out the masks in order. The list holds as many texts as the script makes
                // presses, so a further editor would find it empty.
                editor->edMask->setText(masks.takeFirst());
                editor->bOK->click();
                return;
            }
            questions << MessageText(d);
            ClickMessageButton(d, "Yes");
        });
    // One question covers the whole pick of folders, and adding masks asks nothing.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Are you sure you want to add the selected folder(s) to the exclusion list?\n"
                            "WARNING: Do NOT modify this list until you exactly know what are you doing.");
    EXPECT_EQ(AppSettings().IgnoreList(),
              (QStringList{"/data/Photos", "*/Cache/*", "/data/photos", "/srv/new", "C:/Temp/*"}));
}

TEST_F(SettingsDialogTest, IgnoreListRemoveAndClearAskFirstAndCancelKeepsTheStoredList)
{
    const QStringList stored{"/a", "/b", "/c"};
    AppSettings().SetIgnoreList(stored);
    AppSettings().SaveSettings();
    QStringList texts;
    // Read by the second callback when a box appears. Since the box is answered inside the
    // button's click, the script sets the answer just before the press that needs it.
    QString answer;
    Show(
        [&](TqvlSettingsForm& f) {
            TSettingsIgnorePage& page = *f.tsIgnoreList;
            answer = "OK";
            page.btnRemove->click();   // nothing selected
            page.lbIgnoreList->setCurrentRow(1);
            answer = "No";
            // The same press is made twice with different answers: "No" must leave the three
            // entries alone, and "Yes" must then remove the row that is still selected, "/b".
            page.btnRemove->click();
            EXPECT_EQ(page.Entries(), stored);
            answer = "Yes";
            page.btnRemove->click();
            EXPECT_EQ(page.Entries(), (QStringList{"/a", "/c"}));
            page.btnClear->click();
            EXPECT_TRUE(page.Entries().isEmpty());
            // An empty list raises no box. The expected texts hold four entries, so a question
            // here would make a fifth and fail the comparison.
            page.btnClear->click();   // nothing left: no question
            f.btnCancel->click();
        },
        [&](QDialog& d) {
            // Keeps the first line of a message, so further lines below it do not have to be
            // repeated in the expected texts.
            texts << MessageText(d).section('\n', 0, 0);
            ClickMessageButton(d, answer);
        });
    EXPECT_EQ(texts, (QStringList{"No items selected. Please select the folder you want to remove.",
                                  "Are you sure you want to remove the selected folder from the exclusion list?",
                                  "Are you sure you want to remove the selected folder from the exclusion list?",
                                  "Are you sure you want to clear the exclusion list?"}));
    // The page's list was emptied, but Cancel was pressed, so the stored list must still hold its
    // three folders.
    EXPECT_EQ(AppSettings().IgnoreList(), stored);
}

// ---- Sounds ----

class TFakePlayer final : public ISoundPlayer
{
public:
    // Points to a list owned by the test and has to be set before the page uses the player,
    // because Play and Stop write through it without a check.
    QStringList* Log = nullptr;
    void Play(const QString& AFileName) override
    {
        *Log << "play " + QFileInfo(AFileName).fileName();
        // The call is logged before this point, so a failing file still shows up as an attempt.
        // The exception stands for a player that refuses a file at once.
        if (AFileName.endsWith("broken.ogg"))
            throw std::runtime_error("Unsupported format");
    }
    void Stop() override { *Log << "stop"; }
    // Gives the test a way to raise an error after Play has returned, as happens when a file turns
    // out to be broken during playback.
    void Fail(const QString& AReason) { ReportError(AReason); }
};

TEST_F(SettingsDialogTest, SoundsPlayAndStopThroughThePlayerAndShowFailuresInRed)
{
    const QString folder = korvane::test::MakeTempFolder();
    const QString a = korvane::test::WriteFile(folder + "/a.ogg", "x");
    const QString b = korvane::test::WriteFile(folder + "/b.wav", "x");
    const QString broken = korvane::test::WriteFile(folder + "/broken.ogg", "x");
    // Declared before the page, so it is destroyed after it: the page owns the player, and a stop
    // logged during its destruction still has a list to go to.
    QStringList log;
    auto player = std::make_unique<TFakePlayer>();
    player->Log = &log;
    // The page takes ownership of the player below. This plain pointer keeps the test's access to
    // Fail and is valid for as long as the page lives.
    TFakePlayer* fake = player.get();
    TSettingsContext context;
    context.Engine = &Engine;
    TSettingsSoundsPage page(context, std::move(player));
    page.SetSoundFilePicker([&](const QString&, const QString& AFilter) {
        EXPECT_TRUE(AFilter.contains("*.ogg") && AFilter.contains("*.mp3") && AFilter.contains("*.flac"));
        return b;
    });
    // One of the three sounds has a file and the others are empty, so the first row starts with
    // Play enabled and the second with it disabled.
    AppSettings().SetSoundPathsScanned(a);
    AppSettings().SetSoundAllProcessed(QString());
    AppSettings().SetSoundScanComplete(QString());
    page.LoadFromSettings(AppSettings());
    auto& rows = page.Rows;
    EXPECT_TRUE(rows[0].Play->isEnabled());
    EXPECT_FALSE(rows[1].Play->isEnabled());
    rows[1].Browse->click();
    EXPECT_EQ(rows[1].Edit->text(), b);

    // Forgets what loading and browsing may have logged, so the next comparison holds just what
    // the click caused.
    log.clear();
    rows[0].Play->click();
    // A stop comes before the play even when nothing is playing, so starting a sound does not
    // depend on what went before.
    EXPECT_EQ(log, (QStringList{"stop", "play a.ogg"}));
    EXPECT_FALSE(rows[0].Play->isEnabled());
    EXPECT_TRUE(rows[0].Stop->isEnabled());
    EXPECT_TRUE(rows[1].Play->isEnabled());
    EXPECT_FALSE(rows[1].Stop->isEnabled());

    log.clear();
    rows[1].Play->click();   // the second sound stops the first
    EXPECT_EQ(log, (QStringList{"stop", "play b.wav"}));
    // The page keeps one playing row: starting the second gives the first its Play button back,
    // though nobody pressed Stop there.
    EXPECT_TRUE(rows[0].Play->isEnabled());
    EXPECT_TRUE(rows[1].Stop->isEnabled());

    log.clear();
    rows[1].Clear->click();
    // Clearing the row that is playing must stop the sound first, or it would go on with no button
    // left to end it.
    EXPECT_EQ(log, QStringList{"stop"});
    EXPECT_FALSE(rows[1].Play->isEnabled());
    EXPECT_FALSE(rows[1].Stop->isEnabled());

    rows[2].Edit->setText(broken);
    // The exception from Play must be caught by the page and shown. Stop stays disabled, because a
    // row that failed to start does not count as playing.
    rows[2].Play->click();
    EXPECT_EQ(page.txtPlayError->text(), "Unsupported format");
    EXPECT_TRUE(page.txtPlayError->styleSheet().contains("#FF0000"));
    EXPECT_FALSE(rows[2].Stop->isEnabled());

    rows[0].Play->click();
    // A new start wipes the old message, so an error on show belongs to the latest attempt.
    EXPECT_TRUE(page.txtPlayError->text().isEmpty());
    // Here the row already counts as playing, so the report must show the reason and also take the
    // row out of that state.
    fake->Fail("Could not decode");   // a failure after Play returned
    EXPECT_EQ(page.txtPlayError->text(), "Could not decode");
    EXPECT_FALSE(rows[0].Stop->isEnabled());

    // A file deleted since is stored as empty.
    QFile::remove(a);
    // The edit still shows the path of a.ogg, which is gone by now. Saving looks at the disk again
    // and does not store a path that leads nowhere.
    page.SaveToSettings(AppSettings());
    EXPECT_TRUE(AppSettings().SoundPathsScanned().isEmpty());
}

// ---- Support ----

class TShownItems final : public TDesktopLauncher
{
public:
    // Owned by the test and set before the launcher is installed; ShowItems writes through it
    // without a check. It receives the paths the application asks the file manager to point out.
    QStringList* Shown = nullptr;
    // Answers the verdict at once with success, so a caller that waits for the outcome is not left
    // hanging and no browser is opened.
    void OpenUrl(const QUrl&, TOpenerVerdict AVerdict) override { AVerdict(true); }
    bool ShowItems(const QList<QUrl>& AItems) override
    {
        for (const QUrl& u : AItems)
            *Shown << u.toLocalFile();
        return true;
    }
    bool ShowFolders(const QList<QUrl>&) override { return true; }
    bool ShowItemProperties(const QList<QUrl>&) override { return true; }
};

// The archive's entries, name to content, read with libzip.
std::map<QString, QByteArray> ReadZip(const QString& APath)
{
    std::map<QString, QByteArray> entries;
    int error = 0;
    // encodeName turns the path into the bytes the file system uses, which libzip needs for names
    // outside ASCII. A failed open gives a null archive and ends the reading with an empty map.
    zip_t* archive = zip_open(QFile::encodeName(APath).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        ADD_FAILURE() << "cannot open " << APath.toStdString();
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer takes the uncompressed size from the entry's record, so a single read fetches
        // the whole content. An empty entry gives an empty array.
        QByteArray content(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, content.data(), st.size);
        zip_fclose(file);
        // Checked here, so any test that reads an archive also requires its entries to be
        // compressed, down to those of a few bytes.
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        entries[QString::fromUtf8(st.name)] = content;
    }
    zip_close(archive);
    return entries;
}

TEST_F(SettingsDialogTest, SupportBundleHoldsTheSettingsWithoutSecretsAndTheLogs)
{
    // A client secret and an old sign-in in the settings file.
    {
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Two values that must not reach the archive. They are appended to the real settings file,
        // so the bundle has to leave them out of a file that is otherwise wanted.
        file.write("\n[GoogleDrive.Settings.Data]\nClientSecret=s3cr3t\nRefreshToken=old-sign-in\n");
    }
    const QString logs = korvane::test::MakeTempFolder("logs");
    korvane::test::WriteFile(logs + "/qvl20261201.log", "day one");
    // A log in a subfolder is stored under its relative path. Had the archive used bare file
    // names, this one and its namesake in the other folder would collide.
    korvane::test::WriteFile(logs + "/old/qvl20261101.log", "older");
    // The same name in another subfolder is a log of its own, not a replacement.
    korvane::test::WriteFile(logs + "/older/qvl20261101.log", "oldest");
    korvane::test::WriteFile(logs + "/other.log", "not ours");
    // The link's target does not exist. The name fits the log pattern, so the file must be
    // reported as skipped rather than dropped without a word.
    QFile::link(logs + "/gone", logs + "/qvl-gone.log");   // listed, not readable
    // A pipe would wait for a writer for ever: skipped, never opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(logs + "/qvl-pipe.log").constData(), 0600), 0);

    const QString documents = korvane::test::MakeTempFolder("docs");
    const QDate day(2026, 12, 17);
    const TSupportBundleResult result = WriteSupportBundle(documents, day, SettingsPath(), logs);
    ASSERT_TRUE(result.Succeeded()) << result.Error.toStdString();
    EXPECT_EQ(result.ArchivePath, documents + "/QVL.AppData.20261217.zip");
    // Each named with why.
    std::vector<TSkippedLog> skipped = result.SkippedLogs;
    // Sorted by path, so the comparison does not depend on the order in which the folder was
    // walked.
    std::sort(skipped.begin(), skipped.end(), [](const auto& A, const auto& B) { return A.Path < B.Path; });
    const QString notRegular = "it is not a regular file (a link, pipe, device or folder)";
    EXPECT_TRUE(skipped == (std::vector<TSkippedLog>{{logs + "/qvl-gone.log", notRegular},
                                                    {logs + "/qvl-pipe.log", notRegular}}));
    auto entries = ReadZip(result.ArchivePath);
    QStringList names;
    for (const auto& [name, content] : entries)
        names << name;
    // The map returns its names sorted by character code: "K" comes before the small letters, and
    // "old/" before "older" because '/' precedes 'e'. other.log is missing because its name does
    // not fit the pattern.
    EXPECT_EQ(names, (QStringList{"Korvane.appsettings", "old/qvl20261101.log", "older/qvl20261101.log",
                                  "qvl20261201.log"}));
    EXPECT_EQ(entries["old/qvl20261101.log"], "older");
    EXPECT_EQ(entries["older/qvl20261101.log"], "oldest");
    const QByteArray settings = entries["Korvane.appsettings"];
    EXPECT_FALSE(settings.contains("s3cr3t"));
    EXPECT_FALSE(settings.contains("old-sign-in"));
    // Shows that the settings were cut down and not left out, since an empty file would also pass
    // the two checks above.
    EXPECT_TRUE(settings.contains("[Preferences]"));
    EXPECT_EQ(entries["qvl20261201.log"], "day one");

    // A failure says so and leaves nothing behind.
    const TSupportBundleResult failed = WriteSupportBundle(documents, day, documents + "/missing", logs);
    EXPECT_FALSE(failed.Succeeded());
    EXPECT_FALSE(failed.Error.isEmpty());
    // The first archive already holds the plain name, so the failed one would have been called "
    // (1)". That name must be free again, or failed attempts would use up numbers.
    EXPECT_FALSE(QFile::exists(documents + "/QVL.AppData.20261217 (1).zip"));
}

// A log that is there when the logs are listed and gone when its bytes are
// to be read is left out and named; the settings and the other logs make
// the archive.
TEST_F(SettingsDialogTest, SupportBundleLeavesOutALogThatVanishesWhileItIsWritten)
{
    const QString settings =
        korvane::test::WriteFile(korvane::test::MakeTempFolder("data") + "/Korvane.appsettings", "[Preferences]\n");
    const QString logs = korvane::test::MakeTempFolder("logs");
    korvane::test::WriteFile(logs + "/qvl2026-12-01.log", "day one");
    const QString vanishing = korvane::test::WriteFile(logs + "/qvl2026-12-02.log", "day two");
    korvane::test::WriteFile(logs + "/qvl2026-12-03.log", "day three");
    // Gone once the bundle has first looked at it.
    korvane::test::TOpenTrap trap(vanishing, [&vanishing](int AOpen) {
        // Deletes the log at the first attempt to open it, which falls after the folder has been
        // listed. That hits the gap between listing and reading without relying on timing.
        if (AOpen == 1)
            QFile::remove(vanishing);
    });
    // The trap needs a kernel permission that an ordinary user lacks, so the test is skipped there
    // rather than failed.
    if (!trap.Available())
        GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";

    const QString documents = korvane::test::MakeTempFolder("docs");
    const TSupportBundleResult result = WriteSupportBundle(documents, QDate(2026, 12, 17), settings, logs);
    ASSERT_TRUE(result.Succeeded()) << result.Error.toStdString();
    // One open is allowed: the bundle must take the failure as final and not try the same log
    // again.
    EXPECT_EQ(trap.Opens(), 1);
    EXPECT_TRUE(result.SkippedLogs == (std::vector<TSkippedLog>{{vanishing, "No such file or directory"}}));
    auto entries = ReadZip(result.ArchivePath);
    QStringList names;
    for (const auto& [name, content] : entries)
        names << name;
    EXPECT_EQ(names, (QStringList{"Korvane.appsettings", "qvl2026-12-01.log", "qvl2026-12-03.log"}));
    // The log after the vanished one must be whole, which shows that a skip in the middle does not
    // upset the entries that follow.
    EXPECT_EQ(entries["qvl2026-12-03.log"], "day three");
}

// A settings file that is a pipe is never waited at, and one larger than any
// settings file is not read: either fails the archive, which leaves nothing
// behind.
TEST_F(SettingsDialogTest, SupportBundleWithASettingsFileThatIsAPipeOrTooLargeFailsWithoutWaiting)
{
    const QString data = korvane::test::MakeTempFolder("data");
    const QString pipe = data + "/pipe.appsettings";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString huge = data + "/huge.appsettings";
    {
        QFile sparse(huge);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // 64 shifted left by 20 is 67,108,864 bytes. Setting the length without writing makes a
        // file that looks this large but fills no disk, and the size check can be tested quickly.
        ASSERT_TRUE(sparse.resize(qint64(64) << 20));  // sparse: it takes no room
    }
    const QString logs = korvane::test::MakeTempFolder("logs");
    korvane::test::WriteFile(logs + "/qvl2026-12-01.log", "day one");
    const QString documents = korvane::test::MakeTempFolder("docs");
    for (const auto& [settings, reason] : {std::pair{pipe, "not a regular file"}, std::pair{huge, "larger than"}}) {
        SCOPED_TRACE(settings.toStdString());
        TSupportBundleResult result;
        // The result is stored outside the lambda because HeldAtPipe runs the call itself and
        // reports just whether it got stuck.
        const auto write = [&] { result = WriteSupportBundle(documents, QDate(2026, 12, 17), settings, logs); };
        // A limit of 20 seconds turns a bundle that waits at the pipe into a failed check instead
        // of a test run that hangs.
        EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, write, std::chrono::seconds(20)));
        EXPECT_FALSE(result.Succeeded());
        EXPECT_TRUE(result.Error.contains(QLatin1String(reason))) << result.Error.toStdString();
        // Checked after each of the two failures, so the name reserved for the archive must be
        // given up as well as any half-written content.
        EXPECT_TRUE(QDir(documents).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(SettingsDialogTest, SupportPageNamesLaterBundlesOfTheDayWithANumber)
{
    QStringList shown;
    auto launcher = std::make_unique<TShownItems>();
    launcher->Shown = &shown;
    // Replace returns the launcher that was in force, which has to be kept: it is put back further
    // down, before the recorded list goes out of scope.
    std::unique_ptr<TDesktopLauncher> previous = TDesktopLauncher::Replace(std::move(launcher));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString base = documents + "/QVL.AppData." + QDate::currentDate().toString("yyyyMMdd");
    TSettingsContext context;
    context.Engine = &Engine;
    TSettingsSupportPage page(context);
    QStringList lines;
    // Three presses on one day give the plain name, then " (1)" and " (2)". Each run is waited
    // for, so the numbers follow from the archives already on disk.
    for (int i = 0; i < 3; ++i) {
        page.btnPrepareData->click();
        // The button is disabled as soon as the click returns, while the work is still to finish,
        // so a second press cannot start another bundle. WaitForBundle brings the page back to its
        // idle state.
        EXPECT_FALSE(page.btnPrepareData->isEnabled());
        page.WaitForBundle();
        EXPECT_TRUE(page.btnPrepareData->isEnabled());
        EXPECT_FALSE(page.AniIndicator->isVisible());
        lines << page.txtFileName->text();
    }
    // Put back before the results are compared, so a failing check cannot leave the recording
    // launcher in place.
    TDesktopLauncher::Replace(std::move(previous));
    const QStringList expected{base + ".zip", base + " (1).zip", base + " (2).zip"};
    EXPECT_EQ(lines, (QStringList{expected[0] + " created successfully", expected[1] + " created successfully",
                                  expected[2] + " created successfully"}));
    EXPECT_EQ(shown, expected);
    for (const QString& path : expected)
        EXPECT_TRUE(ReadZip(path).contains("Korvane.appsettings")) << path.toStdString();
    // Two reservations together never share a name.
    const QString first = ReserveSupportArchive(documents, QDate::currentDate());
    // No archive has been written for the first reservation, yet its name must count as taken.
    // Reserving therefore has to claim the name on disk and not just look for a free one.
    const QString second = ReserveSupportArchive(documents, QDate::currentDate());
    EXPECT_EQ(first, base + " (3).zip");
    EXPECT_EQ(second, base + " (4).zip");
}

// A log left out of the archive is named with why where the page says the
// archive was made, never "created successfully" alone.
TEST_F(SettingsDialogTest, SupportPageNamesEachLogLeftOutAndWhy)
{
    QStringList shown;
    auto launcher = std::make_unique<TShownItems>();
    launcher->Shown = &shown;
    std::unique_ptr<TDesktopLauncher> previous = TDesktopLauncher::Replace(std::move(launcher));
    AppLog().Commit();
    // The folder the page packs: the log's, or the settings' when the log has none.
    const QString folder = AppLog().LogPath().isEmpty() ? AppSettings().LogDirectory() : AppLog().LogPath();
    const QString pipe = QDir(folder).filePath("qvl-pipe.log");
    // A pipe is a simple way to get a log that is listed but cannot be packed. It lies in the
    // application's real log folder, which is why it is removed as soon as the bundle is done.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    TSettingsContext context;
    context.Engine = &Engine;
    TSettingsSupportPage page(context);
    page.btnPrepareData->click();
    page.WaitForBundle();
    QFile::remove(pipe);
    TDesktopLauncher::Replace(std::move(previous));
    // Fatal on failure, because the lines below read shown[0], which an empty list does not have.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(page.txtFileName->text(), shown[0] + " created without these logs:\n" + pipe
                                            + ": it is not a regular file (a link, pipe, device or folder)");
    // The archive lies in the same documents folder as those of the numbering test and would take
    // the plain name that test expects to find free.
    QFile::remove(shown[0]);
}

// Korvane has no mailbox, ticket system or transfer site: the page says what
// the archive holds and where it goes, and names no contact.
TEST_F(SettingsDialogTest, SupportPageNamesNoContact)
{
    TSettingsContext context;
    context.Engine = &Engine;
    TSettingsSupportPage page(context);
    const QString text = page.lbSupport->text();
    // Plain text is shown as written, so the words checked below are what the user sees, with no
    // address tucked behind a link.
    EXPECT_EQ(page.lbSupport->textFormat(), Qt::PlainText);
    // Compared without regard to case, so "HTTP" or "Ticket" is caught too. The fragments are
    // short on purpose: "@" alone finds any mail address.
    for (const char* contact : {"@", "mailto", "http", "ticket", "transfer", "support team", ".com", ".org"})
        EXPECT_FALSE(text.contains(QLatin1String(contact), Qt::CaseInsensitive)) << contact;
    // The counterpart to the list above: an empty label would pass it, so the text must also say
    // what is packed, in what form and where it is put.
    for (const char* said : {"logs", "settings", "Zip archive", "Documents folder"})
        EXPECT_TRUE(text.contains(QLatin1String(said))) << said;
}

} // namespace
