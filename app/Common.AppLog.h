#pragma once

#include <QString>

#include <exception>

// Levels of the application log. A line carries Errors, Warnings or All; the
// configured level is the highest still recorded (None records nothing).
enum class TLogLevel : int { None = 0, Errors = 1, Warnings = 2, All = 3 };

// The process-wide application log: daily UTF-16LE files, buffered writes,
// errors and warnings flushed at once, the rest by a one-second timer.
class TAppLog
{
public:
    TAppLog();
    ~TAppLog();
    TAppLog(const TAppLog&) = delete;
    TAppLog& operator=(const TAppLog&) = delete;

    void Initialize(const QString& AppName, const QString& FileNamePrefix, const QString& LogPath,
                    int AutoCleanPeriod, TLogLevel Level);
    void WriteLog(const QString& Text, TLogLevel Level);
    void WriteLogException(const QString& AMsg, const std::exception& AException);
    void WriteLogException(const QString& AMsg, const QString& AExceptionText);
    void Commit();
    void Detach();

    QString LogFileName() const;
    QString LogPath() const;
    QString LogFileNamePrefix() const;
};

// The one log object, created on first use and kept until the process ends.
TAppLog& AppLog();
