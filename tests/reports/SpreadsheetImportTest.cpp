// Spreadsheet reports read back: the searched folders and the items they
// list, from XLSX and XLS alike, and the refusal of damaged or foreign files.

#include "qvlExportData.Biff8.h"
#include "qvlExportData.h"
#include "qvlImportData.h"

#include "Common.MainThread.h"

#include "QtTestPrinters.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <atomic>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

namespace {

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

struct TImportFixture
{
    QString Root = QDir::cleanPath(MakeTempFolder());
    QString A = Root + "/a";
    QString B = Root + "/a/b";
    QString C = Root + "/c";

    TImportFixture()
    {
        WriteFile(A + "/x.txt", "x");
        WriteFile(A + "/y.txt", "x");
        WriteFile(B + "/z.txt", "x");
        WriteFile(C + "/w.txt", "x");
    }

    TReportData Report(QStringList AFolders) const
    {
        TReportData data;
        data.Columns = {atName, atPath, atSize};
        data.Captions = {"Name", "Path", "Size"};
        data.Summary.SearchDate = QDateTime::currentDateTime();
        data.Summary.Folders = std::move(AFolders);
        auto add = [&](const QString& AName, const QString& AFolder) {
            data.Rows.push_back({static_cast<int>(data.Rows.size()) + 1, 1, {AName, AFolder + "/", "1 B"}, {}});
        };
        add("x.txt", A);
        add("y.txt", A);
        add("z.txt", B);
        add("w.txt", C);
        add("gone.txt", A);          // no longer there
        add("x.txt", A + "/../a");   // not a clean path
        add("bad\u0007.txt", A);     // a control character
        data.Summary.ListedCount = static_cast<qint64>(data.Rows.size());
        return data;
    }

    static TImportContext Context()
    {
        TImportContext context;
        context.FolderExists = [](const QString& AFolder) { return QFileInfo(AFolder).isDir(); };
        context.LocalFS = true;
        return context;
    }
};

class SpreadsheetImport : public ::testing::TestWithParam<const char*>
{
};

// A report of the files ANames in each folder of AFolders, which are
// written; APaths gets their paths in row order.
TReportData FilesReport(const QStringList& AFolders, const QStringList& ANames, QStringList& APaths)
{
    TReportData data;
    data.Columns = {atName, atPath};
    data.Captions = {"Name", "Path"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    data.Summary.Folders = AFolders;
    for (const QString& folder : AFolders)
        for (const QString& name : ANames) {
            WriteFile(folder + "/" + name, "x");
            data.Rows.push_back({static_cast<int>(data.Rows.size()) + 1, 1, {name, folder + "/"}, {}});
            APaths << folder + "/" + name;
        }
    data.Summary.ListedCount = static_cast<qint64>(data.Rows.size());
    return data;
}

TEST_P(SpreadsheetImport, RestoresFoldersAndItems)
{
    const TImportFixture fixture;
    const QString file = fixture.Root + "/report." + GetParam();
    ExportToXlsx(file, fixture.Report({fixture.A, fixture.C + "/"}));

    TScanImportData data;
    ImportData(sfEXCEL, file, data, TImportFixture::Context());
    // b lies inside a: folded into it.
    EXPECT_EQ(data.IncludePaths, QStringList({fixture.A, fixture.C}));
    EXPECT_EQ(data.Files.Lines(), QStringList({fixture.A + "/x.txt", fixture.A + "/y.txt", fixture.B + "/z.txt",
                                               fixture.C + "/w.txt"}));
}

// A scanner other than the local file system takes no file check: the
// column header above the items of each sheet must not come back as an item.
TEST_P(SpreadsheetImport, TheColumnHeadersOfEverySheetAreNoItemsOfARemoteScan)
{
    const QString file = QDir::cleanPath(MakeTempFolder()) + "/report." + GetParam();
    TReportData data;
    data.Columns = {atName, atPath};
    data.Captions = {"Name", "Path"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    data.Summary.Folders = {"/Drive/Photos"};
    QStringList expected;
    for (int i = 1; i <= 30; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        data.Rows.push_back({i, (i + 1) / 2, {name, "/Drive/Photos/"}, {}});
        expected << "/Drive/Photos/" + name;
    }
    data.Summary.ListedCount = static_cast<qint64>(data.Rows.size());
    TReportRun run;
    run.XlsxSheetRows = 14;  // three sheets of XLSX, each with its header row
    ExportToXlsx(file, data, run);

    TImportContext context;
    context.FolderExists = [](const QString& AFolder) { return AFolder == "/Drive/Photos"; };
    context.LocalFS = false;
    TScanImportData imported;
    ImportData(sfEXCEL, file, imported, context);
    EXPECT_EQ(imported.IncludePaths, QStringList{"/Drive/Photos"});
    EXPECT_EQ(imported.Files.Lines(), expected);
}

// Every row's folder and file are checked on a worker, as the workbook is
// read: a million rows would hold the window still for seconds.
TEST_P(SpreadsheetImport, TheRowsAreCheckedOffTheMainThread)
{
    ASSERT_TRUE(IsMainThread());
    const TImportFixture fixture;
    const QString file = fixture.Root + "/report." + GetParam();
    ExportToXlsx(file, fixture.Report({fixture.A}));
    TImportContext context = TImportFixture::Context();
    std::atomic<int> onMain{0};
    std::atomic<int> asked{0};
    context.FolderExists = [&](const QString& AFolder) {
        ++asked;
        onMain += IsMainThread() ? 1 : 0;
        return QFileInfo(AFolder).isDir();
    };
    TScanImportData data;
    ImportData(sfEXCEL, file, data, context);
    EXPECT_EQ(data.Files.size(), 4);
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(onMain.load(), 0);
}

TEST_P(SpreadsheetImport, FoldersThatAreGoneGiveNoHeaderFolders)
{
    const TImportFixture fixture;
    const QString file = fixture.Root + "/report." + GetParam();
    ExportToXlsx(file, fixture.Report({fixture.Root + "/gone", fixture.A}));
    TScanImportData data;
    ImportData(sfEXCEL, file, data, TImportFixture::Context());
    // The pass over the header ends at the first folder that is gone; the
    // item rows still bring their folders.
    EXPECT_EQ(data.IncludePaths, QStringList({fixture.A, fixture.C}));
    EXPECT_EQ(data.Files.size(), 4);
}

TEST_P(SpreadsheetImport, FoldersDifferingInCaseStayApartAndOnlyTrueSubfoldersFold)
{
    const QString root = QDir::cleanPath(MakeTempFolder());
    // Two folders a case-blind list would merge, and a name that sorts
    // between a folder and its subfolder.
    const QStringList folders{root + "/Photos", root + "/photos", root + "/a", root + "/a-x", root + "/a/b"};
    QStringList expectedFiles;
    const QString file = root + "/report." + GetParam();
    ExportToXlsx(file, FilesReport(folders, {"f.jpg"}, expectedFiles));

    TScanImportData imported;
    ImportData(sfEXCEL, file, imported, TImportFixture::Context());
    EXPECT_EQ(imported.IncludePaths, QStringList({root + "/Photos", root + "/a", root + "/a-x", root + "/photos"}));
    EXPECT_EQ(imported.Files.Lines(), expectedFiles);
}

TEST_P(SpreadsheetImport, EveryNameTheWalkTakesComesBack)
{
    const QString root = QDir::cleanPath(MakeTempFolder());
    // DEL, C1 controls and the Unicode separators, in folders and files.
    const QStringList folders{root + QString::fromUtf16(u"/d\u007Fel"), root + QString::fromUtf16(u"/l\u2028s")};
    const QStringList names{QString::fromUtf16(u"n\u0085el.txt"), QString::fromUtf16(u"p\u2029s\u009F.txt")};
    QStringList expected;
    const QString file = root + "/report." + GetParam();
    ExportToXlsx(file, FilesReport(folders, names, expected));

    TScanImportData imported;
    ImportData(sfEXCEL, file, imported, TImportFixture::Context());
    EXPECT_EQ(imported.IncludePaths, folders);
    EXPECT_EQ(imported.Files.Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, SpreadsheetImport, ::testing::Values("xlsx", "xls"));

TEST(SpreadsheetImportFailures, ForeignOrDamagedFilesGiveNothing)
{
    const TImportFixture fixture;
    const QString good = fixture.Root + "/good.xlsx";
    ExportToXlsx(good, fixture.Report({fixture.A}));
    const QByteArray bytes = ReadFile(good);
    const QString xls = fixture.Root + "/good.xls";
    ExportToXlsx(xls, fixture.Report({fixture.A}));

    const std::vector<std::pair<QString, QByteArray>> files{
        {"text.xlsx", "not a workbook"},
        {"truncated.xlsx", bytes.left(bytes.size() / 2)},
        {"truncated.xls", ReadFile(xls).left(1024)},
        {"empty.xls", QByteArray()},
    };
    for (const auto& [name, content] : files) {
        const QString file = WriteFile(fixture.Root + "/" + name, content);
        QStringList folders{"stale"};
        TPathList items = TPathList::FromPaths({"/stale"});
        try {
            ImportFromXlsx(file, folders, items, TImportFixture::Context());
            ADD_FAILURE() << "no error for " << name.toStdString();
        } catch (const EImportError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), "File " + file + " has invalid structure");
        }
        TScanImportData data{{"stale"}, TPathList::FromPaths({"/stale"})};
        ImportData(sfEXCEL, file, data, TImportFixture::Context());
        EXPECT_TRUE(data.IncludePaths.isEmpty() && data.Files.isEmpty()) << name.toStdString();
    }
}

TEST(SpreadsheetImportFailures, PartsAreReadWithACap)
{
    const TImportFixture fixture;
    const QString file = fixture.Root + "/r.xlsx";
    ExportToXlsx(file, fixture.Report({fixture.A}));
    EXPECT_NO_THROW(ReadWorkbook(file));
    EXPECT_THROW(ReadWorkbook(file, {.MaxBytes = 512}), EImportError);
}

TEST(SpreadsheetImportFailures, ScanFilesGoThroughTheGivenLoader)
{
    TImportContext context;
    context.LoadScanFile = [](const QString& AFile) {
        if (AFile == "bad")
            throw std::runtime_error("damaged");
        return TPathList::FromLines({"+/a/b"});
    };
    TScanImportData data;
    ImportData(sfINTERNAL, "good", data, context);
    EXPECT_EQ(data.Files.Lines(), QStringList({"+/a/b"}));
    ImportData(sfINTERNAL, "bad", data, context);
    EXPECT_TRUE(data.Files.isEmpty());
}

// A report of AFolders' rows: names in column B, folders in C and a long
// size text in D.
TReportData WideReport(int ARows)
{
    TReportData data;
    data.Columns = {atName, atPath, atSize};
    data.Captions = {"Name", "Path", "Size"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    for (int i = 0; i < ARows; ++i)
        data.Rows.push_back({i + 1, 1, {QStringLiteral("n%1").arg(i), "/d/", QString(1000, QChar(u'a' + i % 26))}, {}});
    data.Summary.ListedCount = ARows;
    return data;
}

TEST(SpreadsheetImportLimits, OnlyTheKeptColumnsCount)
{
    const QString file = MakeTempFolder() + "/wide.xlsx";
    ExportToXlsx(file, WideReport(100));
    // Column D holds 26 texts of 1,000 characters; B and C far less.
    const TWorkbookLimits namesOnly{.MaxHeldBytes = 20000, .Columns = {1, 2}};
    const TImportWorkbook book = ReadWorkbook(file, namesOnly);
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].Cell(11, 1), "n0");
    EXPECT_EQ(book[0].Cell(11, 3), QString());
    EXPECT_THROW(ReadWorkbook(file, {.MaxHeldBytes = 20000, .Columns = {}}), EImportError);
}

// Cells, their texts (a shared string once, however many cells use it) and
// what the reader holds for a while are counted together, to the byte of
// the bound; a legacy workbook counts what FreeXL holds of it too.
TEST(SpreadsheetImportLimits, WhatTheReaderHoldsIsCountedToItsBound)
{
    for (const char* suffix : {"xlsx", "xls"}) {
        SCOPED_TRACE(suffix);
        const QString file = MakeTempFolder() + "/r." + suffix;
        ExportToXlsx(file, WideReport(10));
        TImportBudget budget(qint64(1) << 30);
        const TImportWorkbook book = ReadWorkbook(file, {.Columns = {1, 3}}, budget);
        ASSERT_EQ(book.size(), suffix == QLatin1String("xlsx") ? 1u : 2u);
        EXPECT_EQ(book[0].Cell(11, 3), QString(1000, u'a'));
        const qint64 peak = budget.Peak();
        ASSERT_GT(peak, 10 * 1000);
        EXPECT_NO_THROW(ReadWorkbook(file, {.MaxHeldBytes = peak, .Columns = {1, 3}}));
        const auto refusal = [&](qint64 ABound) {
            try {
                ReadWorkbook(file, {.MaxHeldBytes = ABound, .Columns = {1, 3}});
            } catch (const EImportError& e) {
                return QString::fromStdString(e.what());
            }
            return QString();
        };
        EXPECT_TRUE(refusal(peak - 1).startsWith("The workbook holds more than the import can keep in memory ("))
            << refusal(peak - 1).toStdString();
        // What FreeXL would hold is refused before it opens the file.
        if (suffix == QLatin1String("xls")) {
            EXPECT_TRUE(refusal(3 * QFileInfo(file).size()).startsWith("The workbook is too large to import as a "
                                                                        "legacy workbook (it would take "))
                << refusal(3 * QFileInfo(file).size()).toStdString();
        }
    }
}

// The import holds the workbook's cells and texts and, at the same time,
// the item list it makes of them: one bound for all. The workbook that fits
// alone is refused once its files exist and fill the list, with the reason.
TEST(SpreadsheetImportLimits, TheItemListCountsWithTheWorkbookItCameFrom)
{
    const QString root = MakeTempFolder();
    QStringList folders;
    for (int i = 0; i < 300; ++i)
        folders << root + QStringLiteral("/folder %1").arg(i);
    QStringList paths;
    TReportData data = FilesReport(folders, {"file.txt"}, paths);
    data.Summary.Folders = {root};
    const QString file = root + "/report.xlsx";
    ExportToXlsx(file, data);
    TImportBudget reading(qint64(1) << 30);
    ReadWorkbook(file, {.Columns = {1, 2}}, reading);
    const TWorkbookLimits justTheWorkbook{.MaxHeldBytes = reading.Peak(), .Columns = {}};

    QStringList include;
    TPathList files;
    try {
        ImportFromXlsx(file, include, files, TImportFixture::Context(), justTheWorkbook);
        ADD_FAILURE() << "no error";
    } catch (const EImportError& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).startsWith("The workbook holds more than the import can keep in "
                                                                "memory (")) << e.what();
    }
    ImportFromXlsx(file, include, files, TImportFixture::Context(), {.MaxHeldBytes = 2 * reading.Peak(), .Columns = {}});
    EXPECT_EQ(files.Lines(), paths);
    EXPECT_EQ(include, QStringList{root});

    // Gone, the files make no list, and the workbook alone fits.
    for (const QString& path : paths)
        ASSERT_TRUE(QFile::remove(path));
    ImportFromXlsx(file, include, files, TImportFixture::Context(), justTheWorkbook);
    EXPECT_TRUE(files.isEmpty());
}

TEST(SpreadsheetImportLimits, APackageIsBoundByWhatItUnpacksTo)
{
    // A valid report whose sheet part unpacks to 8 MiB from a few KB.
    const QString file = MakeTempFolder() + "/bomb.xlsx";
    ExportToXlsx(file, WideReport(3));
    const QByteArray sheet = "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/"
                             "spreadsheetml/2006/main\"><sheetData>"
                             + QByteArray(8 << 20, ' ') + "</sheetData></worksheet>";
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(file).constData(), 0, &error);
    ASSERT_NE(zip, nullptr);
    zip_source_t* source = zip_source_buffer(zip, sheet.constData(), static_cast<zip_uint64_t>(sheet.size()), 0);
    ASSERT_GE(zip_file_add(zip, "xl/worksheets/sheet1.xml", source, ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(zip), 0);
    ASSERT_LT(QFileInfo(file).size(), 100000);

    EXPECT_EQ(ReadWorkbook(file).size(), 1u);
    try {
        ReadWorkbook(file, {.MaxBytes = 4 << 20});
        ADD_FAILURE() << "no error";
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "The workbook's parts hold more than a workbook can");
    }
}

TEST(SpreadsheetImportLimits, ALegacySheetClaimingMillionsOfCellsIsRefusedBeforeItIsRead)
{
    const QString file = MakeTempFolder() + "/claims.xls";
    ExportToXlsx(file, WideReport(3));
    // Each sheet's DIMENSIONS record claims 65,536 rows of 256 columns: FreeXL
    // would take 256 MB a sheet before reading a cell.
    QByteArray bytes = ReadFile(file);
    const QByteArray record("\x00\x02\x0E\x00", 4);
    int patched = 0;
    for (qsizetype at = bytes.indexOf(record); at >= 0; at = bytes.indexOf(record, at + 1), ++patched) {
        qToLittleEndian<quint32>(65536, bytes.data() + at + 8);
        qToLittleEndian<quint16>(256, bytes.data() + at + 14);
    }
    ASSERT_EQ(patched, 2);
    WriteFile(file, bytes);
    try {
        ReadWorkbook(file);
        ADD_FAILURE() << "no error";
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "The workbook's sheets claim more cells than a workbook can hold");
    }
    EXPECT_THROW(ReadWorkbook(file, {.MaxLegacySize = 4096}), EImportError);
}

TEST(SpreadsheetImportLimits, ClaimsBeyondWhatACountHoldsAreRefusedToo)
{
    // 40,000 DIMENSIONS records of 2^32 - 1 rows of 65,535 columns each:
    // some 1.1 * 10^19 cells claimed in all, more than a 64-bit count holds.
    QByteArray stream;
    QByteArray record("\x00\x02\x0E\x00", 4);
    record.append(14, '\0');
    qToLittleEndian<quint32>(0xFFFFFFFFu, record.data() + 8);
    qToLittleEndian<quint16>(0xFFFF, record.data() + 14);
    for (int i = 0; i < 40000; ++i)
        stream += record;
    const QString file = MakeTempFolder() + "/claims.xls";
    WriteFile(file, CompoundFile(QStringLiteral("Workbook"), stream));
    try {
        ReadWorkbook(file);
        ADD_FAILURE() << "no error";
    } catch (const EImportError& e) {
        EXPECT_STREQ(e.what(), "The workbook's sheets claim more cells than a workbook can hold");
    }
}

TEST(SpreadsheetImportLimits, AFifoOrADeviceInPlaceOfTheWorkbookIsRefusedAtOnce)
{
    const QString folder = MakeTempFolder();
    const QString fifo = folder + "/fifo.xlsx";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = folder + "/zero.xls";
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    for (const QString& file : {fifo, zero}) {
        TScanImportData data{{"stale"}, TPathList::FromPaths({"/stale"})};
        ImportData(sfEXCEL, file, data, TImportFixture::Context());
        EXPECT_TRUE(data.IncludePaths.isEmpty() && data.Files.isEmpty()) << file.toStdString();
        EXPECT_THROW(ReadWorkbook(file), EImportError) << file.toStdString();
    }
}

} // namespace
