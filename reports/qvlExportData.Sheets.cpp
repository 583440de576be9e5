#include "qvlExportData.Sheets.h"

#include "Common.TranslationSupport.h"
#include "qvlExportData.Output.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QString T(const char* AText)
{
    return Translate(QString::fromLatin1(AText));
}

// Remembers the longest text of each column of one sheet.
class TColumnTexts
{
public:
    void Note(int ACol, const QString& AText)
    {
        if (ACol >= static_cast<int>(FLongest.size()))
            FLongest.resize(static_cast<std::size_t>(ACol) + 1);
        if (AText.size() > FLongest[static_cast<std::size_t>(ACol)].size())
            FLongest[static_cast<std::size_t>(ACol)] = AText;
    }
    void ApplyTo(ISpreadsheetSink& ASink) const
    {
        for (std::size_t c = 0; c < FLongest.size(); ++c)
            ASink.SetColumnWidth(static_cast<int>(c), SheetColumnWidth(FLongest[c]));
    }

private:
    std::vector<QString> FLongest;
};

class TSheetWriter
{
public:
    explicit TSheetWriter(ISpreadsheetSink& ASink) : FSink(ASink) {}

    void Start(const QString& AName)
    {
        Finish();
        FSink.AddSheet(AName);
        FTexts = TColumnTexts();
        FOpen = true;
    }
    void Write(int ARow, int ACol, const QString& AText, TSheetCellFormat AFormat = TSheetCellFormat::Plain)
    {
        // An empty text is no cell (some readers refuse empty strings), but
        // a formatted one keeps its fill and borders.
        if (!AText.isEmpty() || AFormat != TSheetCellFormat::Plain)
            FSink.WriteText(ARow, ACol, AText, AFormat);
        FTexts.Note(ACol, AText);
    }
    void Finish()
    {
        if (FOpen)
            FTexts.ApplyTo(FSink);
        FOpen = false;
    }

private:
    ISpreadsheetSink& FSink;
    TColumnTexts FTexts;
    bool FOpen = false;
};

void WriteHeaderRow(TSheetWriter& AWriter, int ARow, const TReportData& AData)
{
    AWriter.Write(ARow, 0, QStringLiteral("#"), TSheetCellFormat::Header);
    for (qsizetype c = 0; c < AData.Captions.size(); ++c)
        AWriter.Write(ARow, static_cast<int>(c) + 1, AData.Captions[c], TSheetCellFormat::Header);
}

// The row of the first sheet's column header (0-based), below the header
// block and its folders.
int ColumnHeaderRow(const TReportData& AData)
{
    return 10 + static_cast<int>(AData.Summary.Folders.size());
}

// The header block of the first sheet; answers the row of the column header.
int WriteSummary(TSheetWriter& AWriter, const TReportData& AData)
{
    const TReportSummary& summary = AData.Summary;
    AWriter.Write(0, 0, T("List of duplicate files"));
    AWriter.Write(2, 0, T("Date of search"));
    AWriter.Write(2, 1, ReportDateText(summary.SearchDate, true));
    AWriter.Write(3, 0, T("Number of originals and duplicates"));
    AWriter.Write(3, 1, QString::number(summary.ListedCount));
    AWriter.Write(4, 0, T("Size of originals"));
    AWriter.Write(4, 1, summary.OriginalsSize);
    AWriter.Write(5, 0, T("Size of duplicates"));
    AWriter.Write(5, 1, summary.DuplicatesSize);
    AWriter.Write(6, 0, T("Search duplicates in folders"));
    const int folders = static_cast<int>(summary.Folders.size());
    for (int f = 0; f < folders; ++f)
        AWriter.Write(7 + f, 1, summary.Folders[f]);
    AWriter.Write(8 + folders, 0, T("This list includes"));
    return ColumnHeaderRow(AData);
}

} // namespace

int XlsSheetCount(qint64 ACount)
{
    constexpr qint64 Sheet = 65535;
    return static_cast<int>(ACount / Sheet + (ACount % Sheet == 0 ? 1 : 2));
}

QString ValidSheetName(const QString& AName)
{
    QString name;
    for (const QChar c : AName)
        name += QStringLiteral("[]:*?/\\").contains(c) || c.unicode() < 0x20 ? QLatin1Char('_') : c;
    // A name may not begin or end with an apostrophe either.
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    name = name.left(31);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    return name.isEmpty() ? QStringLiteral("Sheet") : name;
}

int SheetColumnWidth(const QString& AText)
{
    // Without a GUI application (a headless run) no font can be loaded: an
    // average Arial character of 7 pixels stands in.
    double pixels = 7.0 * static_cast<double>(AText.size());
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Liberation Sans (fonts-liberation2) is metric-compatible with Arial;
        // 10 points at 96 dots per inch are 13.33 pixels.
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(13);
        pixels = QFontMetricsF(font).horizontalAdvance(AText);
    }
    return std::min(static_cast<int>(std::lround(50.0 * pixels)), 255 * 256);
}

int XlsxSheetCount(qint64 ACount, int AHeaderRow, int ASheetRows)
{
    const qint64 first = std::max(ASheetRows - AHeaderRow - 1, 0);
    const qint64 later = std::max(ASheetRows - 1, 1);
    if (ACount <= first)
        return 1;
    return static_cast<int>(1 + (ACount - first + later - 1) / later);
}

void FillSpreadsheet(const TReportData& AData, ISpreadsheetSink& ASink, bool ALegacy, const TReportRun& ARun)
{
    TReportRowReader rows(AData, ARun);
    // The rows one sheet takes: the legacy format's last data row is 65,534
    // (1-based).
    const int sheetRows = ALegacy ? ARun.XlsSheetRows : ARun.XlsxSheetRows;
    // The first sheet holds the searched folders above the column header
    // and at least one item: a list of folders longer than a sheet fails
    // with why, rather than a report without them.
    if (ColumnHeaderRow(AData) + 1 >= sheetRows) {
        QString text = ALegacy ? T("The report lists %d searched folders; one sheet of this format holds at most "
                                   "%d. Save it as XLSX.")
                               : T("The report lists %d searched folders; one sheet holds at most %d.");
        for (const qint64 number : {static_cast<qint64>(AData.Summary.Folders.size()),
                                    static_cast<qint64>(sheetRows - ColumnHeaderRow(TReportData()) - 2)})
            text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(number));
        throw EExportError(text);
    }
    const int sheets = ALegacy ? XlsSheetCount(rows.Count())
                               : XlsxSheetCount(rows.Count(), ColumnHeaderRow(AData), sheetRows);
    const QString baseName = T("Duplicates");
    TSheetWriter writer(ASink);
    qint64 next = 0;
    // The legacy count reckons without the rows the folders take on the
    // first sheet: the items they push on come on further sheets.
    for (int sheet = 1; sheet <= sheets || next < rows.Count(); ++sheet) {
        writer.Start(ValidSheetName(sheets == 1 ? baseName : baseName + QLatin1Char(' ') + QString::number(sheet)));
        int row = sheet == 1 ? WriteSummary(writer, AData) : 0;
        WriteHeaderRow(writer, row, AData);
        while (next < rows.Count()) {
            ++row;
            const TReportRow& item = rows.Row(next++);
            const TSheetCellFormat format =
                item.GroupNo % 2 != 0 ? TSheetCellFormat::OddRow : TSheetCellFormat::EvenRow;
            writer.Write(row, 0, QString::number(item.ListNumber), format);
            for (std::size_t c = 0; c < AData.Columns.size(); ++c)
                writer.Write(row, static_cast<int>(c) + 1, item.Cells.value(static_cast<qsizetype>(c)), format);
            // row is 0-based: the sheet is full when the next row is beyond it.
            if (row + 1 >= sheetRows)
                break;
        }
    }
    writer.Finish();
    rows.CheckStop();
}
