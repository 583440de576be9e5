// What a report of a large result costs: builds a result of N items (one
// million by default) in groups of two and three, as a SHA-256 scan of a
// photo collection leaves it, without scanning anything, then writes the
// report the window's export writes, in the format of FILE's extension.
//
//   report_runner FILE [--rows N]
//
// Standard error: the memory the result holds, the report's time and size,
// its peak memory (the peak is reset before the report starts, so it is the
// report's own) and what is left once the report is done and once freed
// memory is given back. Run once per format: each run starts from the same
// state.

#include "Common.AppRuntime.h"
#include "qvlExportData.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TMemory
{
    long Resident = 0;   // KiB
    long Peak = 0;       // KiB since the last reset
};

TMemory ReadMemory()
{
    TMemory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto value = [&] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong(); };
        if (line.startsWith("VmRSS:"))
            memory.Resident = value();
        else if (line.startsWith("VmHWM:"))
            memory.Peak = value();
    }
    return memory;
}

// Linux resets the peak resident size when "5" is written to clear_refs.
void ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        std::fputs("report_runner: cannot reset the peak memory; the peak below includes building the result\n",
                   stderr);
}

int MemberCount(int AGroup)
{
    return AGroup % 2 == 0 ? 2 : 3;
}

// Copies of one album tree, each file in one album of two or three copies.
void BuildResult(TScanEngine& AEngine, const QString& ARoot, int ACount)
{
    TScanConfig config;
    config.IncludePaths = {ARoot + QLatin1Char('/')};
    config.IncludeMasks = {QStringLiteral("*")};
    AEngine.InitializeScan(config);
    AEngine.Progress().SetStatus(ssScanFolders);
    std::vector<TDuplicateGroup> groups;
    std::int64_t inode = 1;
    for (int group = 0, items = 0; items < ACount; ++group) {
        TDuplicateGroup& members = groups.emplace_back();
        for (int member = 0; member < MemberCount(group) && items < ACount; ++member, ++items) {
            const QString folder = QStringLiteral("%1/copy%2/Photos/%3/Holiday album %4/")
                                       .arg(ARoot)
                                       .arg(member)
                                       .arg(2000 + (group / 20000) % 25)
                                       .arg(group / 100, 5, 10, QLatin1Char('0'));
            TDirRecord record;
            record.Name = QStringLiteral("IMG_%1_edited version.jpg").arg(group, 8, 10, QLatin1Char('0'));
            record.Kind = record.Target = TEntryKind::ekFile;
            record.Size = 100000 + (group * 7919LL) % 5000000;
            record.ModifiedNs = (1600000000LL + group * 37LL) * 1000000000LL;
            record.ChangedNs = record.ModifiedNs;
            record.Mode = 0100644;
            record.Device = 1;
            record.Inode = static_cast<ino_t>(inode++);
            record.LinkCount = 1;
            auto file = std::make_unique<TFileSHA256>(folder, record);
            file->SetIsChecked(member > 0);
            TFileInfo* item = file.get();
            if (AEngine.AddFile(std::move(file)))
                members.Files.push_back(item);
        }
    }
    AEngine.AssignGroups(groups);
    AEngine.FinishGroups();
    AEngine.Results().SetFilterCategory(CategoryAll);
    AEngine.Results().ApplyFilter();
    AEngine.Progress().SetStatus(ssFinished);
}

int Run(const QString& AFile, int ARows)
{
    TExportDataFormat format{};
    if (!ReportFormatOfFile(AFile, format)) {
        std::fputs("report_runner: FILE must end in .txt, .csv, .html, .xlsx or .xls\n", stderr);
        return 2;
    }
    TScanEngine engine(0ms);
    RegisterFilesystemScanModes(engine);
    engine.SetScanMode(cmSHA256);
    QElapsedTimer clock;
    clock.start();
    BuildResult(engine, QStringLiteral("/home/user/Pictures/library"), ARows);
    ReleaseFreedMemory();
    const TMemory built = ReadMemory();
    std::fprintf(stderr, "result: %zu items listed in %zu groups, %.1f s, RSS %ld KiB, peak RSS %ld KiB\n",
                 engine.Results().Files().size(), engine.GroupList().size(), static_cast<double>(clock.elapsed()) / 1000,
                 built.Resident, built.Peak);

    ResetPeak();
    clock.restart();
    try {
        WriteReport(format, AFile, CollectReportData(engine, false, {}, AppSettings().FileSizeUnits()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report_runner: cannot write the report: %s\n", e.what());
        return 1;
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    const TMemory written = ReadMemory();
    ReleaseFreedMemory();
    const TMemory trimmed = ReadMemory();
    std::fprintf(stderr,
                 "report %s: %.1f s, %lld bytes, peak RSS %ld KiB (%+ld MiB over the result), RSS after %ld KiB, "
                 "after giving memory back %ld KiB (%+ld MiB)\n",
                 qPrintable(QFileInfo(AFile).suffix()), seconds, static_cast<long long>(QFileInfo(AFile).size()),
                 written.Peak, (written.Peak - built.Resident) / 1024, written.Resident, trimmed.Resident,
                 (trimmed.Resident - built.Resident) / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The settings come from a folder of their own, never the user's; the
    // spreadsheets measure their columns with a font on the offscreen
    // platform, as the window does.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_STATE_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TuneMemoryAllocator();
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString file;
    int rows = 1'000'000;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size()) {
            rows = args[++i].toInt();
        } else if (file.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            file = QDir(args[i]).absolutePath();
        } else {
            file.clear();
            break;
        }
    }
    if (file.isEmpty() || rows < 1) {
        std::fputs("usage: report_runner FILE [--rows N]\n", stderr);
        return 2;
    }
    return Run(file, rows);
}
