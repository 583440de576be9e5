/*
 * Gathers the engine's results into report data and writes it as text, CSV or HTML, handing
 * spreadsheets on to their own writers. CollectReportData fixes the captions, totals and list of
 * items at once, but the cells are read from the engine's items only when a writer asks for a row,
 * so those items must live until the writing ends. The writers put their output on a QIODevice,
 * which lets the same code fill a file or a byte array. Stops and failures leave a writer as
 * exceptions, past any output already made.
 */
#include "qvlExportData.h"

#include "Common.CodeUtils.h"
#include "Common.TranslationSupport.h"
#include "qvlExportData.Output.h"
#include "uScanEngine.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <array>
#include <iterator>

namespace {

// Indexed by TExportDataFormat, so the entries must stand in the order of its values; the
// assertion below checks only their number.
constexpr TExportFormatInfo Formats[] = {
    {"txt", "Text files (*.txt)|*.txt", " to TXT: "},
    {"csv", "Comma separated values (*.csv)|*.csv", " to CSV: "},
    {"html", "HTML files (*.html)|*.html", " to HTM: "},
    {"xlsx", "Excel 2007+ worksheets (*.xlsx)|*.xlsx|Excel worksheets (*.xls)|*.xls", " to XLS: "},
};
static_assert(std::size(Formats) == ExportDataFormatCount);

// The report's own captions: the grid calls two of these columns differently.
constexpr const char* AttributeCaptions[] = {
    "Group", "Name",  "Path",  "Size",    "Modified", "Album", "Artist", "Bitrate", "Duration", "Genre",
    "Title", "Track", "Year",  "Subject", "From",     "To",    "Sent",   "Received", "Master",  "URL"};
// A new attribute needs its caption at its own place: ReportColumnCaption uses the attribute's
// value as the index, and a swapped pair would still pass this check.
static_assert(std::size(AttributeCaptions) == SupportedAttributeCount);

// Labels are padded to this width in the text report.
constexpr int LabelWidth = 35;

QString T(const char* AText)
{
    return Translate(QString::fromLatin1(AText));
}

// Only ever adds blanks: a text as long as the width or longer comes back whole, not cut.
QString Padded(const QString& AText, int AWidth)
{
    return AText.size() >= AWidth ? AText : AText + QString(AWidth - AText.size(), QLatin1Char(' '));
}

// The header block's four labelled values, in report order.
std::array<std::pair<QString, QString>, 4> SummaryLines(const TReportSummary& ASummary)
{
    return {{{T("Date of search"), ReportDateText(ASummary.SearchDate, true)},
             {T("Number of originals and duplicates"), QString::number(ASummary.ListedCount)},
             {T("Size of originals"), ASummary.OriginalsSize},
             {T("Size of duplicates"), ASummary.DuplicatesSize}}};
}

// The text report's column rule, from one pass over the rows: a cell as long
// as the width or longer makes the column its length plus 3; the caption
// plus 3 is the least.
std::vector<int> TextColumnWidths(const TReportData& AData, TReportRowReader& ARows)
{
    // Starting from 0 lets the first cell, even an empty one, set the width: 0 >= 0 gives 3.
    std::vector<int> widths(AData.Columns.size(), 0);
    for (qint64 i = 0; i < ARows.Count(); ++i) {
        const TReportRow& row = ARows.Row(i);
        // A row may hold fewer cells than there are columns; the columns it lacks keep their
        // width.
        for (std::size_t c = 0; c < widths.size() && c < static_cast<std::size_t>(row.Cells.size()); ++c) {
            const int length = static_cast<int>(row.Cells[static_cast<qsizetype>(c)].size());
            // Cells of 10, 12 and 13 characters in this order give 13, leave 13, then give 16. The
            // width therefore depends on the order of the rows, but it stays larger than the
            // longest cell, so at least one blank follows it.
            if (length >= widths[c])
                widths[c] = length + 3;
        }
    }
    // The captions join in after the pass, since an earlier minimum would change the rule: for
    // "Size" (4 + 3 = 7) and one cell of 5 characters the width is 8, but starting from 7 the cell
    // would not have widened it.
    for (std::size_t c = 0; c < widths.size(); ++c)
        widths[c] = std::max(widths[c], static_cast<int>(AData.Captions[static_cast<qsizetype>(c)].size()) + 3);
    return widths;
}

// A report written into memory, for a short list.
QByteArray InMemory(const std::function<void(QIODevice&)>& AWrite)
{
    QByteArray bytes;
    // The buffer writes into bytes itself, so the array is complete once AWrite returns; an
    // exception of AWrite passes to the caller and no partial report is returned.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    AWrite(buffer);
    return bytes;
}

QString HtmlEscaped(const QString& AText)
{
    // Double quotes are replaced too, which WriteHtml relies on when it puts a URL between the
    // quotes of an href.
    return AText.toHtmlEscaped();
}

QString ColorText(unsigned AColor)
{
    // Padded with zeros to six hexadecimal digits, as a colour in HTML needs: 0xFF80 becomes
    // "#00FF80".
    return QStringLiteral("#%1").arg(AColor, 6, 16, QLatin1Char('0')).toUpper();
}

// A spreadsheet opens a cell that begins with one of these as a formula.
bool LooksLikeFormula(const QString& AText)
{
    // front() may not be called on an empty string.
    if (AText.isEmpty())
        return false;
    const QChar c = AText.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Each field is quoted, so a separator or line break in a value stays inside it. The apostrophe
// makes a spreadsheet show a formula-like value as text, and quotes within are doubled: =1+"a"
// comes out as "'=1+""a""". A value such as -5 gets the apostrophe as well.
QString CsvField(QString AText)
{
    if (LooksLikeFormula(AText))
        AText.prepend(QLatin1Char('\''));
    AText.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + AText + QLatin1Char('"');
}

} // namespace

const TExportFormatInfo& ExportFormatInfo(TExportDataFormat AFormat)
{
    return Formats[AFormat];
}

void TUnicodeStreamHelper::WritePreamble()
{
    // The byte-order mark of little-endian UTF-16. It has to be the first thing written; the
    // length is passed because the array has no terminating zero.
    static constexpr char Bom[] = {'\xFF', '\xFE'};
    WriteAll(FDevice, Bom, 2);
}

void TUnicodeStreamHelper::WriteString(QStringView AText)
{
    // In bytes: each UTF-16 code unit takes two, and a character beyond the basic plane takes two
    // units.
    const qint64 size = AText.size() * 2;
    // On a little-endian machine the string already lies in memory as the file wants it and goes
    // out without a copy.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        WriteAll(FDevice, reinterpret_cast<const char*>(AText.utf16()), size);
        return;
    }
    // Code units in little-endian order whatever the machine's.
    QByteArray bytes(size, Qt::Uninitialized);
    // Low byte first: U+20AC is written as AC 20.
    char* out = bytes.data();
    for (const QChar c : AText) {
        *out++ = static_cast<char>(c.unicode() & 0xFF);
        *out++ = static_cast<char>(c.unicode() >> 8);
    }
    WriteAll(FDevice, bytes);
}

void TUnicodeStreamHelper::Writeln(QStringView AText)
{
    WriteString(AText);
    // A bare line feed, two bytes in the file like any other code unit.
    WriteString(u"\n");
}

QString ReportColumnCaption(TSupportedAttribute AAttr)
{
    // The English caption; translating it is left to the caller, as CollectReportData does.
    return QString::fromLatin1(AttributeCaptions[AAttr]);
}

unsigned GroupRowColor(int AGroupNo)
{
    // Comparing with 0 rather than 1 keeps negative odd numbers odd, as -3 % 2 is -1 in C++.
    // FillSpreadsheet chooses its row format by the same test, so a change here belongs there too.
    return AGroupNo % 2 != 0 ? OddGroupColor : EvenGroupColor;
}

QString ReportDateText(const QDateTime& AValue, bool AWeekday)
{
    const QLocale locale;
    // Date and time are both taken from this one converted value, so they agree when the
    // conversion crosses midnight.
    const QDateTime local = AValue.toLocalTime();
    // The locale supplies the names of days and months, while their order is fixed by the pattern.
    const QString pattern = AWeekday ? QStringLiteral("dddd, MMMM d, yyyy") : QStringLiteral("MMMM d, yyyy");
    return locale.toString(local.date(), pattern) + QStringLiteral(",  ")
           + locale.toString(local.time(), TimeFormatWithoutZone(locale));
}

QChar LocaleListSeparator()
{
    // Where the comma is the decimal sign, as in German, spreadsheets expect a semicolon between
    // fields.
    return QLocale().decimalPoint() == QLatin1String(",") ? QLatin1Char(';') : QLatin1Char(',');
}

namespace {

// The engine's listed items, taken when the report starts; their cells are
// read from them as the report is written.
class TEngineReportRows final : public IReportRows
{
public:
    struct TEntry
    {
        // Borrowed from the engine, not owned: it must stay valid for as long as rows are read.
        const TFileInfo* Item;
        // The item's place in the engine's full list, from 1, whichever items are reported.
        int ListNumber;
    };

    TEngineReportRows(std::vector<TEntry> AEntries, std::vector<TSupportedAttribute> AColumns, bool ALocalFS,
                      bool AWebView)
        : FEntries(std::move(AEntries)), FColumns(std::move(AColumns)), FLocalFS(ALocalFS), FWebView(AWebView)
    {
    }

    qint64 Count() const override { return static_cast<qint64>(FEntries.size()); }

    // Overwrites every part of ARow, so a caller can pass the same row again and again. AIndex is
    // not checked and must lie between 0 and Count() - 1.
    void Read(qint64 AIndex, TReportRow& ARow, bool AWithUrl) const override
    {
        const TEntry& entry = FEntries[static_cast<std::size_t>(AIndex)];
        const TFileInfo* item = entry.Item;
        ARow.ListNumber = entry.ListNumber;
        ARow.GroupNo = item->GroupNo();
        ARow.Cells.resize(static_cast<qsizetype>(FColumns.size()));
        for (std::size_t c = 0; c < FColumns.size(); ++c)
            ARow.Cells[static_cast<qsizetype>(c)] = ValueToText(item->GetAttributeValue(FColumns[c]));
        // Cleared before the early return; otherwise a reused row would keep the link of the item
        // read before.
        ARow.Url.clear();
        if (!AWithUrl)
            return;
        if (FLocalFS) {
            // Built from the path, so "#", "%" and "?" in a name stay part of it.
            ARow.Url = QString::fromLatin1(QUrl::fromLocalFile(item->FullName()).toEncoded());
        } else if (FWebView) {
            const QUrl url(ValueToText(item->GetAttributeValue(atURL)));
            // Other schemes leave the URL empty, and the HTML report then shows the name as plain
            // text.
            if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
                ARow.Url = QString::fromLatin1(url.toEncoded());
        }
    }

private:
    std::vector<TEntry> FEntries;
    std::vector<TSupportedAttribute> FColumns;
    // Decide which link Read builds; with both set, the local path wins.
    bool FLocalFS;
    bool FWebView;
};

// ---- Text ----

void WriteText(QIODevice& ADevice, const TReportData& AData, const TReportRun& ARun)
{
    // Two passes: the widths first, then the lines.
    TReportRowReader rows(AData, ARun, 2);
    // The first pass keeps only the widths, so the second reads each row again. Both must see the
    // same cells for the columns to line up.
    const std::vector<int> widths = TextColumnWidths(AData, rows);
    TUnicodeStreamHelper out(ADevice);
    out.WritePreamble();
    out.Writeln(T("List of duplicate files"));
    for (const auto& [label, value] : SummaryLines(AData.Summary))
        out.Writeln(Padded(label, LabelWidth) + value);
    out.Writeln(Padded(T("Search duplicates in folders"), LabelWidth));
    const QString indent(LabelWidth, QLatin1Char(' '));
    for (const QString& folder : AData.Summary.Folders)
        out.Writeln(indent + folder);
    out.Writeln(T("This list includes"));

    // Sized by the full list, even when only checked items are written: 1250 listed items give 4 +
    // 3 = 7 characters.
    const int numberWidth = static_cast<int>(QString::number(AData.Summary.ListedCount).size()) + 3;
    QString line = Padded(QStringLiteral("#"), numberWidth);
    for (std::size_t c = 0; c < widths.size(); ++c)
        line += Padded(AData.Captions[static_cast<qsizetype>(c)], widths[c]);
    out.Writeln(line);
    for (qint64 i = 0; i < rows.Count(); ++i) {
        const TReportRow& row = rows.Row(i);
        // Counts the lines written instead of using ListNumber: if only items 3 and 7 are checked,
        // the lines are numbered 1 and 2, whereas the spreadsheets show 3 and 7.
        line = Padded(QString::number(i + 1), numberWidth);
        // value() gives an empty text for a missing cell, which is padded like the others and
        // keeps the later columns in place.
        for (std::size_t c = 0; c < widths.size(); ++c)
            line += Padded(row.Cells.value(static_cast<qsizetype>(c)), widths[c]);
        out.Writeln(line);
    }
    // The reader asks about a stop only every few rows; this last question catches one that came
    // after its latest check, before the file is renamed into place.
    rows.CheckStop();
}

// ---- CSV ----

void WriteCsv(QIODevice& ADevice, const TReportData& AData, QChar ASeparator, const TReportRun& ARun)
{
    TReportRowReader rows(AData, ARun);
    // UTF-8 with a byte-order mark, which spreadsheets take as the encoding:
    // an 8-bit code page cannot hold most file names.
    WriteAll(ADevice, "\xEF\xBB\xBF", 3);
    QString line;
    auto writeLine = [&](const QStringList& AFields) {
        line.clear();
        for (qsizetype i = 0; i < AFields.size(); ++i) {
            if (i > 0)
                line += ASeparator;
            line += CsvField(AFields[i]);
        }
        line += QLatin1Char('\n');
        // Encoded and written line by line, so the whole report is never held here as one string.
        WriteAll(ADevice, line.toUtf8());
    };
    // The captions pass through the same quoting as the cells. There is no number column, so cells
    // and captions match one to one.
    writeLine(AData.Captions);
    for (qint64 i = 0; i < rows.Count(); ++i)
        writeLine(rows.Row(i).Cells);
    rows.CheckStop();
}

// ---- HTML ----

void WriteHtml(QIODevice& ADevice, const TReportData& AData, const TReportRun& ARun)
{
    TReportRowReader rows(AData, ARun);
    TUnicodeStreamHelper out(ADevice);
    out.WritePreamble();
    // Escaped once here and used for both the page title and the heading.
    const QString title = HtmlEscaped(T("List of duplicate files"));
    for (const char* line : {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", "<html>", "<head>"})
        out.Writeln(QString::fromLatin1(line));
    out.Writeln(QStringLiteral("\t<title>") + title + QStringLiteral(" - ")
                + HtmlEscaped(ReportDateText(AData.Summary.SearchDate, false)) + QStringLiteral("</title>"));
    out.Writeln(u"\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
    for (const char* line : {"<STYLE type=\"text/css\">", "<!--", "BODY {", "\tCOLOR: #4B4B4B;", "\tFONT-SIZE: 14px;",
                             "\tFONT-FAMILY:  Tahoma, Verbana, Helvetica, sans-serif;", "\tBACKGROUND-COLOR: white;",
                             "}", "A {COLOR: #004080}", "A:visited {COLOR: #004080}", "A:hover {COLOR: #f60}",
                             "P {MARGIN-TOP: 15px;MARGIN-BOTTOM: 15px;Margins-left:20px;}",
                             "TABLE.duplist {WIDTH: 100%;font-size : 14px;}", "--></STYLE>", "</head>", "<body>"})
        out.Writeln(QString::fromLatin1(line));
    out.Writeln(QStringLiteral("<h1>") + title + QStringLiteral("</h1>"));
    const auto summary = SummaryLines(AData.Summary);
    // Only the first line opens the paragraph; the others continue it, and it is closed after the
    // folder list.
    for (std::size_t i = 0; i < summary.size(); ++i)
        out.Writeln((i == 0 ? QStringLiteral("<p><b>") : QStringLiteral("<b>")) + HtmlEscaped(summary[i].first)
                    + QStringLiteral(":</b> ") + HtmlEscaped(summary[i].second) + QStringLiteral("<br>"));
    out.Writeln(u"<ul>");
    out.Writeln(QStringLiteral("<b>") + HtmlEscaped(T("Search duplicates in folders")) + QStringLiteral(":</b>"));
    for (const QString& folder : AData.Summary.Folders)
        out.Writeln(QStringLiteral("<li>") + HtmlEscaped(folder) + QStringLiteral("</li>"));
    out.Writeln(u"</ul>");
    out.Writeln(u"</p>");
    out.Writeln(QStringLiteral("<p><font color=\"#ff0000\">") + HtmlEscaped(T("This list includes"))
                + QStringLiteral("</font></p>"));
    out.Writeln(u"<TABLE class=\"duplist\" cellSpacing=1 cellMargins=1 border=0 bgcolor=\"#4B4B4B\">");
    out.Writeln(u"  <TBODY>");
    out.Writeln(u"    <TR bgcolor=\"#dddddd\">");
    out.Writeln(u"      <TD style=\"Margins-left:5px;\" width=\"30px\"> <b>#</b> </TD>");
    for (const QString& caption : AData.Captions)
        out.Writeln(QStringLiteral("      <TD style=\"Margins-left:10px;\"> <b>") + HtmlEscaped(caption)
                    + QStringLiteral("</b> </TD>"));
    out.Writeln(u"    </TR>");

    for (qint64 i = 0; i < rows.Count(); ++i) {
        // The only writer that asks for the URL; for the others the work of building it is spared.
        const TReportRow& row = rows.Row(i, true);
        out.Writeln(QStringLiteral("    <TR bgcolor=\"") + ColorText(GroupRowColor(row.GroupNo)) + QStringLiteral("\">"));
        out.Writeln(QStringLiteral("      <TD>") + QString::number(i + 1) + QStringLiteral("</TD>"));
        for (std::size_t c = 0; c < AData.Columns.size(); ++c) {
            const TSupportedAttribute attr = AData.Columns[c];
            const QString cell = HtmlEscaped(row.Cells.value(static_cast<qsizetype>(c)));
            // The link sits on the path for local files and on the name for web items. Without a
            // URL for the row, the cell stays plain.
            const bool linked =
                !row.Url.isEmpty() && ((attr == atPath && AData.LocalFS) || (attr == atName && AData.WebView));
            if (linked)
                out.Writeln(QStringLiteral("      <TD><a href=\"") + HtmlEscaped(row.Url) + QStringLiteral("\">") + cell
                            + QStringLiteral("</a></TD>"));
            else
                out.Writeln(QStringLiteral("      <TD>") + cell + QStringLiteral("</TD>"));
        }
        out.Writeln(u"    </TR>");
    }
    for (const char* line : {"  </TBODY>", "</TABLE>", "</body>", "</html>"})
        out.Writeln(QString::fromLatin1(line));
    rows.CheckStop();
}

} // namespace

qint64 ReportRowCount(const TReportData& AData)
{
    // A source, when set, takes precedence; the rows held in the data count only without one.
    return AData.Source ? AData.Source->Count() : static_cast<qint64>(AData.Rows.size());
}

TReportData CollectReportData(TScanEngine& AEngine, bool ASelectedOnly, std::vector<TSupportedAttribute> AColumns,
                              TFileSizeUnits AUnits)
{
    TReportData data;
    // An empty column list stands for all attributes the engine's registry supports.
    data.Columns = AColumns.empty() ? AEngine.Registry().SupportedAttributes() : std::move(AColumns);
    // One caption for each column in the same order; the writers pair the two by index.
    for (const TSupportedAttribute attr : data.Columns)
        data.Captions << Translate(ReportColumnCaption(attr));
    const TScannerFeatures features = AEngine.Registry().SupportedFeatures();
    data.LocalFS = features.Contains(sfLocalFS);
    data.WebView = features.Contains(sfWebView);

    const std::vector<TFileInfo*>& files = AEngine.Results().Files();
    TReportSummary& summary = data.Summary;
    summary.SearchDate = QDateTime::currentDateTime();
    // Counts every listed item, also when ASelectedOnly leaves some out of the rows. The sizes
    // below likewise cover the whole search.
    summary.ListedCount = static_cast<qint64>(files.size());
    const TFileSizeUnits units = AUnits;
    // Originals are what remains of the total: 100 MB in all with 30 MB of duplicates gives 70 MB.
    summary.OriginalsSize = FormatFileSize(AEngine.Progress().TotalFilesSize() - AEngine.Progress().DuplicatesSize(), units);
    summary.DuplicatesSize = FormatFileSize(AEngine.Progress().DuplicatesSize(), units);
    summary.Folders = AEngine.ScanSettings().IncludePaths;

    std::vector<TEngineReportRows::TEntry> entries;
    entries.reserve(files.size());
    // The index runs over the full list, skipped items included, so an entry keeps the number of
    // its place there.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!ASelectedOnly || files[i]->IsChecked())
            entries.push_back({files[i], static_cast<int>(i) + 1});
    // The entries are moved, but the columns are copied because the writers still need them in the
    // data.
    data.Source = std::make_shared<TEngineReportRows>(std::move(entries), data.Columns, data.LocalFS, data.WebView);
    return data;
}

QByteArray TextReport(const TReportData& AData)
{
    return InMemory([&](QIODevice& AOut) { WriteText(AOut, AData, {}); });
}

QByteArray CsvReport(const TReportData& AData, QChar ASeparator)
{
    // The caller chooses the separator here, while ExportToCsv takes it from the locale.
    return InMemory([&](QIODevice& AOut) { WriteCsv(AOut, AData, ASeparator, {}); });
}

QByteArray HtmlReport(const TReportData& AData)
{
    return InMemory([&](QIODevice& AOut) { WriteHtml(AOut, AData, {}); });
}

// ---- Writers ----

void ExportToText(const QString& AFileName, const TReportData& AData, const TReportRun& ARun)
{
    WriteReportFile(AFileName, [&](QIODevice& AOut) { WriteText(AOut, AData, ARun); });
}

void ExportToCsv(const QString& AFileName, const TReportData& AData, const TReportRun& ARun)
{
    const QChar separator = LocaleListSeparator();
    WriteReportFile(AFileName, [&](QIODevice& AOut) { WriteCsv(AOut, AData, separator, ARun); });
}

void ExportToHtml(const QString& AFileName, const TReportData& AData, const TReportRun& ARun)
{
    WriteReportFile(AFileName, [&](QIODevice& AOut) { WriteHtml(AOut, AData, ARun); });
}

void WriteReport(TExportDataFormat AFormat, const QString& AFileName, const TReportData& AData,
                 const TReportRun& ARun)
{
    // A value outside these four writes nothing and raises nothing.
    switch (AFormat) {
    case dfTXT: ExportToText(AFileName, AData, ARun); break;
    case dfCSV: ExportToCsv(AFileName, AData, ARun); break;
    case dfHTML: ExportToHtml(AFileName, AData, ARun); break;
    // The file name decides between the two workbook kinds: a name ending in .xlsx gives XLSX, any
    // other the legacy XLS.
    case dfEXCEL: ExportToXlsx(AFileName, AData, ARun); break;
    }
}

// Judges by the part after the last dot, whatever its case: "list.old.CSV" is CSV. For an unknown
// or missing suffix it answers false and leaves AFormat as it was.
bool ReportFormatOfFile(const QString& AFileName, TExportDataFormat& AFormat)
{
    const QString suffix = QFileInfo(AFileName).suffix().toLower();
    if (suffix == QLatin1String("txt"))
        AFormat = dfTXT;
    else if (suffix == QLatin1String("csv"))
        AFormat = dfCSV;
    else if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        AFormat = dfHTML;
    else if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        AFormat = dfEXCEL;
    else
        return false;
    return true;
}
