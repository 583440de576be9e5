#include "Common.AppLog.h"

#include "Common.AppRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FlushIntervalMs = 1000;
constexpr int DayFileAttempts = 5;  // the day's name, then copy2 .. copy5
constexpr qsizetype DayFileSuffixLength = 14;  // "yyyy-mm-dd.log"

QString WriteErrorText(const QString& Detail)
{
    return QStringLiteral("Unable to write log. Please check program settings and then re-enable logging.\n"
                          "Error Message: ")
           + Detail;
}

QString ErrorText(int Error)
{
    return QString::fromStdString(std::error_code(Error, std::generic_category()).message());
}

QString LevelWord(TLogLevel Level)
{
    switch (Level) {
    case TLogLevel::Errors: return QStringLiteral("Error");
    case TLogLevel::Warnings: return QStringLiteral("Warning");
    case TLogLevel::All: return QStringLiteral("Info");
    case TLogLevel::None: break;
    }
    return {};
}

// The kernel's thread id: what ps, top and gdb show for the same thread.
std::uint64_t CurrentThreadId()
{
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(::gettid());
    return id;
}

void AppendUtf16LE(QByteArray& Out, QStringView Text)
{
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        Out.append(reinterpret_cast<const char*>(Text.utf16()), Text.size() * 2);
    } else {
        for (const QChar ch : Text) {
            char unit[2];
            qToLittleEndian<quint16>(ch.unicode(), unit);
            Out.append(unit, 2);
        }
    }
}

QByteArray Utf16LE(QStringView Text)
{
    QByteArray out;
    AppendUtf16LE(out, Text);
    return out;
}

QString WithDelimiter(const QString& Folder)
{
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

bool FolderExists(const QString& Folder)
{
    struct stat st {};
    return ::stat(QFile::encodeName(Folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing part of Folder readable by the user only: the log
// names the files the user works on.
bool MakeFolder(const QString& Folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(Folder));
    if (path.isEmpty())
        return false;
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return FolderExists(Folder);
}

// The per-user state folder of AppName: $XDG_STATE_HOME/<AppName>/, or
// ~/.local/state/<AppName>/ when the variable is unset or not absolute.
QString DefaultLogFolder(const QString& AppName)
{
    return WithDelimiter(GetSystemLogFolder(AppName, QStringLiteral("Logs")));
}

QString ExecutableName()
{
    const QString name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).completeBaseName();
    return name.isEmpty() ? QStringLiteral("korvane") : name;
}

QString DayFileName(const QString& Prefix, const QDate& Day, int Attempt)
{
    QString name = Prefix + Day.toString(u"yyyy-MM-dd");
    if (Attempt > 1)
        name += QStringLiteral("copy") + QString::number(Attempt);
    return name + QStringLiteral(".log");
}

bool IsAsciiDigit(QChar Ch)
{
    return Ch >= QLatin1Char('0') && Ch <= QLatin1Char('9');
}

// Prefix + "????-??-??.log"; the numbered copies never match.
bool MatchesDayFileName(const QString& Name, const QString& Prefix)
{
    return Name.size() == Prefix.size() + DayFileSuffixLength && Name.startsWith(Prefix)
           && Name.endsWith(QStringLiteral(".log")) && Name[Prefix.size() + 4] == QLatin1Char('-')
           && Name[Prefix.size() + 7] == QLatin1Char('-');
}

// The date in a day file's name; a part that is not a number reads as 1899,
// 12 or 31, and a date that cannot be formed as 30 December 1899.
QDate DateFromName(const QString& Name)
{
    const QString part = Name.mid(Name.size() - DayFileSuffixLength, 10);
    const auto number = [&](qsizetype From, qsizetype Length, int Fallback) {
        bool ok = false;
        const int value = part.mid(From, Length).toInt(&ok);
        return ok ? value : Fallback;
    };
    const QDate date(number(0, 4, 1899), number(5, 2, 12), number(8, 2, 31));
    return date.isValid() ? date : QDate(1899, 12, 30);
}

// Birth time where the file system keeps one, else the modification time.
bool CreationTime(const QByteArray& Path, QDateTime& Time)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, Path.constData(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return false;
    const statx_timestamp& stamp = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    Time = QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000);
    return true;
}

// Replaces %1..%99 in one pass, so a value holding "%2" is not expanded again.
QString FormatArguments(const QString& Format, const QStringList& Args)
{
    QString out;
    out.reserve(Format.size());
    for (qsizetype i = 0; i < Format.size(); ++i) {
        if (Format[i] == QLatin1Char('%') && i + 1 < Format.size() && IsAsciiDigit(Format[i + 1])) {
            qsizetype next = i + 2;
            int index = Format[i + 1].digitValue();
            if (next < Format.size() && IsAsciiDigit(Format[next])
                && index * 10 + Format[next].digitValue() <= Args.size()) {
                index = index * 10 + Format[next].digitValue();
                ++next;
            }
            if (index >= 1 && index <= Args.size()) {
                out += Args[index - 1];
                i = next - 1;
                continue;
            }
        }
        out += Format[i];
    }
    return out;
}

} // namespace

// The open day file: a descriptor holding an exclusive flock, so a second
// writer (another instance) sees it as busy and moves on to a copy.
class TAppLog::TLogFile
{
public:
    static std::unique_ptr<TLogFile> Open(const QString& Name, int& Error)
    {
        // No symlinks: a planted link must not redirect the log into another file.
        const int fd = ::open(QFile::encodeName(Name).constData(),
                              O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            Error = errno;
            return nullptr;
        }
        std::unique_ptr<TLogFile> file(new TLogFile(fd));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            Error = errno;
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            Error = EINVAL;
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Error = errno;
            return nullptr;
        }
        // A new (or empty) file starts with the byte-order mark; an existing
        // one gets an empty line between this run's lines and the last run's.
        if (::fstat(fd, &st) != 0) {
            Error = errno;
            return nullptr;
        }
        const QByteArray head = st.st_size == 0 ? QByteArray("\xFF\xFE", 2) : QByteArray("\n\0", 2);
        if (file->Write(head.constData(), head.size(), Error) != head.size())
            return nullptr;
        return file;
    }

    ~TLogFile() { ::close(FFd); }
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // False once the file was deleted, or moved away and maybe replaced.
    bool IsStillNamed(const QString& Name) const
    {
        struct stat byName {}, open {};
        return ::lstat(QFile::encodeName(Name).constData(), &byName) == 0 && ::fstat(FFd, &open) == 0
               && byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
    }

    // Bytes written; less than Size when writing failed (Error says why).
    qsizetype Write(const char* Data, qsizetype Size, int& Error)
    {
        qsizetype done = 0;
        while (done < Size) {
            const ssize_t n = ::write(FFd, Data + done, static_cast<size_t>(Size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Error = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }

private:
    explicit TLogFile(int Fd) : FFd(Fd) {}
    int FFd;
};

// Shared between the log and its timer's handlers, so that a log destroyed
// first leaves an inert timer behind rather than a dangling pointer.
struct TAppLog::TTimerLink
{
    std::mutex Lock;
    TAppLog* Log = nullptr;
    QTimer* Timer = nullptr;  // created, used and deleted on the main thread
};

TAppLog::TAppLog() : FTimerLink(std::make_shared<TTimerLink>())
{
    FTimerLink->Log = this;
    EnsureFlushTimer();
}

TAppLog::~TAppLog()
{
    QTimer* timer = nullptr;
    {
        std::lock_guard guard(FTimerLink->Lock);  // waits for a running timer handler
        FTimerLink->Log = nullptr;
        timer = FTimerLink->Timer;
        FTimerLink->Timer = nullptr;
    }
    // The timer exists only while the application object (its owner) does.
    if (timer != nullptr && QThread::currentThread() == timer->thread())
        delete timer;
    Commit();
}

QDateTime TAppLog::Now() const
{
    return FClock ? FClock() : QDateTime::currentDateTime();
}

void TAppLog::Initialize(const QString& AppName, const QString& FileNamePrefix, const QString& LogPath,
                         int AutoCleanPeriod, TLogLevel Level)
{
    try {
        EnsureFlushTimer();
        const QString defaultFolder = DefaultLogFolder(AppName);
        QString folder = WithDelimiter(LogPath.isEmpty() ? defaultFolder : LogPath);
        if (!MakeFolder(folder)) {
            folder = defaultFolder;
            MakeFolder(folder);
        }
        std::lock_guard guard(FLoggerCS);
        // The file of another folder or prefix is no longer this log's.
        if (folder != FLogPath || FileNamePrefix != FLogFileNamePrefix)
            FLogFileName.clear();
        FLogFileNamePrefix = FileNamePrefix;
        FLogPath = folder;
        FAutoCleanPeriod = AutoCleanPeriod;
        FLevel = static_cast<int>(Level);
        FLastCleanDay = QDate();
        // The next flush opens a file under the new folder and prefix.
        FLogStream.reset();
        if (!FConfigured.exchange(true))
            TakeEarlyLines();
    } catch (const std::exception& e) {
        ReportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("unknown error"));
    }
}

bool TAppLog::Records(TLogLevel Level) const
{
    // Before the log is configured every line may still be wanted.
    return Level != TLogLevel::None
           && (!FConfigured.load(std::memory_order_acquire)
               || static_cast<int>(Level) <= FLevel.load(std::memory_order_relaxed));
}

void TAppLog::WriteLog(const QString& Text, TLogLevel Level)
{
    if (!Records(Level))
        return;
    try {
        AppendEntry(Level, EscapeLineBreaks(Text));
    } catch (const std::exception& e) {
        ReportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("unknown error"));
    }
}

void TAppLog::WriteLogFmt(const QString& Format, const QStringList& Args, TLogLevel Level)
{
    if (!Records(Level))
        return;
    WriteLog(FormatArguments(Format, Args), Level);
}

void TAppLog::WriteLogException(const QString& AMsg, const std::exception& AException)
{
    WriteLogException(AMsg, QString::fromUtf8(AException.what()));
}

void TAppLog::WriteLogException(const QString& AMsg, const QString& AExceptionText)
{
    if (!Records(TLogLevel::Errors))
        return;
    try {
        // The one line break of this entry is ours; any inside the parts is escaped.
        AppendEntry(TLogLevel::Errors,
                    EscapeLineBreaks(AMsg) + QLatin1Char('\n') + EscapeLineBreaks(AExceptionText));
    } catch (const std::exception& e) {
        ReportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("unknown error"));
    }
}

void TAppLog::AppendEntry(TLogLevel Level, const QString& EscapedText)
{
    EnsureFlushTimer();
    std::lock_guard guard(FLoggerCS);
    const QDateTime now = Now();
    const QString entry = FormatEntry(now.time(), CurrentThreadId(), Level, EscapedText);
    if (!FConfigured.load(std::memory_order_relaxed)) {
        KeepEarly(Level, entry);
        return;
    }
    // Configured since the level was asked.
    if (static_cast<int>(Level) > FLevel.load(std::memory_order_relaxed))
        return;
    AppendUtf16LE(FBufferStream, entry);
    TrimBuffer();
    if (Level == TLogLevel::Errors || Level == TLogLevel::Warnings || IsFlushDue(now))
        CommitLocked();
}

// Beyond the limit the oldest early lines go; the file says how much.
void TAppLog::KeepEarly(TLogLevel Level, const QString& Entry)
{
    FEarlyLines.push_back({Level, Entry});
    FEarlySize += Entry.size() * 2;
    while (FEarlySize > EarlyLimit && !FEarlyLines.empty()) {
        const qsizetype bytes = FEarlyLines.front().Entry.size() * 2;
        FEarlySize -= bytes;
        FEarlyDropped += bytes;
        FEarlyLines.pop_front();
    }
}

// The lines kept before the first Initialize, as far as its level records
// them, in the order written and with the times they were written at; they
// reach the file at once.
void TAppLog::TakeEarlyLines()
{
    const int level = FLevel.load(std::memory_order_relaxed);
    bool any = false;
    for (const TEarlyLine& line : FEarlyLines) {
        if (static_cast<int>(line.Level) > level)
            continue;
        AppendUtf16LE(FBufferStream, line.Entry);
        any = true;
    }
    if (any || level != static_cast<int>(TLogLevel::None))
        FDroppedBytes += FEarlyDropped;
    FEarlyLines = {};
    FEarlySize = 0;
    FEarlyDropped = 0;
    TrimBuffer();
    if (any)
        CommitLocked();
}

// While no file can be written the buffer would grow without end; past the
// limit the oldest whole lines go, down to three quarters of it, so a log
// that stays full does not move the buffer on every line.
void TAppLog::TrimBuffer()
{
    const qsizetype size = FBufferStream.size();
    if (size <= FBufferLimit)
        return;
    const qsizetype atLeast = size - FBufferLimit / 4 * 3;
    qsizetype cut = size;
    const char* data = FBufferStream.constData();
    const qsizetype first = std::max<qsizetype>(0, atLeast - 2);
    for (qsizetype i = (first + 1) & ~qsizetype(1); i + 1 < size; i += 2) {
        if (data[i] == '\n' && data[i + 1] == '\0') {
            cut = i + 2;
            break;
        }
    }
    FBufferStream.remove(0, cut);
    FDroppedBytes += cut;
}

bool TAppLog::IsFlushDue(const QDateTime& Time)
{
    const qint64 now = Time.toMSecsSinceEpoch();
    if (now == FLastWrite)
        return false;
    FLastWrite = now;
    return true;
}

void TAppLog::Commit()
{
    try {
        EnsureFlushTimer();
        std::lock_guard guard(FLoggerCS);
        CommitLocked();
    } catch (const std::exception& e) {
        ReportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("unknown error"));
    }
}

void TAppLog::CommitLocked()
{
    if (FBufferStream.isEmpty() && FDroppedBytes == 0)
        return;
    const QString openFailure = OpenLogFile();
    if (!FLogStream) {
        // The text stays buffered for the next attempt.
        if (!openFailure.isEmpty())
            ReportFailure(openFailure);
        return;
    }
    if (!WriteDroppedNotice() || FBufferStream.isEmpty())
        return;
    int error = 0;
    const qsizetype written = FLogStream->Write(FBufferStream.constData(), FBufferStream.size(), error);
    if (written < FBufferStream.size()) {
        FBufferStream.remove(0, written);
        ReportFailure(ErrorText(error));
        return;
    }
    FBufferStream.clear();
    FFailureReported = false;
}

bool TAppLog::WriteDroppedNotice()
{
    if (FDroppedBytes == 0)
        return true;
    const QByteArray notice = Utf16LE(FormatEntry(
        Now().time(), CurrentThreadId(), TLogLevel::Warnings,
        QStringLiteral("Log buffer full: %1 bytes of older log text were dropped").arg(FDroppedBytes)));
    int error = 0;
    if (FLogStream->Write(notice.constData(), notice.size(), error) != notice.size()) {
        ReportFailure(ErrorText(error));
        return false;
    }
    FDroppedBytes = 0;
    return true;
}

QString TAppLog::OpenLogFile()
{
    if (FLogPath.isEmpty())
        return {};
    if (FLogStream && !FLogStream->IsStillNamed(FLogFileName))
        FLogStream.reset();
    QString failure;
    if (!FLogStream) {
        if (!MakeFolder(FLogPath)) {
            const QString fallback = DefaultLogFolder(ExecutableName());
            if (MakeFolder(fallback))
                FLogPath = fallback;
        }
        int error = 0;
        for (int attempt = 1; attempt <= DayFileAttempts && !FLogStream; ++attempt) {
            if (attempt > 1 && FRetryDelay.count() > 0)
                std::this_thread::sleep_for(FRetryDelay);
            const QString name = FLogPath + DayFileName(FLogFileNamePrefix, Now().date(), attempt);
            FLogStream = TLogFile::Open(name, error);
            if (FLogStream)
                FLogFileName = name;
        }
        if (!FLogStream)
            failure = QStringLiteral("no log file could be opened in ") + FLogPath + QStringLiteral(": ")
                      + ErrorText(error);
    }
    // Listing the folder on every flush would cost more than the flush.
    if (FLastCleanDay != Now().date())
        DeleteOldLogFiles();
    return failure;
}

void TAppLog::DeleteOldLogFiles()
{
    if (FAutoCleanPeriod <= 0 || !FolderExists(FLogPath))
        return;
    const QDateTime now = Now();
    FLastCleanDay = now.date();
    try {
        namespace fs = std::filesystem;
        const QDateTime limit = now.addDays(-FAutoCleanPeriod);
        std::error_code ec;
        fs::directory_iterator it(fs::path(QFile::encodeName(FLogPath).toStdString()), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().native()));
            std::error_code typeError;
            if (!MatchesDayFileName(name, FLogFileNamePrefix) || !it->is_regular_file(typeError))
                continue;
            const QByteArray path = QByteArray::fromStdString(it->path().native());
            if (FLogStream && FLogFileName == FLogPath + name)
                continue;  // never the file this run writes, even after the clock jumped
            QDateTime created;
            if (!CreationTime(path, created))
                continue;  // gone since the listing
            if (limit > created || limit > DateFromName(name).startOfDay())
                ::unlink(path.constData());  // a file we cannot delete stays; nothing to report
        }
        if (ec)
            throw std::system_error(ec);
    } catch (const std::exception& e) {
        FAutoCleanPeriod = 0;
        WriteLogException(QStringLiteral("Unable to delete old log files. Please check program settings and then "
                                         "re-enable this feature."),
                          e);
    }
}

void TAppLog::Detach()
{
    try {
        std::lock_guard guard(FLoggerCS);
        FLogStream.reset();
    } catch (...) {
        ReportFailure(QStringLiteral("unknown error"));
    }
}

void TAppLog::OnFlushTimer()
{
    try {
        std::lock_guard guard(FLoggerCS);
        if (IsFlushDue(Now()))
            CommitLocked();
    } catch (const std::exception& e) {
        ReportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("unknown error"));
    }
}

// The timer belongs to the application object and lives on the main thread.
// The log may exist before the application object does, and may first be
// used on a worker, so the timer is made on the main thread once there is one.
void TAppLog::EnsureFlushTimer()
{
    if (FTimerRequested.load(std::memory_order_acquire))
        return;
    auto* app = QCoreApplication::instance();
    if (app == nullptr || FTimerRequested.exchange(true))
        return;
    std::shared_ptr<TTimerLink> link = FTimerLink;
    if (QThread::currentThread() == app->thread())
        CreateFlushTimer(link);
    else
        QMetaObject::invokeMethod(app, [link] { CreateFlushTimer(link); }, Qt::QueuedConnection);
}

void TAppLog::CreateFlushTimer(const std::shared_ptr<TTimerLink>& Link)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    std::lock_guard guard(Link->Lock);
    if (Link->Log == nullptr || Link->Timer != nullptr)
        return;
    auto* timer = new QTimer(app);
    timer->setInterval(FlushIntervalMs);
    QObject::connect(timer, &QTimer::timeout, timer, [Link, timer] {
        timer->stop();
        std::lock_guard handlerGuard(Link->Lock);
        if (Link->Log == nullptr)
            return;  // the log is gone: the timer stays stopped
        Link->Log->OnFlushTimer();
        timer->start();
    });
    // Text still buffered when the event loop ends reaches the file.
    QObject::connect(app, &QCoreApplication::aboutToQuit, timer, [Link] {
        std::lock_guard handlerGuard(Link->Lock);
        if (Link->Log != nullptr)
            Link->Log->Commit();
    });
    QObject::connect(timer, &QObject::destroyed, [Link] {
        std::lock_guard handlerGuard(Link->Lock);
        Link->Timer = nullptr;
        if (Link->Log != nullptr)
            Link->Log->FTimerRequested = false;  // a later application object gets a new one
    });
    Link->Timer = timer;
    timer->start();
}

void TAppLog::ReportFailure(const QString& Detail)
{
    std::lock_guard guard(FLoggerCS);
    if (FFailureReported)
        return;
    FFailureReported = true;
    std::fprintf(stderr, "%s\n", WriteErrorText(Detail).toLocal8Bit().constData());
}

QString TAppLog::LogFileName() const
{
    std::lock_guard guard(FLoggerCS);
    return FLogFileName;
}

QString TAppLog::LogPath() const
{
    std::lock_guard guard(FLoggerCS);
    return FLogPath;
}

QString TAppLog::LogFileNamePrefix() const
{
    std::lock_guard guard(FLoggerCS);
    return FLogFileNamePrefix;
}

QByteArray TAppLog::LogStream() const
{
    std::lock_guard guard(FLoggerCS);
    return FBufferStream;
}

QString TAppLog::FormatEntry(const QTime& Time, std::uint64_t ThreadId, TLogLevel Level, const QString& Text)
{
    QString line;
    line.reserve(40 + Text.size());
    const auto twoDigits = [&line](int Value) {
        line += QLatin1Char(char('0' + Value / 10 % 10));
        line += QLatin1Char(char('0' + Value % 10));
    };
    const QTime time = Time.isValid() ? Time : QTime(0, 0);
    twoDigits(time.hour());
    line += QLatin1Char(':');
    twoDigits(time.minute());
    line += QLatin1Char(':');
    twoDigits(time.second());
    line += QStringLiteral("   #");
    line += QString::number(ThreadId).leftJustified(10, QLatin1Char(' '));
    line += QStringLiteral("    [");
    line += LevelWord(Level);
    line += QStringLiteral("]: ");
    line += Text;
    line += QLatin1Char('\n');
    return line;
}

QString TAppLog::EscapeLineBreaks(const QString& Text)
{
    if (!Text.contains(QLatin1Char('\n')) && !Text.contains(QLatin1Char('\r')))
        return Text;
    QString out;
    out.reserve(Text.size() + 8);
    for (const QChar ch : Text) {
        if (ch == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (ch == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += ch;
    }
    return out;
}

void TAppLog::SetClock(TClock Now)
{
    std::lock_guard guard(FLoggerCS);
    FClock = std::move(Now);
}

void TAppLog::SetRetryDelay(std::chrono::milliseconds Delay)
{
    std::lock_guard guard(FLoggerCS);
    FRetryDelay = Delay;
}

void TAppLog::SetBufferLimit(qsizetype Bytes)
{
    std::lock_guard guard(FLoggerCS);
    FBufferLimit = std::max<qsizetype>(0, Bytes);
}

TAppLog& AppLog()
{
    // Never freed: workers may still log while static objects are destroyed.
    static TAppLog* const log = [] {
        auto* created = new TAppLog();
        std::atexit([] { AppLog().Commit(); });
        return created;
    }();
    return *log;
}
