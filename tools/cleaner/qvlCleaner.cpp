/*
 * Removes dead tracks from the music library by running one AppleScript on a detached worker
 * thread while the dialog shows its progress. The worker pushes messages into a shared queue, and
 * a timer in the window takes out one per tick and applies it to the bar and the log. Cancelling
 * only sets a flag that the worker reads between steps. When the worker ends it queues
 * CleanupDone, which puts the buttons back, and the timer runs on until the queue is empty.
 */
#include "qvlCleaner.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.PlatformDialogs.h"
#include "Common.ScriptRunner.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uToolAppearance.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace {

const char* const InfoTip = "Press Start to find and delete invalid track references from iTunes.";
const char* const InfoNote = "NOTE: Korvane will need to close iTunes when the cleanup is complete.";
const char* const Processing = "Processing tracks ...";
const char* const TrackCleanup = "iTunes Invalid tracks cleanup";
const char* const Done = "iTunes Dead Track Cleaner was successful!";
const char* const Failed = "iTunes Dead Track Cleaner failed:";
const char* const Canceled = "Operation canceled by user.";

QString Tr(const char* AText)
{
    return Translate(QString::fromLatin1(AText));
}

} // namespace

// Adds a message at the back of the queue and then pauses the calling thread for QueueDelayMs. The
// lock is released before the pause; held through it, Pop would block the window's thread for that
// time.
void TCleanerShared::Push(int AProgress, const QString& AText, bool ANewLine)
{
    {
        std::lock_guard guard(Lock);
        Queue.push_back({AProgress, AText, ANewLine});
    }
    if (QueueDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(QueueDelayMs));
}

// Takes the oldest message without waiting. On an empty queue it returns false and leaves ARec as
// it was.
bool TCleanerShared::Pop(TMessageRec& ARec)
{
    std::lock_guard guard(Lock);
    if (Queue.empty())
        return false;
    ARec = std::move(Queue.front());
    Queue.pop_front();
    return true;
}

// Builds the script from a table of indent depths and lines, joined by newlines. A track whose
// file is gone has the location "missing value", which turns into the path "/missing value". The
// ids are gathered first and deleted in a second loop, so the tracks being walked through do not
// change under the first one.
QString DeadTrackScript()
{
    static const struct
    {
        int Tabs;
        const char* Text;
    } lines[] = {
        {0, "tell application \"Music\""},
        {1, "set aInvalidTracks to {}"},
        {1, "repeat with aTrack in every file track"},
        {2, "set aPath to POSIX path of (aTrack's location as string)"},
        {2, "if aPath is \"/missing value\" then"},
        {3, "set end of aInvalidTracks to aTrack's id"},
        {2, "end if"},
        {1, "end repeat"},
        {1, "repeat with aID in aInvalidTracks"},
        {2, "delete (some track whose id is aID)"},
        {1, "end repeat"},
        {0, "end tell"},
    };
    QStringList script;
    for (const auto& line : lines)
        script << QString(line.Tabs, QLatin1Char('\t')) + QString::fromLatin1(line.Text);
    return script.join(QLatin1Char('\n'));
}

TfmCleaner::TfmCleaner(QWidget* AParent) : QDialog(AParent ? AParent : ApplicationMainForm())
{
    setObjectName(QStringLiteral("fmCleaner"));
    setWindowTitle(QLatin1Char(' ') + Translate(QStringLiteral("iTunes Dead Track Cleaner")));
    resize(541, 244);
    auto* column = new QVBoxLayout(this);
    txtInfo = new QLabel(Tr(InfoTip) + QLatin1Char('\n') + Tr(InfoNote), this);
    txtInfo->setObjectName(QStringLiteral("txtInfo"));
    txtInfo->setTextFormat(Qt::PlainText);
    column->addWidget(txtInfo);

    gbStatus = new QGroupBox(Translate(QStringLiteral("Status")), this);
    gbStatus->setObjectName(QStringLiteral("gbStatus"));
    auto* status = new QVBoxLayout(gbStatus);
    lbMessageLog = new QListWidget(gbStatus);
    lbMessageLog->setObjectName(QStringLiteral("lbMessageLog"));
    ProgressBar = new QProgressBar(gbStatus);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    status->addWidget(lbMessageLog, 1);
    status->addWidget(ProgressBar);
    column->addWidget(gbStatus, 1);

    auto* bar = new QHBoxLayout;
    AniIndicator = new QLabel(QStringLiteral("\u2026"), this);
    AniIndicator->setObjectName(QStringLiteral("AniIndicator"));
    AniIndicator->hide();
    bStart = new QPushButton(Translate(QStringLiteral("Start")), this);
    bStart->setObjectName(QStringLiteral("bStart"));
    bStart->setProperty("Tag", 0);
    bClose = new QPushButton(Translate(QStringLiteral("Close")), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bar->addWidget(AniIndicator);
    bar->addStretch(1);
    bar->addWidget(bStart);
    bar->addWidget(bClose);
    column->addLayout(bar);

    MessageTimer = new QTimer(this);
    MessageTimer->setInterval(10);
    // Single shot, so each tick decides in MessageTimerTimer whether there will be another, and an
    // idle window has no timer running.
    MessageTimer->setSingleShot(true);
    connect(MessageTimer, &QTimer::timeout, this, [this] { MessageTimerTimer(); });
    connect(bStart, &QPushButton::clicked, this, [this] { bStartClick(); });
    connect(bClose, &QPushButton::clicked, this, [this] { bCloseClick(); });

    FAppearance = std::make_unique<TToolAppearance>(this);
    HideBorderIcons(this, TBorderIcon::biMinimize | TBorderIcon::biMaximize);
}

// Tells a worker that is still running to skip the steps it has not begun. The worker holds its
// own reference to the shared state, so nothing has to be waited for here.
TfmCleaner::~TfmCleaner()
{
    FShared->Canceled = true;
}

bool TfmCleaner::IsRunning() const
{
    return bStart->property("Tag").toInt() == 1;
}

// The same button starts and stops. After a stop the tag stays 1 until CleanupDone, so further
// clicks only repeat the cancel and cannot start a second worker beside the first.
void TfmCleaner::bStartClick()
{
    if (IsRunning())
        FShared->Canceled = true;
    else
        StartCleanup();
}

void TfmCleaner::bCloseClick()
{
    FShared->Canceled = true;
    lbMessageLog->clear();
    close();
}

void TfmCleaner::StartCleanup()
{
    MessageTimer->start();
    bStart->setProperty("Tag", 1);
    AniIndicator->show();
    bStart->setText(Translate(QStringLiteral("Stop")));
    // Has to be reset before the thread starts, as an earlier stop or close leaves the flag set
    // and the worker would then skip all its work.
    FShared->Canceled = false;
    FShared->Running = true;
    lbMessageLog->clear();

    // The worker keeps the shared state alive; its end reaches the window
    // only while the window exists.
    std::thread([shared = FShared, window = QPointer<TfmCleaner>(this)] {
        if (!shared->Canceled)
            shared->Push(0, Translate(QStringLiteral("Initialization ...")), true);
        // The last look at the cancel flag before the script. Once ExecuteAppleScript has been
        // called, a stop no longer interrupts it, and the result is still logged.
        if (!shared->Canceled) {
            // In a full run this text replaces "Initialization ..." and the later ones get their
            // own lines, so the log ends with three: initialization complete, processing, and the
            // result.
            shared->Push(-1, Translate(QStringLiteral("Initialization complete.")), false);
            shared->Push(33, Tr(Processing), true);
            QString output;
            if (ExecuteAppleScript(DeadTrackScript(), output)) {
                AppLog().WriteLog(Tr(TrackCleanup), TLogLevel::All);
                shared->Push(66, Tr(Done), true);
            } else {
                // A script that failed must not read as a success.
                AppLog().WriteLog(Tr(Failed) + QLatin1Char(' ') + output, TLogLevel::Errors);
                shared->Push(66, Tr(Failed) + QLatin1Char(' ') + output, true);
            }
            // Empty text moves the bar to 100 without touching the log.
            shared->Push(100, QString(), true);
        }
        shared->Running = false;
        // The window pointer is tested inside the queued call, because the window can be destroyed
        // between queueing and running it.
        Queue([window] {
            if (window)
                window->CleanupDone();
        });
    }).detach();
}

void TfmCleaner::CleanupDone()
{
    // Progress -1 and no new line: the bar stays where it is and the notice replaces the last log
    // line.
    if (FShared->Canceled)
        FShared->Push(-1, Tr(Canceled), false);
    bStart->setProperty("Tag", 0);
    AniIndicator->hide();
    bStart->setText(Translate(QStringLiteral("Start")));
    if (!MessageTimer->isActive())
        MessageTimer->start();
}

// Handles at most one message per tick, so quick steps still show one after another. It rearms
// itself while a run is on, even if the queue is empty for the moment, and afterwards until
// nothing is left to take.
void TfmCleaner::MessageTimerTimer()
{
    TMessageRec rec;
    const bool taken = FShared->Pop(rec);
    if (taken) {
        if (rec.Progress != -1)
            ProgressBar->setValue(rec.Progress);
        if (!rec.Text.isEmpty()) {
            // The first text is added even when it asks to replace, since an empty log has no last
            // line to overwrite.
            if (lbMessageLog->count() == 0 || rec.NewLine)
                lbMessageLog->addItem(rec.Text);
            else
                lbMessageLog->item(lbMessageLog->count() - 1)->setText(rec.Text);
            lbMessageLog->scrollToBottom();
        }
    }
    if (taken || IsRunning())
        MessageTimer->start();
}
