// Report speed: 100,000 listed items (name, path, size, modified) written in
// every format, the rows gathered once. The goal is a report of 100,000 items
// in under 10 s.

#include "qvlExportData.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

namespace
{

// The rows come from arithmetic on the index alone: no file is read, and the same count gives the
// same rows.
TReportData Report(int ACount)
{
    TReportData data;
    data.Columns = {atName, atPath, atSize, atModified};
    data.Captions = {"Name", "Path", "Size", "Modified"};
    data.Summary.SearchDate = QDateTime::currentDateTime();
    data.Summary.ListedCount = ACount;
    data.Summary.OriginalsSize = "1.5 GB";
    data.Summary.DuplicatesSize = "700 MB";
    data.Summary.Folders = {"/home/user/Pictures", "/home/user/Documents"};
    data.LocalFS = true;
    data.Rows.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        // Fifty rows in a row share a folder: i = 49 is still in album 0, i = 50 starts album 1.
        const QString folder = QStringLiteral("/home/user/Pictures/2024/album %1/").arg(i / 50);
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
        // The four texts must stand in the order of Columns and Captions. The second number steps
        // up at every third row: i = 2 gives 1, i = 3 gives 2. The size text runs from 1000 KB to
        // 1976 KB.
        data.Rows.push_back({i + 1, i / 3 + 1, {name, folder, QStringLiteral("%1 KB").arg(1000 + i % 977), "3/5/24 14:07:09"},
                             QStringLiteral("file://") + folder + name});
    }
    return data;
}

void BM_Report(benchmark::State& AState, const char* ASuffix)
{
    // Static, so the first call builds the rows and later calls share them, outside the timed
    // loop.
    static const TReportData data = Report(100000);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("report.") + QLatin1String(ASuffix));
    TExportDataFormat format = dfTXT;
    // The suffix of the path picks the format, so ASuffix is all that differs between the
    // benchmarks below.
    ReportFormatOfFile(file, format);
    for (auto _ : AState)
        WriteReport(format, file, data);
    AState.counters["rows"] = static_cast<double>(data.Rows.size());
}

BENCHMARK_CAPTURE(BM_Report, txt, "txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, csv, "csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, html, "html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, xlsx, "xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, xls, "xls")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The spreadsheets measure their columns with a font: a GUI application
    // on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable is read while this object is constructed, so it has to be set before.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
