// Reports from the window's process menu and the import of a spreadsheet
// report, over a real scan of a small tree.

#include "Common.Messaging.h"
#include "Common.PlatformDialogs.h"
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "qvlImportData.h"
#include "qvlMain.Export.h"
#include "qvlMain.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <zip.h>

#include <atomic>
#include <thread>

using korvane::test::AnswerAs;

namespace {

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::TRecordingLauncherScope;
using korvane::test::WriteFile;

// Paths are relative to the tree's root and already in sorted order, so ResultNames(), which
// sorts, can be compared with this list directly.
const QStringList Duplicates{"a/one.txt", "a/two.dat", "b/one-copy.txt", "b/two.dat", "c/one-again.txt"};

class ReportWindow : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    // Step 2 must not be skipped, because the tests go through it. The stored include folders are
    // emptied so that a list left by an earlier test cannot join this scan.
    void PrepareSettings() override
    {
        AppSettings().SetSkipStep2(false);
        AppSettings().SaveFolders({}, "SHA256.Settings", "IncludeFolders");
    }
    void TearDown() override
    {
        // The pickers installed by the tests capture locals of the test body by reference. Those
        // locals are gone by now, so the picker is dropped before the base class takes the window
        // down.
        SetFileDialogPicker({});
        TSampleTreeWindowTest::TearDown();
    }

    // Names are cut to the part below Root and sorted, which makes the comparison independent of
    // the temporary folder's name and of the order in which the engine keeps its results.
    QStringList ResultNames() const
    {
        QStringList names;
        for (const TFileInfo* item : ScanEngine().Results().FilteredFiles())
            names << QDir(Root).relativeFilePath(item->FullName());
        names.sort();
        return names;
    }

    // Triggers a menu entry; answers the first message box's text, if any.
    QString Trigger(const char* AName)
    {
        // Entries are found by object name, not by caption. A missing entry returns an empty
        // string, which looks the same as an entry that showed no message, so the expectation
        // below is what tells the two apart.
        QAction* action = Form->findChild<QAction*>(QString::fromLatin1(AName));
        EXPECT_NE(action, nullptr) << AName;
        if (!action)
            return {};
        QString told;
        // Every dialog handed to the answerer gets its first button clicked, so a modal box cannot
        // hold up the test. Only the first text is kept: a later box closes without replacing it.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
            if (told.isEmpty())
                told = dialog.BodyLabel()->text();
            dialog.Button(1)->click();
        }));
        action->trigger();
        // Events still queued by the action run while the answerer is alive, so a dialog opened by
        // one of them is answered too.
        QApplication::processEvents();
        return told;
    }

    // The names a report lists, in its order.
    QStringList Listed(const QString& AText) const
    {
        // The result follows the order of Duplicates, and a file counts as listed when its bare
        // name occurs anywhere in the text. A text that mentions them all therefore compares equal
        // to Duplicates, whatever layout the format uses.
        QStringList names;
        for (const QString& name : Duplicates)
            if (AText.contains(QFileInfo(name).fileName()))
                names << name;
        return names;
    }
};

QString Utf16Text(const QByteArray& ABytes)
{
    // The bytes FF FE are the byte order mark of little-endian UTF-16. They are checked here and
    // cut off before decoding, so the returned text begins with the report's first character.
    EXPECT_TRUE(ABytes.startsWith("\xFF\xFE"));
    QStringDecoder decode(QStringDecoder::Utf16LE);
    return decode(ABytes.mid(2));
}

TEST_F(ReportWindow, ExportAndSaveScanStartInTheDocumentsThenWhereTheLastFileWent)
{
    // The remembered folder outlives a window, so it is cleared first; otherwise the first request
    // could start where another test left off instead of in the documents folder. The same call at
    // the end keeps this test's folder from the next one.
    RememberPanelFolder({});
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents));
    ScanTheTree();
    const QString chosen = MakeTempFolder(QStringLiteral("chosen"));
    QList<TFileDialogRequest> asked;
    // The picker captures this by reference. Assigning a new name later redirects the next request
    // without installing another picker, and both requests end up in the same list.
    QString answer = chosen + "/r.csv";
    SetFileDialogPicker([&](const TFileDialogRequest& ARequest) -> std::optional<QString> {
        asked << ARequest;
        return answer;
    });
    TRecordingLauncherScope launcher;
    EXPECT_EQ(Trigger("miProcessExportAllToCSV"), QString());
    EXPECT_TRUE(QFileInfo(chosen + "/r.csv").isFile());

    answer = chosen + "/s.qvlscan";
    {
        // Saving may bring up a message box. The answerer lives only for this block and confirms
        // whatever appears during the click.
        TScopedModalAnswerer ok(AnswerAs<TAppDialog>([](TAppDialog& d) { d.Button(1)->click(); }));
        QTest::mouseClick(Control<QPushButton>("btnStep2SaveScan"), Qt::LeftButton);
    }
    EXPECT_TRUE(QFileInfo(chosen + "/s.qvlscan").isFile());
    ASSERT_EQ(asked.size(), 2);
    // The first request had no folder to go by and starts in the documents. The second comes from
    // another control, yet starts in the folder of the exported file, so both share one remembered
    // folder.
    EXPECT_EQ(asked[0].Folder, documents);
    EXPECT_EQ(asked[1].Folder, chosen);
    RememberPanelFolder({});
}

TEST_F(ReportWindow, EveryFormatIsWrittenAndOpened)
{
    ScanTheTree();
    ASSERT_EQ(ResultNames(), Duplicates);
    const QString folder = MakeTempFolder(QStringLiteral("reports"));
    struct TCase
    {
        const char* Entry;
        const char* Suffix;
        const char* File;
    };
    // The last two rows trigger the same entry and are offered the same default suffix, xlsx. Only
    // the name the picker returns differs, so r.xls shows that a name with the older suffix is
    // accepted and written as well.
    const TCase cases[] = {{"miProcessExportAllToTXT", "txt", "r.txt"},
                           {"miProcessExportAllToCSV", "csv", "r.csv"},
                           {"miProcessExportAllToHTML", "html", "r.html"},
                           {"miProcessExportAllToExcel", "xlsx", "r.xlsx"},
                           {"miProcessExportAllToExcel", "xlsx", "r.xls"}};
    for (const TCase& c : cases) {
        // A new recorder for each case keeps Calls to that one report, so the comparison below
        // also proves that the file was opened exactly once.
        TRecordingLauncherScope launcher;
        const QString file = folder + "/" + c.File;
        TFileDialogRequest asked;
        SetFileDialogPicker([&](const TFileDialogRequest& ARequest) -> std::optional<QString> {
            asked = ARequest;
            return file;
        });
        EXPECT_EQ(Trigger(c.Entry), QString()) << c.File;
        EXPECT_TRUE(asked.Save);
        EXPECT_EQ(asked.DefaultSuffix, c.Suffix);
        EXPECT_TRUE(asked.FileName.startsWith("export")) << asked.FileName.toStdString();
        EXPECT_EQ(launcher.Calls, QStringList{"open " + file});

        QString text;
        // Each format is read back in its own encoding: txt and html as UTF-16 with a byte order
        // mark, csv as UTF-8, and both workbook kinds through the import's own reader, which
        // checks the writer against it.
        const QString suffix = QFileInfo(file).suffix();
        if (suffix == "txt" || suffix == "html") {
            text = Utf16Text(ReadFile(file));
        } else if (suffix == "csv") {
            text = QString::fromUtf8(ReadFile(file));
        } else {
            // The cells of the first sheet are joined with line breaks, so the ends of two
            // neighbouring cells cannot run together into a name that neither of them holds.
            const TImportWorkbook book = ReadWorkbook(file);
            for (const TImportCell& cell : book.at(0).Cells)
                text += book.at(0).Text(cell) + "\n";
        }
        EXPECT_EQ(Listed(text), Duplicates) << c.File;
        // Listed() looks at bare file names only, so this separately checks that the report
        // carries the folder as well.
        EXPECT_TRUE(text.contains(Root)) << c.File;
    }
}

TEST_F(ReportWindow, SelectedOnlyWritesTheCheckedItems)
{
    ScanTheTree();
    const QString file = MakeTempFolder(QStringLiteral("sel")) + "/sel.csv";
    SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return file; });
    TRecordingLauncherScope launcher;

    // With every item unchecked, the export of the selection has to say so and must not create the
    // chosen file.
    for (TFileInfo* item : ScanEngine().Results().FilteredFiles())
        item->SetIsChecked(false);
    EXPECT_EQ(Trigger("miProcessExportSelToCSV"), "No items selected. Nothing to export.");
    EXPECT_FALSE(QFileInfo::exists(file));

    // The closing slash limits the match to folder b itself. It checks b/one-copy.txt and
    // b/two.dat and unchecks the other three.
    for (TFileInfo* item : ScanEngine().Results().FilteredFiles())
        item->SetIsChecked(item->FullName().startsWith(Root + "/b/"));
    EXPECT_EQ(Trigger("miProcessExportSelToCSV"), QString());
    const QStringList lines = QString::fromUtf8(ReadFile(file)).split('\n', Qt::SkipEmptyParts);
    // Three lines are one heading line and two rows. Only the rows are looked at for their folder.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(Root + "/b/") && lines[2].contains(Root + "/b/")) << lines.join('\n').toStdString();
}

TEST_F(ReportWindow, AFailedExportIsToldAndLeavesNoFile)
{
    ScanTheTree();
    const QString folder = MakeTempFolder(QStringLiteral("fail"));
    // The folder "missing" is never created, so the report cannot be written under this name.
    const QString file = folder + "/missing/r.txt";
    SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return file; });
    TRecordingLauncherScope launcher;
    EXPECT_TRUE(Trigger("miProcessExportAllToTXT").startsWith("Failed to export data."));
    EXPECT_TRUE(launcher.Calls.isEmpty());
    // Hidden entries are included and folders count too, so neither a partly written temporary
    // file nor a newly made "missing" folder would go unnoticed.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A report that takes more than a moment shows its progress in a window of
// its own, which closes when the report is done; its Stop gives the report
// up and keeps the file that was under the name.
TEST_F(ReportWindow, ALongReportShowsItsProgressAndItsStopKeepsTheOldFile)
{
    ScanTheTree();
    // The seams are shared by the whole program. A copy is taken first and the guard puts it back
    // on leaving the test, or later exports would call a lambda whose locals no longer exist.
    const TExportSeams defaults = ExportSeams();
    const auto restore = qScopeGuard([&] { ExportSeams() = defaults; });
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "written");
        const QString folder = MakeTempFolder(QStringLiteral("long"));
        const QString file = WriteFile(folder + "/r.csv", "the old report");
        SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return file; });
        TRecordingLauncherScope launcher;
        // The report waits on its thread until the test has seen its progress.
        std::atomic<bool> seen{false};
        // Without a delay the progress window appears at once, so the test need not produce a
        // report that is really slow.
        ExportSeams().ProgressDelay = std::chrono::milliseconds(0);
        // This holds the report back on its own thread. The sample tree is so small that the
        // report could otherwise be finished before the timer ever saw the window. The flag is
        // atomic because one thread sets it while the other polls it.
        ExportSeams().BeforeWrite = [&seen] {
            while (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        QTimer look;
        // Trigger() does not return until the export is over, so the test has to look from a timer
        // that fires while the export's modal window is up. Once the flag is set, later ticks do
        // nothing and Stop is clicked only once.
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == "fmExportProgress" && window->isVisible() && !seen) {
                    EXPECT_TRUE(window->isModal());
                    // Stop comes before the flag. Releasing the report first would let it finish
                    // and replace the old file before the request arrived.
                    if (stop)
                        window->findChild<QPushButton*>("btnStop")->click();
                    seen = true;
                }
        });
        look.start(5);
        EXPECT_EQ(Trigger("miProcessExportAllToCSV"), QString());
        look.stop();
        EXPECT_TRUE(seen);
        // The window object may still exist after closing, so visibility is what counts here, not
        // presence among the top-level widgets.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->objectName() == "fmExportProgress" && window->isVisible());
        if (stop) {
            EXPECT_EQ(ReadFile(file), "the old report");
            EXPECT_TRUE(launcher.Calls.isEmpty());
        } else {
            EXPECT_EQ(Listed(QString::fromUtf8(ReadFile(file))), Duplicates);
            EXPECT_EQ(launcher.Calls, QStringList{"open " + file});
        }
        // Written or stopped, the folder holds just the one report. Listing hidden files too rules
        // out a leftover temporary file.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"r.csv"});
    }
}

// Adds a file suffix as parameter to the window fixture, so one test body covers both workbook
// formats.
class ReportImport : public ReportWindow, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ReportImport, ASpreadsheetReportScansTheSameFilesAgain)
{
    ScanTheTree();
    const QString file = MakeTempFolder(QStringLiteral("report")) + "/report." + GetParam();
    SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return file; });
    {
        TRecordingLauncherScope launcher;
        ASSERT_EQ(Trigger("miProcessExportAllToExcel"), QString());
    }

    // Other folders in step 1; the report brings back its own.
    Form->SetCurrentStep(1);
    {
        // Clearing the list may ask first, and the first button agrees. The check of IncludePaths
        // further down proves that the old folder is really gone.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& d) { d.Button(1)->click(); }));
        QTest::mouseClick(Control<QToolButton>("imgClearList"), Qt::LeftButton);
    }
    const QString other = MakeTempFolder(QStringLiteral("other"));
    // The folder is added through the application's message channel instead of a dialog. After
    // this the tree's root is no longer among the include paths, so only the report can bring it
    // back.
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(other));
    ASSERT_EQ(Form->ScanSettings().IncludePaths, QStringList{other + "/"});
    // A file gone since the report was written is left out.
    ASSERT_TRUE(QFile::remove(Root + "/c/one-again.txt"));

    TFileDialogRequest asked;
    SetFileDialogPicker([&](const TFileDialogRequest& ARequest) -> std::optional<QString> {
        asked = ARequest;
        return file;
    });
    EXPECT_EQ(Trigger("miImportFromExcel"), QString());
    EXPECT_TRUE(asked.Filter.contains("*.xlsx") && asked.Filter.contains("*.xls"));
    WaitForTheScan();
    EXPECT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
    // Four of the five files remain. With c/one-again.txt deleted, one.txt still has its copy in
    // b, so both sets of duplicates survive the second scan.
    EXPECT_EQ(ResultNames(), (QStringList{"a/one.txt", "a/two.dat", "b/one-copy.txt", "b/two.dat"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, ReportImport, ::testing::Values("xlsx", "xls"));

// A workbook the import cannot read says why, as a damaged scan file does,
// and starts nothing.
TEST_F(ReportWindow, AWorkbookThatCannotBeReadSaysWhyAndStartsNothing)
{
    ScanTheTree();
    const QString folder = MakeTempFolder(QStringLiteral("foreign"));
    const QString report = folder + "/report.xlsx";
    SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return report; });
    {
        TRecordingLauncherScope launcher;
        ASSERT_EQ(Trigger("miProcessExportAllToExcel"), QString());
    }
    // The first cell reference of its sheet damaged, as the log once named it.
    const QString damaged = folder + "/damaged.xlsx";
    // The damage goes into a copy, which leaves the report as it was written.
    ASSERT_TRUE(QFile::copy(report, damaged));
    {
        int error = 0;
        zip_t* zip = zip_open(QFile::encodeName(damaged).constData(), 0, &error);
        ASSERT_NE(zip, nullptr);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat(zip, "xl/worksheets/sheet1.xml", 0, &stat), 0);
        // The size from zip_stat is that of the uncompressed part, which is also what zip_fread
        // delivers, so the buffer fits exactly and a short read fails the test.
        QByteArray sheet(static_cast<qsizetype>(stat.size), '\0');
        zip_file_t* part = zip_fopen(zip, "xl/worksheets/sheet1.xml", 0);
        ASSERT_NE(part, nullptr);
        ASSERT_EQ(zip_fread(part, sheet.data(), stat.size), static_cast<zip_int64_t>(stat.size));
        zip_fclose(part);
        // Were the reference not in the sheet, the replacement below would change nothing and the
        // import would succeed for the wrong reason.
        ASSERT_TRUE(sheet.contains(" r=\"A1\""));
        sheet.replace(" r=\"A1\"", " r=\"1A\"");
        // The last argument, 0, leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the byte array must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, sheet.constData(), static_cast<zip_uint64_t>(sheet.size()), 0);
        ASSERT_GE(zip_file_add(zip, "xl/worksheets/sheet1.xml", source, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    // The text file is written while this table is being built; WriteFile hands back its path.
    // Each reason is the middle sentence of the message expected below.
    const struct
    {
        QString File;
        QString Reason;
    } cases[] = {
        {WriteFile(folder + "/notes.xlsx", "just text"), "Not a workbook."},
        {damaged, "Damaged cell reference in xl/worksheets/sheet1.xml."},
    };
    Form->SetCurrentStep(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        SetFileDialogPicker([&](const TFileDialogRequest&) -> std::optional<QString> { return c.File; });
        EXPECT_EQ(Trigger("miImportFromExcel"), "Failed to import scan from the selected file. " + c.Reason
                                                     + " Please check that you have selected the correct file to "
                                                       "import data from.");
        // A scan that had merely been queued would start here, so the two checks that follow also
        // cover a delayed start.
        QApplication::processEvents();
        EXPECT_FALSE(ScanEngine().IsScanRunning());
        EXPECT_EQ(Form->CurrentStep(), 1);
    }
}

TEST(SaveDialogFilter, TheNameFollowsThePickedFilter)
{
    struct TCase
    {
        const char* Name;
        const char* Filter;
        const char* Expected;
    };
    // A known suffix gives way to the filter's, so r.xlsx becomes r.xls, and a missing one is
    // added. Case does not matter: r.XLS stays as typed. An unknown suffix such as .data is kept,
    // and "(*)" names no suffix, so nothing changes.
    const TCase cases[] = {
        {"/t/r.xlsx", "Excel worksheets (*.xls)", "/t/r.xls"},
        {"/t/r.xlsx", "Excel 2007+ worksheets (*.xlsx)", "/t/r.xlsx"},
        {"/t/r", "Excel worksheets (*.xls)", "/t/r.xls"},
        {"/t/r.XLS", "Excel worksheets (*.xls)", "/t/r.XLS"},
        {"/t/r.data", "Excel worksheets (*.xls)", "/t/r.data"},
        {"/t/r.xlsx", "All files (*)", "/t/r.xlsx"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FileNameForFilter(c.Name, c.Filter, "xlsx"), c.Expected) << c.Name << " " << c.Filter;
}

} // namespace
