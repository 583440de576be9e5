// Reports written as a stream: rows read from their source as they are
// written, progress and a stop that leaves no trace, XLSX rows continued on
// further sheets, and a full disk told with the file and the system's reason
// while the old report stays.

#include "qvlExportData.Sheets.h"
#include "qvlImportData.h"

#include "QtTestPrinters.h"
#include "TestEnvironment.h"
#include "TestMounts.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <zip.h>

#include <atomic>

namespace {

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

const char* const ReportFiles[] = {"r.txt", "r.csv", "r.html", "r.xlsx", "r.xls"};

TReportRow NumberedRow(int AIndex)
{
    return {AIndex + 1,
            AIndex / 3 + 1,
            {QStringLiteral("file %1.dat").arg(AIndex), QStringLiteral("/data/folder %1/").arg(AIndex / 10),
             QStringLiteral("%1 KB").arg(AIndex % 97)},
            QStringLiteral("file:///data/folder%20%1/file%20%2.dat").arg(AIndex / 10).arg(AIndex)};
}

TReportData Header(qint64 ACount)
{
    TReportData data;
    data.Columns = {atName, atPath, atSize};
    data.Captions = {"Name", "Path", "Size"};
    data.Summary.SearchDate = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
    data.Summary.ListedCount = ACount;
    data.Summary.OriginalsSize = "1 KB";
    data.Summary.DuplicatesSize = "2 KB";
    data.Summary.Folders = {"/data/a", "/data/b"};
    data.LocalFS = true;
    return data;
}

// A report whose rows are held.
TReportData HeldReport(int ACount)
{
    TReportData data = Header(ACount);
    for (int i = 0; i < ACount; ++i)
        data.Rows.push_back(NumberedRow(i));
    return data;
}

// Rows made when they are read, as the engine's are; counts the reads.
class TMadeRows final : public IReportRows
{
public:
    explicit TMadeRows(int ACount) : FCount(ACount) {}
    qint64 Count() const override { return FCount; }
    void Read(qint64 AIndex, TReportRow& ARow, bool AWithUrl) const override
    {
        ++Reads;
        UrlsAsked += AWithUrl ? 1 : 0;
        ARow = NumberedRow(static_cast<int>(AIndex));
        if (!AWithUrl)
            ARow.Url.clear();
    }
    mutable std::atomic<int> Reads{0};
    mutable std::atomic<int> UrlsAsked{0};

private:
    int FCount;
};

TReportData SourcedReport(const std::shared_ptr<TMadeRows>& ARows)
{
    TReportData data = Header(ARows->Count());
    data.Source = ARows;
    return data;
}

// A run that writes any XLSX workbook row by row, as a large one is.
TReportRun RowByRow(TReportRun ARun = {})
{
    ARun.XlsxRowByRowCells = 0;
    return ARun;
}

void Write(const QString& AFile, const TReportData& AData, const TReportRun& ARun = {})
{
    TExportDataFormat format{};
    ASSERT_TRUE(ReportFormatOfFile(AFile, format)) << AFile.toStdString();
    WriteReport(format, AFile, AData, ARun);
}

QStringList Entries(const QString& AFolder)
{
    return QDir(AFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

qsizetype OpenDescriptors()
{
    return Entries(QStringLiteral("/proc/self/fd")).size();
}

// The text cells of every sheet, as the import reads them.
QStringList CellTexts(const QString& AFile)
{
    QStringList texts;
    for (const TImportSheet& sheet : ReadWorkbook(AFile))
        for (const TImportCell& cell : sheet.Cells)
            texts << QStringLiteral("%1:%2:%3").arg(cell.Row).arg(cell.Col).arg(sheet.Text(cell));
    return texts;
}

// The part APart of the package AFile, unpacked; empty when there is none.
QByteArray ZipPart(const QString& AFile, const char* APart)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(AFile).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return {};
    QByteArray bytes;
    zip_stat_t stat;
    if (zip_stat(zip, APart, 0, &stat) == 0)
        if (zip_file_t* part = zip_fopen(zip, APart, 0)) {
            bytes.resize(static_cast<qsizetype>(stat.size));
            if (zip_fread(part, bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
                bytes.clear();
            zip_fclose(part);
        }
    zip_close(zip);
    return bytes;
}

TEST(StreamedReports, RowsFromASourceGiveTheBytesOfHeldRows)
{
    const QString folder = MakeTempFolder();
    for (const char* name : ReportFiles) {
        SCOPED_TRACE(name);
        const auto rows = std::make_shared<TMadeRows>(300);
        const QString held = folder + "/held-" + name;
        const QString sourced = folder + "/sourced-" + name;
        Write(held, HeldReport(300));
        Write(sourced, SourcedReport(rows));
        // The date inside a workbook's package is the time it was saved.
        if (QFileInfo(held).suffix() == "xlsx")
            EXPECT_EQ(CellTexts(sourced), CellTexts(held));
        else
            EXPECT_EQ(ReadFile(sourced), ReadFile(held));
        // The text report reads the rows twice, first for its widths; only
        // the HTML links ask for the rows' addresses.
        const QString suffix = QFileInfo(held).suffix();
        EXPECT_EQ(rows->Reads, suffix == "txt" ? 600 : 300);
        EXPECT_EQ(rows->UrlsAsked, suffix == "html" ? 300 : 0);
    }
}

TEST(StreamedReports, ProgressCountsEachPassToTheEnd)
{
    const QString folder = MakeTempFolder();
    for (const char* name : ReportFiles) {
        SCOPED_TRACE(name);
        const bool text = QByteArray(name).endsWith(".txt");
        qint64 lastDone = -1, lastTotal = -1, previous = -1;
        bool ordered = true;
        TReportRun run;
        run.Progress = [&](qint64 ADone, qint64 ATotal) {
            ordered = ordered && ADone >= previous && ADone <= ATotal;
            previous = lastDone = ADone;
            lastTotal = ATotal;
        };
        Write(folder + "/" + name, HeldReport(10000), run);
        EXPECT_TRUE(ordered);
        EXPECT_EQ(lastTotal, text ? 20000 : 10000);
        EXPECT_EQ(lastDone, lastTotal);
    }
}

TEST(StreamedReports, AStopKeepsTheOldFileAndLeavesNothingBehind)
{
    for (const bool rowByRow : {false, true})
        for (const char* name : ReportFiles) {
            SCOPED_TRACE(std::string(name) + (rowByRow ? " row by row" : ""));
            const QString folder = MakeTempFolder();
            const QString file = WriteFile(folder + "/" + name, "the old report");
            const qsizetype descriptors = OpenDescriptors();
            int asked = 0;
            TReportRun run;
            // Stopped after the first rows are written.
            run.Stopped = [&asked] { return ++asked > 3; };
            EXPECT_THROW(Write(file, HeldReport(2000), rowByRow ? RowByRow(run) : run), EExportStopped);
            EXPECT_GT(asked, 3);
            EXPECT_EQ(ReadFile(file), "the old report");
            EXPECT_EQ(Entries(folder), QStringList{name});
            // The spreadsheet writers' scratch files are closed too.
            EXPECT_EQ(OpenDescriptors(), descriptors);
        }
}

TEST(XlsxSheets, RowsBeyondASheetContinueOnTheNextOnes)
{
    // With two folders the column header is on row 13: a first sheet of 20
    // rows takes 7 items, each further sheet 19.
    struct TCase
    {
        int Items;
        int Sheets;
    };
    const TCase cases[] = {{0, 1}, {7, 1}, {8, 2}, {26, 2}, {27, 3}, {60, 4}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Items);
        EXPECT_EQ(XlsxSheetCount(c.Items, 12, 20), c.Sheets);
        const QString file = MakeTempFolder() + "/r.xlsx";
        TReportRun run = RowByRow();
        run.XlsxSheetRows = 20;
        ExportToXlsx(file, HeldReport(c.Items), run);

        const TImportWorkbook book = ReadWorkbook(file);
        ASSERT_EQ(book.size(), static_cast<std::size_t>(c.Sheets));
        EXPECT_EQ(book[0].Cell(0, 0), "List of duplicate files");
        // Every item once, in order, each sheet within its rows, the column
        // header at the top of each further sheet.
        QStringList numbers, names;
        for (std::size_t s = 0; s < book.size(); ++s) {
            const int header = s == 0 ? 12 : 0;
            EXPECT_EQ(book[s].Cell(header, 0), "#") << s;
            EXPECT_EQ(book[s].Cell(header, 1), "Name") << s;
            EXPECT_LT(book[s].LastRow(), 20) << s;
            for (int row = header + 1; row <= book[s].LastRow(); ++row) {
                numbers << book[s].Cell(row, 0);
                names << book[s].Cell(row, 1);
            }
        }
        QStringList expected;
        for (int i = 0; i < c.Items; ++i)
            expected << QString::number(i + 1);
        EXPECT_EQ(numbers, expected);
        EXPECT_EQ(names.value(c.Items - 1), c.Items > 0 ? QStringLiteral("file %1.dat").arg(c.Items - 1) : QString());
    }
}

// The legacy count of sheets reckons without the searched folders above the
// first sheet's items (65,534 rows a sheet, lowered here to 30): the items
// they push on go on further sheets, and folders a sheet cannot hold fail
// the report with why.
TEST(XlsSheets, ManySearchedFoldersPushItemsOnToFurtherSheetsOrFailTheReport)
{
    const struct
    {
        int Folders;
        int Items;
        bool Fails;
    } cases[] = {{2, 40, false}, {15, 70, false}, {18, 5, false}, {19, 5, true}, {40, 5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Folders) + " folders, " + std::to_string(c.Items) + " items");
        TReportData data = HeldReport(c.Items);
        data.Summary.Folders.clear();
        for (int f = 0; f < c.Folders; ++f)
            data.Summary.Folders << QStringLiteral("/data/searched %1").arg(f);
        const QString file = MakeTempFolder() + "/r.xls";
        WriteFile(file, "the old report");
        TReportRun run;
        run.XlsSheetRows = 30;
        if (c.Fails) {
            try {
                Write(file, data, run);
                ADD_FAILURE() << "written without some of its folders";
            } catch (const EExportError& e) {
                EXPECT_EQ(QString::fromStdString(e.what()),
                          QStringLiteral("The report lists %1 searched folders; one sheet of this format holds at "
                                         "most 18. Save it as XLSX.")
                              .arg(c.Folders));
            }
            EXPECT_EQ(ReadFile(file), "the old report");
            continue;
        }
        Write(file, data, run);
        const TImportWorkbook book = ReadWorkbook(file);
        QStringList folders, numbers;
        for (int f = 0; f < c.Folders; ++f)
            folders << book[0].Cell(7 + f, 1);
        EXPECT_EQ(folders, data.Summary.Folders);
        for (std::size_t sheet = 0; sheet < book.size(); ++sheet) {
            const int header = sheet == 0 ? 10 + c.Folders : 0;
            EXPECT_EQ(book[sheet].Cell(header, 0), "#") << sheet;
            EXPECT_LT(book[sheet].LastRow(), 30) << sheet;
            for (int row = header + 1; row <= book[sheet].LastRow(); ++row)
                numbers << book[sheet].Cell(row, 0);
        }
        QStringList expected;
        for (int i = 1; i <= c.Items; ++i)
            expected << QString::number(i);
        EXPECT_EQ(numbers, expected);
    }
}

TEST(XlsxSheets, AreNamedAndImportedLikeTheLegacySheets)
{
    const QString folder = MakeTempFolder();
    TReportData data = Header(30);
    data.Summary.Folders = {folder};
    for (int i = 0; i < 30; ++i) {
        const QString name = QStringLiteral("file %1.dat").arg(i);
        WriteFile(folder + "/" + name, "x");
        data.Rows.push_back({i + 1, i / 3 + 1, {name, folder + "/", "1 B"}, {}});
    }
    const QString file = folder + "/r.xlsx";
    TReportRun run = RowByRow();
    run.XlsxSheetRows = 20;
    ExportToXlsx(file, data, run);
    const QByteArray workbook = ZipPart(file, "xl/workbook.xml");
    for (const char* sheet : {"Duplicates 1", "Duplicates 2", "Duplicates 3"})
        EXPECT_TRUE(workbook.contains(QByteArray("name=\"") + sheet + "\"")) << sheet;
    // The import takes the items of every sheet.
    QStringList folders;
    TPathList files;
    TImportContext context;
    context.FolderExists = [](const QString& AFolder) { return QFileInfo(AFolder).isDir(); };
    ImportFromXlsx(file, folders, files, context);
    EXPECT_EQ(folders, QStringList{folder});
    ASSERT_EQ(files.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(files.Path(i), folder + QStringLiteral("/file %1.dat").arg(i));
}

TEST(XlsxSheets, ASmallWorkbookSharesItsTextsALargeOneGoesRowByRow)
{
    const QString folder = MakeTempFolder();
    const QString shared = folder + "/shared.xlsx";
    const QString rowByRow = folder + "/row-by-row.xlsx";
    ExportToXlsx(shared, HeldReport(300));
    ExportToXlsx(rowByRow, HeldReport(300), RowByRow());
    EXPECT_TRUE(ZipPart(shared, "xl/sharedStrings.xml").contains("file 299.dat"));
    EXPECT_TRUE(ZipPart(rowByRow, "xl/sharedStrings.xml").isEmpty());
    EXPECT_TRUE(ZipPart(rowByRow, "xl/worksheets/sheet1.xml").contains("<t>file 299.dat</t>"));
    // The same cells with the same formats and column widths.
    EXPECT_EQ(CellTexts(rowByRow), CellTexts(shared));
    EXPECT_EQ(ZipPart(rowByRow, "xl/styles.xml"), ZipPart(shared, "xl/styles.xml"));
    const auto head = [](const QByteArray& ASheet) { return ASheet.left(ASheet.indexOf("<sheetData")); };
    EXPECT_EQ(head(ZipPart(rowByRow, "xl/worksheets/sheet1.xml")), head(ZipPart(shared, "xl/worksheets/sheet1.xml")));
}

// Free space of a small disk when a report is written: the text formats and
// the legacy workbook meet the full disk in their own writes, an XLSX
// workbook in the library's package or, row by row, in the scratch file of
// its rows or, with room for that, in the copy of them the library makes
// before it packs them.
TEST(FullDisk, TheReportNamesTheFileAndTheReasonAndTheOldOneStays)
{
    const QString root = MakeTempFolder();
    // The rows of the XLSX sheet take this much uncompressed.
    const QString probe = root + "/probe.xlsx";
    Write(probe, HeldReport(3000), RowByRow());
    const qint64 sheetBytes = ZipPart(probe, "xl/worksheets/sheet1.xml").size();
    ASSERT_GT(sheetBytes, 0);
    struct TCase
    {
        const char* Name;
        qint64 Free;
        bool RowByRow;
    };
    const TCase cases[] = {{"r.txt", 64 << 10, false},  {"r.csv", 64 << 10, false},
                           {"r.html", 64 << 10, false}, {"r.xls", 64 << 10, false},
                           {"r.xlsx", 64 << 10, false}, {"r.xlsx", 64 << 10, true},
                           {"r.xlsx", sheetBytes * 3 / 2, true}};
    int disk = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " with " + std::to_string(c.Free) + " bytes free"
                     + (c.RowByRow ? ", row by row" : ""));
        const QString folder = root + "/disk" + QString::number(++disk);
        // The old report takes one page of the disk.
        const korvane::test::TTestMount small("tmpfs", folder, "tmpfs", 0,
                                              QStringLiteral("size=%1").arg(c.Free + 4096));
        if (!small.Active())
            GTEST_SKIP() << "cannot mount a small disk: " << small.Refusal();
        const QString file = WriteFile(folder + "/" + c.Name, "the old report");
        try {
            Write(file, HeldReport(3000), c.RowByRow ? RowByRow() : TReportRun());
            ADD_FAILURE() << "written to a full disk";
        } catch (const EExportError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), "Cannot write \"" + file + "\": No space left on device");
        }
        EXPECT_EQ(ReadFile(file), "the old report");
        EXPECT_EQ(Entries(folder), QStringList{c.Name});
    }
}

} // namespace
