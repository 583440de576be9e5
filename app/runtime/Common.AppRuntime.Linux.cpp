#include "Common.AppRuntime.Linux.h"

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"

#include "KorvaneBuildInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstring>
#include <memory>
#include <mutex>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppRuntimeLinux {

namespace {

QString WithSlash(const QString& Folder)
{
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

bool IsFolder(const QString& Path)
{
    return !Path.isEmpty() && QFileInfo(Path).isDir();
}

QString ExecutablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// One lock per user session: the first instance takes it and keeps it; a
// crashed holder's lock is recognised as stale by its process id.
class TInstanceLock final
{
public:
    // True when this process holds the lock (taking it if it is free);
    // otherwise Error tells why not.
    bool Hold(QLockFile::LockError& Error)
    {
        std::lock_guard guard(FMutex);
        if (!FLock) {
            const QString folder = RuntimeFolder();
            if (folder.isEmpty()) {
                // No private folder: no lock, rather than one others control.
                Error = QLockFile::PermissionError;
                return false;
            }
            FLock = std::make_unique<QLockFile>(folder + QStringLiteral("Korvane.lock"));
            FLock->setStaleLockTime(0);  // only a dead holder makes it stale, never age
        }
        if (FLock->isLocked() || FLock->tryLock(0))
            return true;
        Error = FLock->error();
        return false;
    }

    void Release()
    {
        std::lock_guard guard(FMutex);
        FLock.reset();
    }

private:
    std::mutex FMutex;
    std::unique_ptr<QLockFile> FLock;
};

TInstanceLock& InstanceLock()
{
    static TInstanceLock lock;
    return lock;
}

constexpr int kPortalTimeoutMs = 1000;

// The folder is asked for a few times a run (the lock, the socket), so the
// line also reaches a log that was not yet started the first time.
void LogPassedOverRuntimeFolder(const QString& Folder, const QString& Why)
{
    AppLog().WriteLog(QStringLiteral("XDG_RUNTIME_DIR is not used, as it is no private folder of this user: ")
                          + Folder + QStringLiteral(": ") + Why,
                      TLogLevel::Warnings);
}

} // namespace

QString XdgDataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString XdgStateHome()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (QDir::isAbsolutePath(state))
        return QDir::cleanPath(state);
    const QString home = QDir::homePath();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/state");
}

QString ResourcesFolder()
{
    const QString configured = qEnvironmentVariable("KORVANE_RESOURCES");
    if (!configured.isEmpty())
        return WithSlash(configured);
    const QString exe = ExecutablePath();
    if (!exe.isEmpty()) {
        const QString installed = FileOps::ParentOf(FileOps::ParentOf(exe)) + QStringLiteral("/share/korvane");
        if (IsFolder(installed))
            return WithSlash(installed);
    }
#ifdef KORVANE_SOURCE_RESOURCES
    if (IsFolder(QStringLiteral(KORVANE_SOURCE_RESOURCES)))
        return WithSlash(QStringLiteral(KORVANE_SOURCE_RESOURCES));
#endif
    return WithSlash(QStringLiteral(KORVANE_INSTALL_DATADIR));
}

QString HelpDocument(const QString& ExecutablePath)
{
    const QString readme = QStringLiteral("README.md");
    QStringList candidates;
    if (!ExecutablePath.isEmpty())
        candidates << FileOps::ParentOf(FileOps::ParentOf(ExecutablePath)) + QStringLiteral("/share/doc/korvane/")
                          + readme;
#ifdef KORVANE_SOURCE_RESOURCES
    candidates << FileOps::ParentOf(QStringLiteral(KORVANE_SOURCE_RESOURCES)) + QLatin1Char('/') + readme;
#endif
    candidates << QStringLiteral(KORVANE_INSTALL_DOCDIR "/") + readme;
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    return QString();
}

QString RunningExecutable()
{
    return ExecutablePath();
}

std::optional<QString> WhyNotPrivate(const QString& Folder)
{
    struct stat st {};
    if (const int error = FileOps::LStat(Folder, st); error != 0)
        return QString::fromLocal8Bit(std::strerror(error));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("owned by user ") + QString::number(st.st_uid);
    if ((st.st_mode & 0777) != 0700)
        return QStringLiteral("open to others (mode 0") + QString::number(st.st_mode & 0777, 8) + QLatin1Char(')');
    return std::nullopt;
}

bool IsPrivateFolder(const QString& Folder)
{
    return !WhyNotPrivate(Folder).has_value();
}

QString RuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        // A shared or another user's folder would let that user answer the
        // hand-over in our place and hold our lock.
        const std::optional<QString> why = QDir::isAbsolutePath(runtime)
                                               ? WhyNotPrivate(runtime)
                                               : std::optional<QString>(QStringLiteral("not an absolute path"));
        if (!why)
            return WithSlash(runtime);
        LogPassedOverRuntimeFolder(runtime, *why);
    }
    // Anyone can create this name in the shared temporary folder first; the
    // lock and the hand-over socket in a folder someone else controls would
    // let that user take over the hand-over.
    const QString shared = QDir::tempPath() + QStringLiteral("/korvane-") + QString::number(::getuid());
    FileOps::MakePrivateFolders(shared);
    if (IsPrivateFolder(shared))
        return WithSlash(shared);
    // The same holds for the fallback: a folder made beforehand by someone
    // else, or opened up, is no place for the lock and the socket.
    const QString data = XdgDataHome();
    if (data.isEmpty())
        return {};
    const QString own = data + QStringLiteral("/Korvane/Runtime");
    FileOps::MakePrivateFolders(own);
    return IsPrivateFolder(own) ? WithSlash(own) : QString();
}

QString OSVersionText()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
}

bool IsElevated()
{
    return ::geteuid() == 0;
}

void TuneMemoryAllocator()
{
    // A scan makes a few arrays of tens of megabytes for a moment (its
    // filters, the hash cache's batch). glibc raises its mmap threshold to
    // the size of each large block freed, so the next such arrays came from
    // the heap and stayed resident after use: 26 MB of the peak of a
    // re-scan of a million files. A fixed threshold hands them back.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void ReleaseFreedMemory()
{
    // The threads' arenas too: a scan file is read on a worker, the items
    // of a scan are made on the pool's.
    malloc_trim(0);
}

void HoldInstanceLock()
{
    QLockFile::LockError error = QLockFile::NoError;
    InstanceLock().Hold(error);
}

void ReleaseInstanceLock()
{
    InstanceLock().Release();
}

bool IsSingleInstance()
{
    QLockFile::LockError error = QLockFile::NoError;
    if (InstanceLock().Hold(error))
        return true;
    return error != QLockFile::LockFailedError;
}

std::optional<bool> ReadDarkPreference()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage read = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
        read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        const QDBusMessage reply = bus.call(read, QDBus::Block, kPortalTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            QVariant value = reply.arguments().constFirst();
            // The portal wraps the value in one or two variants.
            while (value.metaType() == QMetaType::fromType<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            return value.toUInt() == 1;  // 0 no preference, 1 dark, 2 light
        }
    }
    if (qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark"), Qt::CaseInsensitive))
        return true;
    return std::nullopt;
}

} // namespace AppRuntimeLinux
