// How long the main window holds its event loop at a large result. Builds a
// result of N local items in G groups as a scan leaves it (on a worker, as the
// scan thread does), hands it to the real main window on the offscreen
// platform, and drives the window's own steps: the end of the scan, Manual
// Review, a hand check, each sort, table and tree, the file-type buttons, the
// search filter, every selection rule, the save and load of a scan file and
// Clear results. A timer every 50 ms records how long the event loop went
// without turning; one line a step gives the longest hold, the step's time
// and the resident memory after it.
//
//   window_runner [--items N] [--groups G] [--tree FOLDER] [--real] [--steps NAME,...]
//
// 1,000,000 items in 300,000 groups by default. The items name files under
// FOLDER (a temporary folder by default); with --real they are made there
// (empty, once: a later run over the same FOLDER finds them), else a rule
// that asks the disk finds them gone, as after a clean-up elsewhere.

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.MainThread.h"
#include "qvlMain.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.Selection.h"
#include "qvlScanFile.h"
#include "qvlSearchFilter.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Common.Local.h"
#include "uScanner.Filesystem.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

struct TOptions
{
    qint64 Items = 1'000'000;
    qint64 Groups = 300'000;
    QString Tree;
    bool Real = false;  // the items' files made (empty), so rules find them
    QStringList Steps;  // empty: all
};

long ResidentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// The event loop's longest pause while armed: the gap between two turns of a
// 50 ms timer, less the 50 ms it waits anyway.
class TLoopProbe final : public QObject
{
public:
    TLoopProbe()
    {
        FTimer.setInterval(50);
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start();
        FClock.start();
    }
    void Arm()
    {
        FLast = FClock.elapsed();
        FLongest = 0;
    }
    qint64 Longest()
    {
        Tick();
        return FLongest;
    }

private:
    void Tick()
    {
        const qint64 now = FClock.elapsed();
        FLongest = std::max(FLongest, now - FLast - 50);
        FLast = now;
    }

    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    qint64 FLongest = 0;
};

void Wait(int AMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < AMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool WaitFor(const std::function<bool()>& ADone, int ATimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!ADone()) {
        if (clock.elapsed() > ATimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class TRunner
{
public:
    TRunner(const TOptions& AOptions, TfmMain& AForm) : FOptions(AOptions), FForm(AForm) {}

    // Runs AStep from the event loop, waits until ADone, then half a second
    // more for what the step left to timers; prints the longest hold.
    void Step(const char* AName, const std::function<void()>& AStep, const std::function<bool()>& ADone = {})
    {
        if (!FOptions.Steps.isEmpty() && !FOptions.Steps.contains(QLatin1String(AName)))
            return;
        Wait(300);
        bool returned = false;
        FProbe.Arm();
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, &FForm, [&] {
            AStep();
            returned = true;
        });
        const bool done = WaitFor([&] { return returned && (!ADone || ADone()); }, 600'000);
        const qint64 elapsed = clock.elapsed();
        Wait(500);
        std::printf("%-28s hold %6lld ms   time %6lld ms   RSS %6ld MiB%s\n", AName,
                    static_cast<long long>(FProbe.Longest()), static_cast<long long>(elapsed), ResidentMiB(),
                    done ? "" : "   (did not finish)");
        std::fflush(stdout);
    }

    void Memory(const char* AName)
    {
        std::printf("%-28s RSS %6ld MiB\n", AName, ResidentMiB());
        std::fflush(stdout);
    }

    template <typename T>
    T* Find(const char* AName)
    {
        return FForm.findChild<T*>(QLatin1String(AName));
    }

    void Click(const char* AButton)
    {
        if (auto* button = Find<QPushButton>(AButton))
            button->click();
        else
            std::fprintf(stderr, "no button %s\n", AButton);
    }

    void Trigger(const char* AAction)
    {
        if (auto* action = Find<QAction>(AAction))
            action->trigger();
        else
            std::fprintf(stderr, "no action %s\n", AAction);
    }

private:
    const TOptions& FOptions;
    TfmMain& FForm;
    TLoopProbe FProbe;
};

// The folder of member AMember of group AGroup: as a photo library copied a
// few times, a hundred files an album.
QString MemberFolder(const QString& ATree, qint64 AGroup, int AMember)
{
    return QStringLiteral("%1/copy%2/Photos/%3/Holiday album %4/")
        .arg(ATree)
        .arg(AMember)
        .arg(2000 + (AGroup / 20000) % 25)
        .arg(AGroup / 100, 5, 10, QLatin1Char('0'));
}

const char* const Extensions[] = {".jpg", ".png", ".mp3", ".pdf", ".zip", ".mov", ".dat", ".jpg"};

// What the scan thread does from its walk to its end: the items, their
// groups, the filter, the sort and the scanner's default rule.
void BuildResult(TScanEngine& AEngine, const TOptions& AOptions, const QString& ATree)
{
    struct stat root {};
    ::stat(QFile::encodeName(ATree).constData(), &root);
    AEngine.Progress().SetStatus(ssScanFolders);
    std::mt19937 random(7);
    const std::int64_t base = 1'600'000'000LL * 1'000'000'000LL;
    std::vector<TDuplicateGroup> groups(static_cast<std::size_t>(AOptions.Groups));
    std::vector<QString> folders;
    QString lastFolder;
    QString lastMade;
    for (qint64 i = 0; i < AOptions.Items; ++i) {
        const qint64 group = i % AOptions.Groups;
        const int member = static_cast<int>(i / AOptions.Groups);
        QString folder = MemberFolder(ATree, group, member);
        // The items of one folder share its text, as a walk gives them.
        if (folder == lastFolder)
            folder = lastFolder;
        lastFolder = folder;
        TDirRecord record;
        record.Name = QStringLiteral("IMG_%1%2").arg(group, 8, 10, QLatin1Char('0')).arg(QLatin1String(Extensions[group % 8]));
        record.Kind = TEntryKind::ekFile;
        record.Target = TEntryKind::ekFile;
        record.Size = 1000 + (group * 7919) % 1'000'000;
        record.ModifiedNs = base + static_cast<std::int64_t>(random() % 100'000'000) * 1'000'000'000LL;
        record.ChangedNs = record.ModifiedNs;
        record.Mode = S_IFREG | 0644;
        record.Device = root.st_dev;
        record.Inode = static_cast<ino_t>(i + 100);
        record.LinkCount = 1;
        record.EntryDevice = record.Device;
        record.EntryInode = record.Inode;
        if (AOptions.Real) {
            const QString path = folder + record.Name;
            if (folder != lastMade) {
                QDir().mkpath(folder);
                lastMade = folder;
            }
            const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        AEngine.AddFile(std::make_unique<TLocalFile>(folder, record));
    }
    for (const auto& item : AEngine.AllFiles()) {
        auto& members = groups[static_cast<std::size_t>(item->IndexInList() % AOptions.Groups)].Files;
        if (!members.empty())
            item->SetHasDuplicate(true);
        members.push_back(item.get());
    }
    AEngine.AssignGroups(groups);
    AEngine.Progress().Report(100);
    AEngine.FinishGroups();
    AEngine.Results().ResetSortState(atGroup, soAsc, AppSettings().ViewMode());
    if (AEngine.Results().FilterCategory() != CategoryAll)
        AEngine.Results().SetFilterCategory(CategoryAll);  // filters and sorts
    else
        AEngine.Results().UpdateFilter(true);
    if (TScanner* scanner = AEngine.CurrentScanner())
        AEngine.AutoSelect(static_cast<std::uint8_t>(scanner->DefaultSelectMethod()), EmptyAutoSelectParams, true);
}

bool ParseOptions(const QStringList& AArgs, TOptions& AOptions)
{
    for (qsizetype i = 1; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        const bool hasValue = i + 1 < AArgs.size();
        bool ok = true;
        if (arg == QLatin1String("--items") && hasValue)
            AOptions.Items = AArgs[++i].toLongLong(&ok);
        else if (arg == QLatin1String("--groups") && hasValue)
            AOptions.Groups = AArgs[++i].toLongLong(&ok);
        else if (arg == QLatin1String("--tree") && hasValue)
            AOptions.Tree = QDir(AArgs[++i]).absolutePath();
        else if (arg == QLatin1String("--real"))
            AOptions.Real = true;
        else if (arg == QLatin1String("--steps") && hasValue)
            AOptions.Steps = AArgs[++i].split(QLatin1Char(','));
        else
            return false;
        if (!ok)
            return false;
    }
    return AOptions.Items >= 2 && AOptions.Groups >= 1 && AOptions.Groups * 2 <= AOptions.Items;
}

} // namespace

int main(int argc, char** argv)
{
    // Never the user's settings, log or last scan.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TuneMemoryAllocator();  // as the program does at its start
    TOptions options;
    if (!ParseOptions(QCoreApplication::arguments(), options)) {
        std::fputs("usage: window_runner [--items N] [--groups G] [--tree FOLDER] [--real] [--steps NAME,...]\n", stderr);
        return 2;
    }
    const QString tree = options.Tree.isEmpty() ? home.path() + QStringLiteral("/tree") : options.Tree;
    QDir().mkpath(tree);

    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), home.path() + QStringLiteral("/log"), 0,
                        TLogLevel::Warnings);
    TScanEngine& engine = ScanEngine();
    engine.SetPhasePause(std::chrono::milliseconds(0));
    RegisterFilesystemScanModes(engine);
    AppSettings().SetScanMode(cmSHA256);
    // The last scan is saved as the window saves it at every scan's end.
    AppSettings().SetAutoSaveResults(true);
    AppSettings().SetSaveResultsDirectory(home.path() + QStringLiteral("/results"));

    TfmMain form;
    form.resize(1400, 900);
    form.show();
    WaitFor([&] { return form.isVisible(); }, 10'000);
    Wait(2500);
    TRunner run(options, form);
    run.Memory("fresh window");
    std::printf("%lld items in %lld groups, under %s\n", static_cast<long long>(options.Items),
                static_cast<long long>(options.Groups), qPrintable(tree));

    std::thread scan;
    run.Step(
        "scan end",
        [&] {
            engine.Progress().SetStatus(ssStarted);
            scan = std::thread([&] {
                BuildResult(engine, options, tree);
                Queue([&engine] { engine.Progress().SetStatus(ssFinished); });
            });
        },
        [&] { return engine.Status() == ssFinished && form.CurrentStep() >= 2; });
    if (scan.joinable())
        scan.join();
    std::printf("step %d, %zu rows, %lld duplicates\n", form.CurrentStep(), engine.Results().Files().size(),
                static_cast<long long>(engine.Progress().DuplicateCount()));
    run.Step("manual review", [&] { run.Click("btnStartScan"); }, [&] { return form.CurrentStep() == 3; });
    TResultsGrid* grid = form.ResultsGrid();
    run.Step("select a row", [&] { grid->SelectRow(10); });
    run.Step("check a row", [&] { emit grid->CellClicked(10, colCheck, Qt::NoModifier); });
    for (const auto& [name, column] : {std::pair{"sort by name", colFileName}, std::pair{"sort by path", colPath},
                                       std::pair{"sort by size", colSize}, std::pair{"sort by modified", colModified},
                                       std::pair{"sort by group", colGroup}}) {
        run.Step(name, [&, column = column] { emit grid->Header().sectionClicked(column); });
        run.Step((QByteArray(name) + " again").constData(), [&, column = column] {
            emit grid->Header().sectionClicked(column);
        });
    }
    run.Step("tree view", [&] { run.Click("vwTree"); });
    run.Step("table view", [&] { run.Click("vwTable"); });
    run.Step("pictures only", [&] { run.Click("btnPictures"); });
    run.Step("all files", [&] { run.Click("btnAllFiles"); });
    run.Step("search filter", [&] {
        GlobalSearchFilter().SetFileNamePattern(QStringLiteral("*/copy1/*"));
        GlobalSearchFilter().SetSearchFilterActive(true);
    });
    run.Step("search filter off", [&] { run.Click("imgFilterClose"); });
    grid->SelectRow(10);
    for (const TSelectMenuEntry& entry : SelectMenuEntries) {
        if (entry.Tag == 0)
            continue;
        const QByteArray name = QByteArray("rule ") + QByteArray::number(entry.Tag);
        if (entry.Tag == 14) {
            // The custom folder as its dialog answers it.
            run.Step(name.constData(), [&] {
                engine.AutoSelect(14, {MemberFolder(tree, 0, 1), QStringLiteral("True")}, true);
            });
            continue;
        }
        run.Step(name.constData(), [&, &entry = entry] { run.Trigger(entry.Name); });
    }
    run.Step("select all box", [&] { emit grid->Header().SelectAllToggled(true); });
    run.Step("clear results", [&] { run.Trigger("miProcessClear"); });
    // The window gives freed memory back once idle a moment.
    Wait(2500);
    run.Memory("cleared, idle");
    run.Step(
        "load last scan", [&] { run.Trigger("miImportLastScan"); },
        [&] { return engine.Status() == ssFinished && !engine.IsScanThreadRunning(); });
    run.Memory("end");
    return 0;
}
