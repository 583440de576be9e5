#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <deque>
#include <mutex>

class QTime;

// Levels of the application log. A line carries Errors, Warnings or All; the
// configured level is the highest still recorded (None records nothing).
enum class TLogLevel : int { None = 0, Errors = 1, Warnings = 2, All = 3 };

// The process-wide application log: daily UTF-16LE files, buffered writes,
// errors and warnings flushed at once, the rest by a one-second timer.
// Every member may be called from any thread and none of them throws: a
// failed write is reported once on stderr and the text stays buffered.
class TAppLog
{
public:
    using TClock = std::function<QDateTime()>;

    // Text kept in memory while no file can be written; beyond it the oldest
    // lines are dropped and one line in the file says how much was lost.
    static constexpr qsizetype DefaultBufferLimit = 8 * 1024 * 1024;
    // Lines written before the first Initialize (start-up, before the
    // settings are read) are kept, up to this much text, and go to the file
    // once the log is configured, as far as the level then set records them.
    static constexpr qsizetype EarlyLimit = 1024 * 1024;

    TAppLog();
    ~TAppLog();
    TAppLog(const TAppLog&) = delete;
    TAppLog& operator=(const TAppLog&) = delete;

    void Initialize(const QString& AppName, const QString& FileNamePrefix, const QString& LogPath,
                    int AutoCleanPeriod, TLogLevel Level);
    // Line breaks in Text are written as the two characters "\n" / "\r", so a
    // logged value (a file name) cannot forge further lines.
    void WriteLog(const QString& Text, TLogLevel Level);
    // Format holds %1..%99, replaced in one pass by Args (a value that itself
    // holds "%2" stays as it is).
    void WriteLogFmt(const QString& Format, const QStringList& Args, TLogLevel Level);
    // One Errors entry: the message, a line feed, the exception's text.
    void WriteLogException(const QString& AMsg, const std::exception& AException);
    void WriteLogException(const QString& AMsg, const QString& AExceptionText);
    void Commit();
    void Detach();

    QString LogFileName() const;
    QString LogPath() const;
    QString LogFileNamePrefix() const;
    QByteArray LogStream() const;  // a copy of the text not yet in the file (UTF-16LE)

    // One entry as it goes into the file: time, thread, level word and the
    // (already escaped) text, ending in a line feed.
    static QString FormatEntry(const QTime& Time, std::uint64_t ThreadId, TLogLevel Level, const QString& Text);
    static QString EscapeLineBreaks(const QString& Text);

    // Seams for tests: the clock (local time), the wait between the names a
    // busy day file makes us try, and the buffer limit.
    void SetClock(TClock Now);
    void SetRetryDelay(std::chrono::milliseconds Delay);
    void SetBufferLimit(qsizetype Bytes);

private:
    class TLogFile;
    struct TTimerLink;

    QDateTime Now() const;
    bool Records(TLogLevel Level) const;
    void AppendEntry(TLogLevel Level, const QString& EscapedText);
    void KeepEarly(TLogLevel Level, const QString& Entry);
    void TakeEarlyLines();
    void TrimBuffer();
    bool IsFlushDue(const QDateTime& Time);
    void CommitLocked();
    bool WriteDroppedNotice();
    QString OpenLogFile();  // empty, or why no file could be opened
    void DeleteOldLogFiles();
    void OnFlushTimer();
    void EnsureFlushTimer();
    static void CreateFlushTimer(const std::shared_ptr<TTimerLink>& Link);
    void ReportFailure(const QString& Detail);

    QString FLogPath;
    QString FLogFileName;
    int FAutoCleanPeriod = 0;
    std::unique_ptr<TLogFile> FLogStream;
    mutable std::recursive_mutex FLoggerCS;
    std::atomic<int> FLevel{static_cast<int>(TLogLevel::None)};
    std::atomic<bool> FConfigured{false};  // Initialize was called
    struct TEarlyLine
    {
        TLogLevel Level;
        QString Entry;  // as formatted when it was written
    };
    std::deque<TEarlyLine> FEarlyLines;
    qsizetype FEarlySize = 0;     // bytes of text in FEarlyLines, as the file would hold them
    qint64 FEarlyDropped = 0;     // bytes of early text dropped beyond EarlyLimit
    QByteArray FBufferStream;
    qint64 FLastWrite = 0;  // ms since the epoch
    QString FLogFileNamePrefix;

    QDate FLastCleanDay;            // invalid until the first clean-up after Initialize
    qint64 FDroppedBytes = 0;       // dropped from the buffer, not yet noted in the file
    bool FFailureReported = false;  // stderr already told about the current failure
    qsizetype FBufferLimit = DefaultBufferLimit;
    std::chrono::milliseconds FRetryDelay{500};
    TClock FClock;

    std::shared_ptr<TTimerLink> FTimerLink;
    std::atomic<bool> FTimerRequested{false};
};

// The one log object, created on first use and kept until the process ends;
// whatever is still buffered is written at exit.
TAppLog& AppLog();
