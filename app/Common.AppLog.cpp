#include "Common.AppLog.h"

// Placeholder until the log lands: records nothing.
TAppLog::TAppLog() = default;
TAppLog::~TAppLog() = default;
void TAppLog::Initialize(const QString&, const QString&, const QString&, int, TLogLevel) {}
void TAppLog::WriteLog(const QString&, TLogLevel) {}
void TAppLog::WriteLogException(const QString&, const std::exception&) {}
void TAppLog::WriteLogException(const QString&, const QString&) {}
void TAppLog::Commit() {}
void TAppLog::Detach() {}
QString TAppLog::LogFileName() const { return {}; }
QString TAppLog::LogPath() const { return {}; }
QString TAppLog::LogFileNamePrefix() const { return {}; }

TAppLog& AppLog()
{
    static TAppLog* log = new TAppLog();  // never freed: workers may log during exit
    return *log;
}
