// The report writers' bytes: text columns, CSV quoting, HTML escaping and
// row colours, and the legacy workbook's sheet split read back through FreeXL.

#include "Common.CodeUtils.h"
#include "qvlExportData.Sheets.h"
#include "qvlImportData.h"

#include "QtTestPrinters.h"
#include "TestEnvironment.h"

#include <QStringDecoder>

#include <sys/stat.h>

#include <freexl.h>

#include <gtest/gtest.h>

namespace {

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;

// Runs each report writer on small made-up reports and compares the output with exact bytes,
// cells, file modes and folder contents. Row and Report build the input, with ManyRows for large
// workbooks; the result is either decoded from the returned bytes or written to a temporary folder
// and read back. Text and HTML are decoded from UTF-16 after their mark is cut off, and workbooks
// come back through ReadWorkbook. Expected line and row positions rest on the two folders that
// Report puts into the summary, so changing its defaults shifts them. The last tests write real
// files and look at permissions, symbolic links and leftovers.
TReportRow Row(int AGroup, QStringList ACells, QString AUrl = {})
{
    // The counter runs on for the whole process, so a row's number is not its place in the report
    // it ends up in.
    static int number = 0;
    return {++number, AGroup, std::move(ACells), std::move(AUrl)};
}

// A report over the name, path and modified columns.
TReportData Report(std::vector<TReportRow> ARows, qint64 AListed = -1)
{
    // A negative AListed means "as many as there are rows". A test can pass a larger count to see
    // the layout of a long list without building it.
    TReportData data;
    data.Columns = {atName, atPath, atModified};
    data.Captions = {"Name", "Path", "Modified"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    // The size has to be read before ARows is moved into the data below.
    data.Summary.ListedCount = AListed < 0 ? static_cast<qint64>(ARows.size()) : AListed;
    data.Summary.OriginalsSize = "1 KB";
    data.Summary.DuplicatesSize = "2 KB";
    data.Summary.Folders = {"/data/a", "/data/b"};
    data.Rows = std::move(ARows);
    data.LocalFS = true;
    return data;
}

QStringList TextLines(const QByteArray& ABytes)
{
    // Skips the two bytes of the mark and drops the final line feed, so that the split gives no
    // empty last line.
    QStringDecoder decode(QStringDecoder::Utf16LE);
    QString text = decode(ABytes.mid(2));
    if (text.endsWith('\n'))
        text.chop(1);
    return text.split('\n');
}

TEST(TextReport, IsUtf16WithMarkAndLineFeeds)
{
    const QByteArray bytes = TextReport(Report({Row(1, {"a.txt", "/d/", "x"})}));
    ASSERT_GE(bytes.size(), 4);
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
    // The explicit length of 2 is needed: the literal holds a NUL byte, at which a plain C string
    // would end.
    EXPECT_TRUE(bytes.endsWith(QByteArray("\x0A\x00", 2)));
    EXPECT_FALSE(bytes.contains(QByteArray("\x0D\x00", 2)));
    const QStringList lines = TextLines(bytes);
    EXPECT_EQ(lines[0], "List of duplicate files");
    EXPECT_EQ(lines[2], "Number of originals and duplicates 1");
    // Labels fill 35 characters: the 28 of this one take 7 blanks, and each folder stands on its
    // own line below, indented by the same 35.
    EXPECT_EQ(lines[5], "Search duplicates in folders       ");
    EXPECT_EQ(lines[6], QString(35, ' ') + "/data/a");
    EXPECT_EQ(lines[8], "This list includes");
}

TEST(TextReport, ColumnsWidenByTheRule)
{
    // Lengths 5, 7, 10: 8 after the 5, still 8 at the 7, 13 at the 10; the
    // caption "Modified" needs only 11.
    std::vector<TReportRow> rows{Row(1, {"n", "p", "aaaaa"}), Row(1, {"n", "p", "bbbbbbb"}),
                                 Row(2, {"n", "p", "cccccccccc"})};
    const QStringList lines = TextLines(TextReport(Report(rows, 9)));
    const QString header = lines[9];
    // "#" padded to 4 (9 items), "Name" to 7, "Path" to 7, "Modified" to 13.
    EXPECT_EQ(header, "#   Name   Path   Modified     ");
    EXPECT_EQ(lines[10], "1   n      p      aaaaa        ");
    EXPECT_EQ(lines[12], "3   n      p      cccccccccc   ");
}

TEST(TextReport, NumberColumnFollowsTheListedCount)
{
    // The width is the digits of the listed count plus 3: 9 gives 4, 10 gives 5, 100 gives 6. The
    // report has a single row each time, so the width cannot come from the rows.
    for (const auto& [listed, width] : std::vector<std::pair<int, int>>{{9, 4}, {10, 5}, {100, 6}}) {
        const QStringList lines = TextLines(TextReport(Report({Row(1, {"n", "p", "m"})}, listed)));
        EXPECT_EQ(lines[9].indexOf("Name"), width) << listed;
    }
}

TEST(CsvReport, QuotesEveryFieldAndDefusesFormulas)
{
    struct TCase
    {
        QString Cell;
        QString Field;
    };
    // Quotes inside a cell are doubled. A cell that starts with =, +, -, @, a tab or a carriage
    // return gets an apostrophe inside the quotes, so that a spreadsheet takes it as text.
    const std::vector<TCase> cases{
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a,b", "\"a,b\""},
        {"=1+2", "\"'=1+2\""},
        {"+cmd", "\"'+cmd\""},
        {"-2", "\"'-2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"ä ☃ 名", "\"ä ☃ 名\""},
    };
    for (const TCase& c : cases) {
        const QByteArray bytes = CsvReport(Report({Row(1, {c.Cell, "/d/", "m"})}), ',');
        ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "UTF-8 with a byte-order mark";
        // Splitting at line feeds is enough here because no test cell contains one; the carriage
        // return in the last formula case stays within its line.
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split('\n');
        EXPECT_EQ(lines[0], "\"Name\",\"Path\",\"Modified\"");
        EXPECT_EQ(lines[1], c.Field + ",\"/d/\",\"m\"") << c.Cell.toStdString();
    }
}

TEST(CsvReport, UsesTheGivenSeparator)
{
    // The separator also occurs inside the first cell, where the quotes keep it from starting a
    // new field.
    const QByteArray bytes = CsvReport(Report({Row(1, {"a;b", "/d/", "m"})}), ';');
    EXPECT_TRUE(bytes.contains("\"a;b\";\"/d/\";\"m\"\n"));
}

QString HtmlText(const TReportData& AData)
{
    const QByteArray bytes = HtmlReport(AData);
    // EXPECT rather than ASSERT, as a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
    QStringDecoder decode(QStringDecoder::Utf16LE);
    return decode(bytes.mid(2));
}

TEST(HtmlReport, EscapesEveryTextAndLinksLocalFiles)
{
    TReportData data = Report({Row(3, {"<b>&\"x\".txt", "/d/#1%/", "m"}, "file:///d/%231%25/%3Cb%3E")});
    data.Summary.Folders = {"/d/<script>"};
    const QString html = HtmlText(data);
    EXPECT_TRUE(html.contains("<li>/d/&lt;script&gt;</li>\n"));
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_TRUE(html.contains("      <TD>&lt;b&gt;&amp;&quot;x&quot;.txt</TD>\n"));
    // The address is already percent-encoded and goes into the link unchanged, while the visible
    // text is the plain path: # and % need no escaping in HTML.
    EXPECT_TRUE(html.contains("      <TD><a href=\"file:///d/%231%25/%3Cb%3E\">/d/#1%/</a></TD>\n"));
}

TEST(HtmlReport, RowsTakeTheirGroupsColour)
{
    const QString html = HtmlText(Report({Row(3, {"a", "/d/", "m"}), Row(4, {"b", "/d/", "m"})}));
    // Group 3 is odd and group 4 even, and each has its own colour. A missing row gives -1, which
    // fails the comparisons below as well.
    const qsizetype odd = html.indexOf("    <TR bgcolor=\"#CEE0F4\">\n      <TD>1</TD>\n      <TD>a</TD>");
    const qsizetype even = html.indexOf("    <TR bgcolor=\"#E6EDF7\">\n      <TD>2</TD>\n      <TD>b</TD>");
    EXPECT_GE(odd, 0);
    EXPECT_GT(even, odd);
    EXPECT_TRUE(html.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n"));
    EXPECT_TRUE(html.endsWith("  </TBODY>\n</TABLE>\n</body>\n</html>\n"));
}

TEST(HtmlReport, WebLinksOnlyWhereTheRowHasOne)
{
    // Here the link sits on the name, not on the path as for local files. Its & must come out as
    // &amp; inside the attribute, and the row without an address gets a plain cell.
    TReportData data = Report({Row(1, {"mail", "/d/", "m"}, "https://example.org/?a=1&b=2"), Row(1, {"other", "/d/", "m"})});
    data.LocalFS = false;
    data.WebView = true;
    const QString html = HtmlText(data);
    EXPECT_TRUE(html.contains("<TD><a href=\"https://example.org/?a=1&amp;b=2\">mail</a></TD>"));
    EXPECT_TRUE(html.contains("      <TD>other</TD>\n"));
}

TEST(ReportDate, IsTheLocalTimeGiven)
{
    const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 9));
    const QString text = ReportDateText(when, true);
    EXPECT_TRUE(text.startsWith(QLocale().toString(when.date(), "dddd, MMMM d, yyyy") + ",  ")) << text.toStdString();
    EXPECT_TRUE(text.contains(QLocale().toString(when.time(), TimeFormatWithoutZone(QLocale()))));
}

// ---- Spreadsheets ----

std::vector<TReportRow> ManyRows(int ACount)
{
    std::vector<TReportRow> rows;
    rows.reserve(static_cast<std::size_t>(ACount));
    // Numbers start at 1 and names at f0, so item n is called f(n-1). Two neighbouring rows share
    // a group.
    for (int i = 0; i < ACount; ++i)
        rows.push_back({i + 1, i / 2 + 1, {QStringLiteral("f%1").arg(i), "/d/", "m"}, {}});
    return rows;
}

TEST(XlsReport, SheetCountFollowsTheItems)
{
    // The count is the items divided by 65535, rounded up, plus one: 65535 items give 1 + 1 = 2
    // sheets, 65536 give 2 + 1 = 3.
    for (const auto& [items, sheets] : std::vector<std::pair<qint64, int>>{
             {0, 1}, {1, 2}, {65534, 2}, {65535, 2}, {65536, 3}, {70000, 3}, {131070, 3}})
        EXPECT_EQ(XlsSheetCount(items), sheets) << items;
}

TEST(XlsReport, SplitsRowsOverSheetsReadableByFreeXl)
{
    const QString file = MakeTempFolder() + "/big.xls";
    const TReportData data = Report(ManyRows(70000));
    ExportToXlsx(file, data);

    const void* handle = nullptr;
    ASSERT_EQ(freexl_open(QFile::encodeName(file).constData(), &handle), FREEXL_OK);
    unsigned int sheets = 0;
    ASSERT_EQ(freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets), FREEXL_OK);
    EXPECT_EQ(sheets, 3u);
    // The name belongs to the open workbook, so it is compared before the handle is closed. Index
    // 1 is the second sheet.
    const char* name = nullptr;
    ASSERT_EQ(freexl_get_worksheet_name(handle, 1, &name), FREEXL_OK);
    EXPECT_STREQ(name, "Duplicates 2");
    freexl_close(handle);

    const TImportWorkbook book = ReadWorkbook(file);
    ASSERT_EQ(book.size(), 3u);
    // First sheet: header block, two folders, column header at row 13.
    EXPECT_EQ(book[0].Cell(0, 0), "List of duplicate files");
    EXPECT_EQ(book[0].Cell(7, 1), "/data/a");
    EXPECT_EQ(book[0].Cell(12, 0), "#");
    EXPECT_EQ(book[0].Cell(12, 1), "Name");
    EXPECT_EQ(book[0].Cell(13, 1), "f0");
    // Cell and LastRow count from 0 whereas XlsLastDataRow counts from 1, hence the - 1.
    EXPECT_EQ(book[0].LastRow(), XlsLastDataRow - 1);
    // The first 13 rows hold the header block and the column header; the rest of the sheet is
    // items. The last of them is named one below this count, and the next sheet goes on with the
    // following number.
    const int firstSheetRows = XlsLastDataRow - 13;
    EXPECT_EQ(book[0].Cell(XlsLastDataRow - 1, 1), QStringLiteral("f%1").arg(firstSheetRows - 1));
    // Second sheet: the header in row 1, then the next item.
    EXPECT_EQ(book[1].Cell(0, 1), "Name");
    EXPECT_EQ(book[1].Cell(1, 0), QString::number(firstSheetRows + 1));
    EXPECT_EQ(book[1].Cell(1, 1), QStringLiteral("f%1").arg(firstSheetRows));
    EXPECT_EQ(book[1].Cell(book[1].LastRow(), 1), "f69999");
    // Third sheet: only the column header.
    EXPECT_EQ(book[2].LastRow(), 0);
}

TEST(XlsReport, OneItemGivesAHeaderOnlySecondSheet)
{
    const QString file = MakeTempFolder() + "/one.xls";
    ExportToXlsx(file, Report({Row(1, {"a", "/d/", "m"})}));
    const TImportWorkbook book = ReadWorkbook(file);
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[1].LastRow(), 0);
    EXPECT_EQ(book[1].Cell(0, 0), "#");
}

TEST(XlsReport, LongTextsCrossRecordBoundaries)
{
    // Strings longer than one record's room go on in CONTINUE records.
    std::vector<TReportRow> rows;
    // Lengths and characters differ from row to row, so a mix-up between texts shows. The
    // characters run from U+00E4 to U+010B and pass U+00FF at i = 28, which covers texts that fit
    // one byte per character and texts that do not.
    for (int i = 0; i < 40; ++i)
        rows.push_back({i + 1, 1, {QString(3000 + i, QChar(u'ä' + i)), "/d/", "m"}, {}});
    const QString file = MakeTempFolder() + "/long.xls";
    ExportToXlsx(file, Report(rows));
    const TImportWorkbook book = ReadWorkbook(file);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(book[0].Cell(13 + i, 1), QString(3000 + i, QChar(u'ä' + i))) << i;
}

TEST(XlsxReport, OneSheetReadBack)
{
    // The upper-case suffix must still select the zipped format, whose files begin with "PK".
    const QString file = MakeTempFolder() + "/r.XLSX";
    ExportToXlsx(file, Report(ManyRows(3)));
    EXPECT_TRUE(ReadFile(file).startsWith("PK"));
    const TImportWorkbook book = ReadWorkbook(file);
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].Cell(2, 0), "Date of search");
    EXPECT_EQ(book[0].Cell(12, 2), "Path");
    EXPECT_EQ(book[0].Cell(15, 1), "f2");
    EXPECT_EQ(book[0].Cell(15, 0), "3");
}

TEST(SheetNames, AreMadeValid)
{
    EXPECT_EQ(ValidSheetName("Duplicates 2"), "Duplicates 2");
    // Each forbidden character becomes one underscore, so the length stays the same; longer names
    // are cut to 31 characters, and a name of nothing but an apostrophe falls back to "Sheet".
    EXPECT_EQ(ValidSheetName("a/b:c[d]*?\\"), "a_b_c_d____");
    EXPECT_EQ(ValidSheetName(QString(40, 'x')).size(), 31);
    EXPECT_EQ(ValidSheetName("'"), "Sheet");
}

// Sets the process's umask for one scope.
class TUmaskScope
{
public:
    // umask returns the mask it replaces, so one call both sets and saves. The mask belongs to the
    // whole process, and the destructor restores it even when a fatal assertion leaves the test
    // early.
    explicit TUmaskScope(mode_t AMask) : FPrevious(::umask(AMask)) {}
    ~TUmaskScope() { ::umask(FPrevious); }

private:
    mode_t FPrevious;
};

mode_t ModeOf(const QString& AFile)
{
    // stat follows symbolic links. The structure starts zeroed, so a failed call yields mode 0,
    // and 07777 drops the file type bits.
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(AFile).constData(), &st), 0) << AFile.toStdString();
    return st.st_mode & 07777;
}

const char* const ReportFiles[] = {"r.txt", "r.csv", "r.html", "r.xlsx", "r.xls"};

TEST(Reports, ANewReportTakesTheUmaskAndAnOverwriteKeepsTheMode)
{
    // New files should get 0644, 0600 and 0664 under these masks. The 0640 set later matches none
    // of them, so finding it after the overwrite shows that the mode was kept.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        const TUmaskScope umask(mask);
        const QString folder = MakeTempFolder();
        for (const char* name : ReportFiles) {
            const QString file = folder + "/" + name;
            TExportDataFormat format{};
            ASSERT_TRUE(ReportFormatOfFile(file, format));
            WriteReport(format, file, Report({Row(1, {"a", "/d/", "m"})}));
            EXPECT_EQ(ModeOf(file), 0666 & ~mask) << name << " umask " << mask;

            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
            WriteReport(format, file, Report({Row(1, {"b", "/d/", "m"})}));
            EXPECT_EQ(ModeOf(file), mode_t(0640)) << name << " umask " << mask;
        }
        // Nothing left behind but the reports.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(std::size(ReportFiles)));
    }
}

TEST(Reports, ALinkStaysALinkAndItsTargetIsReplaced)
{
    const QString folder = MakeTempFolder();
    for (const char* name : ReportFiles) {
        // The link carries the plain report name and points to a file holding "old". Renaming a
        // new file over the link itself would turn it into a regular file and leave "old" in the
        // target.
        const QString target = korvane::test::WriteFile(folder + "/real-" + name, "old");
        const QString link = folder + "/" + name;
        ASSERT_TRUE(QFile::link(target, link));
        TExportDataFormat format{};
        ASSERT_TRUE(ReportFormatOfFile(link, format));
        WriteReport(format, link, Report({Row(1, {"a", "/d/", "m"})}));
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << name;
        EXPECT_NE(ReadFile(target), "old") << name;
        EXPECT_EQ(ReadFile(link), ReadFile(target)) << name;
    }
}

TEST(Reports, AFailedWriteLeavesTheOldFile)
{
    const QString folder = MakeTempFolder();
    const QString file = folder + "/r.txt";
    korvane::test::WriteFile(file, "old");
    // A folder in the way of the temporary file's rename.
    const QString blocked = folder + "/dir.html";
    // The subfolder makes sure dir.html exists as a non-empty directory, which a file cannot be
    // renamed over.
    QDir().mkpath(blocked + "/x");
    EXPECT_THROW(ExportToHtml(blocked, Report({})), EExportError);
    EXPECT_THROW(ExportToXlsx(blocked + "/x/../missing/r.xlsx", Report({})), std::exception);
    ExportToText(file, Report({}));
    EXPECT_TRUE(ReadFile(file).startsWith("\xFF\xFE"));
    // Only files directly in the folder are listed, hidden ones included, so a temporary file left
    // there by a failed export would show up.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"r.txt"}));
}

} // namespace
