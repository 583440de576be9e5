#include "uSupportBundle.h"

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
// blocking (a pipe in its place would wait for a writer for ever).
class TLogSource final
{
public:
    explicit TLogSource(QByteArray APath) : FPath(std::move(APath)) { zip_error_init(&FError); }
    ~TLogSource()
    {
        Close();
        zip_error_fini(&FError);
    }
    TLogSource(const TLogSource&) = delete;
    TLogSource& operator=(const TLogSource&) = delete;

    // Whether the file can be opened as a regular file now.
    static bool IsReadable(const QByteArray& APath)
    {
        const int fd = OpenRegular(APath);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    static zip_int64_t Callback(void* AUserData, void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand)
    {
        auto* self = static_cast<TLogSource*>(AUserData);
        switch (ACommand) {
        case ZIP_SOURCE_OPEN:
            self->FFd = OpenRegular(self->FPath);
            if (self->FFd < 0)
                return self->Fail(ZIP_ER_OPEN, errno);
            return 0;
        case ZIP_SOURCE_READ:
            for (;;) {
                const ssize_t n = ::read(self->FFd, AData, static_cast<size_t>(std::min<zip_uint64_t>(ALength, 1 << 20)));
                if (n >= 0)
                    return n;
                if (errno != EINTR)
                    return self->Fail(ZIP_ER_READ, errno);
            }
        case ZIP_SOURCE_CLOSE:
            self->Close();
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
    // A log replaced by a pipe or a device is left out, never waited on.
    static int OpenRegular(const QByteArray& APath) { return OpenRegularDescriptor(APath, false); }
    zip_int64_t Fail(int AZipError, int ASystemError)
    {
        zip_error_set(&FError, AZipError, ASystemError);
        return -1;
    }
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    QByteArray FPath;
    int FFd = -1;
    zip_error_t FError;
};

// Adds the log at Path under Name; its bytes are read when the archive is
// written.
bool AddLog(zip_t* Archive, const QString& Name, const QString& Path, QString& Error)
{
    const QByteArray native = QFile::encodeName(Path);
    if (!TLogSource::IsReadable(native)) {
        Error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    auto* log = new TLogSource(native);
    zip_source_t* source = zip_source_function(Archive, &TLogSource::Callback, log);
    if (!source) {
        delete log;
        Error = ZipError(Archive);
        return false;
    }
    const zip_int64_t index = zip_file_add(Archive, Name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);   // frees the log through its callback
        Error = ZipError(Archive);
        return false;
    }
    zip_set_file_compression(Archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    return true;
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

    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        result.Error = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        QFile::remove(path);
        return result;
    }

    // The settings as the store keeps them, with secrets and old sign-ins
    // replaced: the archive leaves the machine.
    QFile settings(SettingsFile);
    if (!settings.open(QIODevice::ReadOnly)) {
        result.Error = settings.errorString();
    } else {
        const QByteArray text = RedactSettingsText(settings.readAll());
        AddBytes(archive, QFileInfo(SettingsFile).fileName(), text, result.Error);
    }

    if (result.Error.isEmpty() && !LogFolder.isEmpty()) {
        // System too, so a log that is there but cannot be read (a dangling
        // link, a pipe) is seen and reported as skipped. Logs of subfolders
        // keep their relative path: two days of the same name never collide.
        const QDir folder(LogFolder);
        QDirIterator it(LogFolder, {QStringLiteral("qvl*.log")}, QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString log = it.next();
            QString addError;
            if (!AddLog(archive, folder.relativeFilePath(log), log, addError))
                result.SkippedLogs << log;
        }
    }

    if (!result.Error.isEmpty()) {
        zip_discard(archive);
        QFile::remove(path);
        return result;
    }
    if (zip_close(archive) != 0) {
        result.Error = ZipError(archive);
        zip_discard(archive);
        QFile::remove(path);
        return result;
    }
    result.ArchivePath = path;
    return result;
}
