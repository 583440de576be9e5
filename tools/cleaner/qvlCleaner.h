#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class TToolAppearance;

// One entry of the cleaner's message queue: a progress (-1 leaves the bar
// alone) and a log line that is added or replaces the last one.
struct TMessageRec
{
    int Progress = -1;
    QString Text;
    bool NewLine = false;
};

// What the window and its worker share: the queue the worker fills and the
// window's timer empties, and the cancel flag. Kept alive by both, so a
// window closed during a run leaves the worker nothing dangling.
struct TCleanerShared
{
    std::mutex Lock;
    std::deque<TMessageRec> Queue;
    std::atomic<bool> Canceled{false};
    std::atomic<bool> Running{false};
    // Pause after each queued message, so the window can show every step.
    int QueueDelayMs = 30;

    void Push(int AProgress, const QString& AText, bool ANewLine);
    bool Pop(TMessageRec& ARec);
};

// The script that removes every file track without a file from the Music library.
QString DeadTrackScript();

// "iTunes Dead Track Cleaner": one script run through the script runner on
// a worker, with a progress bar and a log fed by the worker's queue.
class TfmCleaner final : public QDialog
{
    Q_OBJECT

public:
    explicit TfmCleaner(QWidget* AParent = nullptr);
    ~TfmCleaner() override;

    void bStartClick();
    void bCloseClick();
    // While a cleanup runs (the Start button's tag is 1).
    bool IsRunning() const;
    TCleanerShared& Shared() { return *FShared; }

    QLabel* txtInfo = nullptr;
    QGroupBox* gbStatus = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QListWidget* lbMessageLog = nullptr;
    QLabel* AniIndicator = nullptr;
    QPushButton* bStart = nullptr;
    QPushButton* bClose = nullptr;
    QTimer* MessageTimer = nullptr;

private:
    void StartCleanup();
    void CleanupDone();
    void MessageTimerTimer();

    std::shared_ptr<TCleanerShared> FShared = std::make_shared<TCleanerShared>();
    std::unique_ptr<TToolAppearance> FAppearance;
};
