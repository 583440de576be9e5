#include "uSupportBundle.h"

#include "uAppSettings.Format.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
        // link) is seen and reported as skipped.
        QDirIterator it(LogFolder, {QStringLiteral("qvl*.log")}, QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString log = it.next();
            QFile file(log);
            QString addError;
            // Read now, so a log that cannot be read is left out here rather
            // than failing the whole archive when it is written. Only regular
            // files: opening a pipe would wait for a writer.
            if (!it.fileInfo().isFile() || !file.open(QIODevice::ReadOnly) ||
                !AddBytes(archive, it.fileName(), file.readAll(), addError)) {
                result.SkippedLogs << log;
                continue;
            }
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
