#include "uSupportBundle.h"

#include "Common.ContentHandle.h"
#include "Common.IniFile.h"
#include "Common.InputFile.h"
#include "uAppSettings.Format.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ZipError(zip_t* Archive)
{
    return QString::fromLocal8Bit(zip_strerror(Archive));
}

// Adds Bytes under Name, compressed with Deflate. The buffer is handed to
// libzip, which frees it.
bool AddBytes(zip_t* Archive, const QString& Name, const QByteArray& Bytes, QString& Error)
{
    void* copy = std::malloc(static_cast<size_t>(Bytes.size()) + 1);
    if (!copy) {
        Error = QStringLiteral("out of memory");
        return false;
    }
    std::memcpy(copy, Bytes.constData(), static_cast<size_t>(Bytes.size()));
    zip_source_t* source = zip_source_buffer(Archive, copy, static_cast<zip_uint64_t>(Bytes.size()), 1);
    if (!source) {
        std::free(copy);
        Error = ZipError(Archive);
        return false;
    }
    const zip_int64_t index = zip_file_add(Archive, Name.toUtf8().constData(), source,
                                           ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        Error = ZipError(Archive);
        return false;
    }
    zip_set_file_compression(Archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    return true;
}

// A log read straight from its file when the archive is written, so no log
// is ever held in memory whole. Only a regular file is opened, without
// blocking (a pipe in its place would wait for a writer for ever), and read
// to the size it had when it was opened: a log written on meanwhile ends
// there. A log that cannot be opened or read then (it vanished since it was
// listed) sets its Failed flag and why, which outlive the source.
class TLogSource final
{
public:
    TLogSource(QByteArray APath, bool& AFailed, QString& AReason)
        : FPath(std::move(APath)), FFailed(AFailed), FReason(AReason)
    {
        zip_error_init(&FError);
    }
    ~TLogSource() { zip_error_fini(&FError); }
    TLogSource(const TLogSource&) = delete;
    TLogSource& operator=(const TLogSource&) = delete;

    // Whether the file can be opened as a regular file now.
    static bool IsReadable(const QByteArray& APath, QString& AError)
    {
        const TContentHandle file = Open(APath);
        AError = Refusal(file);
        return file.IsOpen();
    }
    // Why a log could not be opened, in words for the user.
    static QString Refusal(const TContentHandle& AFile)
    {
        if (AFile.IsOpen())
            return {};
        return AFile.Refused() ? QStringLiteral("it is not a regular file (a link, pipe, device or folder)")
                               : QString::fromLocal8Bit(std::strerror(AFile.Error()));
    }

    static zip_int64_t Callback(void* AUserData, void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand)
    {
        auto* self = static_cast<TLogSource*>(AUserData);
        switch (ACommand) {
        case ZIP_SOURCE_OPEN:
            self->FFile = Open(self->FPath);
            if (!self->FFile.IsOpen()) {
                self->FReason = Refusal(self->FFile);
                return self->Fail(ZIP_ER_OPEN, self->FFile.Refused() ? EINVAL : self->FFile.Error());
            }
            self->FLeft = static_cast<zip_uint64_t>(self->FFile.Stat().st_size);
            return 0;
        case ZIP_SOURCE_READ: {
            const ssize_t n = self->FFile.Read(AData, static_cast<std::size_t>(std::min<zip_uint64_t>(
                                                          {ALength, self->FLeft, zip_uint64_t(1) << 20})));
            if (n < 0) {
                const int error = errno;
                self->FReason = QString::fromLocal8Bit(std::strerror(error));
                return self->Fail(ZIP_ER_READ, error);
            }
            self->FLeft -= static_cast<zip_uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            self->FFile = TContentHandle();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(AData);
            zip_stat_init(st);
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->FError, AData, ALength);
        case ZIP_SOURCE_FREE:
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return self->Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

private:
    // A log replaced by a link, a pipe or a device is left out, never waited on.
    static TContentHandle Open(const QByteArray& APath) { return TContentHandle(APath, TContentIdentity{}); }
    zip_int64_t Fail(int AZipError, int ASystemError)
    {
        FFailed = true;
        zip_error_set(&FError, AZipError, ASystemError);
        return -1;
    }

    QByteArray FPath;
    bool& FFailed;
    QString& FReason;
    TContentHandle FFile;
    zip_uint64_t FLeft = 0;
    zip_error_t FError;
};

// One log of the folder, listed for the archive.
struct TListedLog
{
    QString Name;  // in the archive
    QString Path;
    bool Failed = false;  // could not be read while the archive was written
    QString Reason{};     // why, then
};

// Adds the log under its name; its bytes are read when the archive is
// written. False, with the reason, when it cannot be opened now.
bool AddLog(zip_t* Archive, TListedLog& ALog, QString& Error)
{
    const QByteArray native = QFile::encodeName(ALog.Path);
    if (!TLogSource::IsReadable(native, Error))
        return false;
    auto* log = new TLogSource(native, ALog.Failed, ALog.Reason);
    zip_source_t* source = zip_source_function(Archive, &TLogSource::Callback, log);
    if (!source) {
        delete log;
        Error = ZipError(Archive);
        return false;
    }
    const zip_int64_t index = zip_file_add(Archive, ALog.Name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);   // frees the log through its callback
        Error = ZipError(Archive);
        return false;
    }
    zip_set_file_compression(Archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    return true;
}

// The logs of the folder and its subfolders ("qvl*.log"), each named by its
// path relative to the folder: two days of the same name in two subfolders
// never collide. System too, so a log that is there but cannot be read (a
// dangling link, a pipe) is seen and reported as skipped.
std::vector<TListedLog> ListLogs(const QString& LogFolder)
{
    std::vector<TListedLog> logs;
    if (LogFolder.isEmpty())
        return logs;
    const QDir folder(LogFolder);
    QDirIterator it(LogFolder, {QStringLiteral("qvl*.log")}, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString log = it.next();
        logs.push_back({folder.relativeFilePath(log), log});
    }
    return logs;
}

// One attempt at the archive at Path: the settings text and the logs not yet
// skipped. False, with Error empty, when a log failed while it was read; it
// is then marked Failed and the archive is written again without it.
bool WriteArchive(const QString& Path, const QByteArray& Settings, const QString& SettingsName,
                  std::vector<TListedLog>& Logs, std::vector<TSkippedLog>& Skipped, QString& Error)
{
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(Path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Error = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }
    if (!AddBytes(archive, SettingsName, Settings, Error)) {
        zip_discard(archive);
        return false;
    }
    for (TListedLog& log : Logs) {
        if (log.Failed)
            continue;
        QString addError;
        if (!AddLog(archive, log, addError)) {
            log.Failed = true;
            Skipped.push_back({log.Path, addError});
        }
    }
    if (zip_close(archive) == 0)
        return true;
    const QString closeError = ZipError(archive);
    zip_discard(archive);
    bool logFailed = false;
    for (const TListedLog& log : Logs)
        if (log.Failed && std::none_of(Skipped.begin(), Skipped.end(),
                                       [&log](const TSkippedLog& ASkipped) { return ASkipped.Path == log.Path; })) {
            Skipped.push_back({log.Path, log.Reason.isEmpty() ? closeError : log.Reason});
            logFailed = true;
        }
    if (!logFailed)
        Error = closeError;
    return false;
}

} // namespace

QString ReserveSupportArchive(const QString& Folder, const QDate& Day, QString* Error)
{
    QString folder = Folder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString base = folder + QStringLiteral("QVL.AppData.") + Day.toString(QStringLiteral("yyyyMMdd"));
    for (int n = 0; n < 10000; ++n) {
        const QString name = (n == 0 ? base : base + QStringLiteral(" (%1)").arg(n)) + QStringLiteral(".zip");
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            if (Error)
                *Error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
    if (Error)
        *Error = QStringLiteral("no free archive name");
    return {};
}

TSupportBundleResult WriteSupportBundle(const QString& Folder, const QDate& Day, const QString& SettingsFile,
                                        const QString& LogFolder)
{
    TSupportBundleResult result;
    QDir().mkpath(Folder);
    const QString path = ReserveSupportArchive(Folder, Day, &result.Error);
    if (path.isEmpty())
        return result;

    // The settings as the store keeps them, with secrets and old sign-ins
    // replaced: the archive leaves the machine.
    const std::optional<QByteArray> settings = ReadRegularFile(SettingsFile, MaxIniFileSize, &result.Error);
    if (!settings) {
        QFile::remove(path);
        return result;
    }
    const QByteArray text = RedactSettingsText(*settings);

    // A log that vanishes or fails while it is read is left out, and the
    // archive is written again without it: each attempt leaves out one more.
    std::vector<TListedLog> logs = ListLogs(LogFolder);
    for (std::size_t attempt = 0; attempt <= logs.size(); ++attempt) {
        if (WriteArchive(path, text, QFileInfo(SettingsFile).fileName(), logs, result.SkippedLogs, result.Error)) {
            result.ArchivePath = path;
            return result;
        }
        if (!result.Error.isEmpty())
            break;
    }
    if (result.Error.isEmpty())
        result.Error = QStringLiteral("the logs could not be read");
    QFile::remove(path);
    return result;
}
