// The folder synchronisation tool over two trees of 10^5 files each (100
// folders of 1,000 files): the comparison through the engine alone, the same
// comparison started from the window and shown in its grids, the two in
// turn with their ratio (the goal: the window within 1.5 times the engine),
// and the steps a user feels: one screenful of the grid model's cells, and
// a page of scrolling painted in both grids (the goal: within a frame, 16 ms,
// with the folders' check marks mixed).
#include "frFileSync.h"
#include "qvlFileSync.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1'000;
constexpr qint64 kTime = 1'700'000'000;

void WriteFileAt(const QString& APath, const QByteArray& AContent, qint64 ASeconds)
{
    const QByteArray name = QFile::encodeName(APath);
    const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)::write(fd, AContent.constData(), static_cast<size_t>(AContent.size()));
    const struct timespec times[2] = {{ASeconds, 0}, {ASeconds, 0}};
    ::futimens(fd, times);
    ::close(fd);
}

// Both trees hold the same files; half of each folder's are newer on the
// left (equal bytes, so every pair of them is read), one in a hundred
// differs in content.
struct TTrees
{
    QString Left;
    QString Right;
};

const TTrees& Trees()
{
    static QTemporaryDir dir;
    static const TTrees trees = [] {
        const TTrees t{dir.path() + QStringLiteral("/Left"), dir.path() + QStringLiteral("/Right")};
        for (int f = 0; f < kFolders; ++f)
            for (const QString& root : {t.Left, t.Right}) {
                const QString folder = QStringLiteral("%1/folder-%2").arg(root).arg(f, 3, 10, QLatin1Char('0'));
                QDir().mkpath(folder);
                for (int i = 0; i < kFilesPerFolder; ++i) {
                    const bool left = root == t.Left;
                    QByteArray content = QByteArray("photo ") + QByteArray::number(f * kFilesPerFolder + i);
                    if (!left && i % 100 == 7)
                        content += "!";
                    WriteFileAt(QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0')), content,
                                kTime + (left && i % 2 == 0 ? 60 : 0));
                }
            }
        return t;
    }();
    return trees;
}

double EngineComparison()
{
    const TTrees& t = Trees();
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    std::optional<TComparisonResult> result = TFolderComparison(t.Left, t.Right, cancel).CompareFolders();
    benchmark::DoNotOptimize(result->Files[pnLeft].size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The window, shown, with its comparison of the two trees done: compare
// clicked, the worker's messages taken as they come, the grids painted.
class TShownWindow
{
public:
    TShownWindow()
    {
        FForm.resize(1024, 768);
        FForm.show();
        Frame().FPanels[pnLeft]->setEditText(Trees().Left);
        Frame().FPanels[pnRight]->setEditText(Trees().Right);
    }
    TfrFileSync& Frame() { return *FForm.FFileSync; }

    double Compare()
    {
        const auto started = std::chrono::steady_clock::now();
        Frame().btnCompareClick();
        while (Frame().IsRunning())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        Paint();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    void Paint()
    {
        QApplication::processEvents();
        for (QTableView* grid : Frame().FGrids)
            grid->viewport()->repaint();
    }

private:
    TfmFileSync FForm;
};

void BM_EngineComparison(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(EngineComparison());
    state.SetItemsProcessed(state.iterations() * 2 * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_EngineComparison)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_WindowComparison(benchmark::State& state)
{
    TShownWindow window;
    for (auto _ : state)
        state.SetIterationTime(window.Compare());
    state.SetItemsProcessed(state.iterations() * 2 * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_WindowComparison)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The two in turn, so a load on the machine weighs on both alike.
void BM_WindowOverEngine(benchmark::State& state)
{
    TShownWindow window;
    std::vector<double> ratios;
    double engine = 0;
    double shown = 0;
    for (auto _ : state) {
        const double e = EngineComparison();
        const double w = window.Compare();
        engine += e;
        shown += w;
        ratios.push_back(w / e);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["engine_s"] = engine / double(state.iterations());
    state.counters["window_s"] = shown / double(state.iterations());
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_WindowOverEngine)->Unit(benchmark::kMillisecond)->Iterations(5);

// A window whose left grid shows the top level (100 folders of 1,000 files)
// with the newer half of every folder checked: each folder row is mixed.
class TMixedWindow : public TShownWindow
{
public:
    TMixedWindow()
    {
        Compare();
        Frame().ApplyAutoSelect(pnLeft, auNewer);
        Paint();
    }
};

void BM_ScreenfulOfCells(benchmark::State& state)
{
    TMixedWindow window;
    QTableView* grid = window.Frame().FGrids[pnLeft];
    QAbstractItemModel* model = grid->model();
    const int rows = std::min(model->rowCount(), grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize() + 1);
    const int roles[] = {Qt::DisplayRole,    Qt::DecorationRole, Qt::CheckStateRole, Qt::BackgroundRole,
                         Qt::ForegroundRole, Qt::TextAlignmentRole, Qt::FontRole,    Qt::ToolTipRole,
                         Qt::SizeHintRole,   Qt::AccessibleTextRole};
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                for (const int role : roles)
                    benchmark::DoNotOptimize(model->index(r, c).data(role));
        worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["rows"] = rows;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ScreenfulOfCells)->Unit(benchmark::kMicrosecond);

void BM_ScrollStep(benchmark::State& state)
{
    TMixedWindow window;
    QTableView* grid = window.Frame().FGrids[pnLeft];
    QScrollBar* bar = grid->verticalScrollBar();
    double worst = 0;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A page down (and back to the top at the end): both grids follow
        // and paint.
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
        for (QTableView* each : window.Frame().FGrids)
            each->viewport()->repaint();
        worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
        ++step;
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The window keeps its recent folders in the settings: never the real home's.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(home.path() + QLatin1Char('/') + QLatin1String(name)));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
