#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {

namespace {
std::unique_ptr<QTemporaryDir>& HomeDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void SetEnv(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

// The desktop's opener of this process: it writes down what it was asked to
// open, one argument a line, and says it opened it. Whatever the machine
// has (no xdg-open, one that fails, a browser) never answers a test.
void InstallStandInOpener(const QString& AHome)
{
    const QString bin = AHome + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString opener = bin + QStringLiteral("/xdg-open");
    WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(StandInOpenerRecord())
                          + "'\nexit 0\n");
    QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString path = bin;
    if (const QByteArray rest = qgetenv("PATH"); !rest.isEmpty())
        path += QLatin1Char(':') + QFile::decodeName(rest);
    SetEnv("PATH", path);
}

// No bus, display, browser or desktop of the machine is reached: the buses
// point at sockets that do not exist (so none is started on demand either),
// and the desktop is unknown, so the opener above is the only one asked. A
// private bus that a test started for this process stays.
void LeaveTheDesktopOut(const QString& AHome)
{
    const QString nowhere = QStringLiteral("unix:path=") + AHome + QStringLiteral("/runtime/");
    if (!qEnvironmentVariableIsSet(PrivateSessionBusMark))
        SetEnv("DBUS_SESSION_BUS_ADDRESS", nowhere + QStringLiteral("no-session-bus"));
    SetEnv("DBUS_SYSTEM_BUS_ADDRESS", nowhere + QStringLiteral("no-system-bus"));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP",
                             "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        ::unsetenv(name);
}
} // namespace

void PrepareIsolatedEnvironment()
{
    auto& dir = HomeDir();
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/korvane-test-XXXXXX"));
    const QString home = dir->path();
    const struct { const char* name; const char* sub; } folders[] = {
        {"XDG_DATA_HOME", ".local/share"},   {"XDG_CONFIG_HOME", ".config"},
        {"XDG_STATE_HOME", ".local/state"},  {"XDG_CACHE_HOME", ".cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    SetEnv("HOME", home);
    for (const auto& f : folders) {
        const QString path = home + QLatin1Char('/') + QString::fromLatin1(f.sub);
        QDir().mkpath(path);
        SetEnv(f.name, path);
    }
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char* name : {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR", "XDG_PICTURES_DIR",
                             "XDG_VIDEOS_DIR", "XDG_DOWNLOAD_DIR"})
        ::unsetenv(name);
    SetEnv("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    InstallStandInOpener(home);
    LeaveTheDesktopOut(home);
}

QString StandInOpenerRecord()
{
    return TestHome().isEmpty() ? QString() : TestHome() + QStringLiteral("/opened");
}

QStringList StandInOpenerCalls()
{
    return QString::fromUtf8(ReadFile(StandInOpenerRecord())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TestHome()
{
    return HomeDir() ? HomeDir()->path() : QString();
}

QString MakeTempFolder(const QString& hint)
{
    const QString path = TestHome() + QStringLiteral("/work/") + hint + QLatin1Char('-')
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

QString WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return path;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void StepPastChangeTime(const QString& path)
{
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return;
    const QByteArray probe = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.clock-probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const auto after = [&entry](const struct stat& AProbe) {
        return AProbe.st_ctim.tv_sec > entry.st_ctim.tv_sec
               || (AProbe.st_ctim.tv_sec == entry.st_ctim.tv_sec && AProbe.st_ctim.tv_nsec > entry.st_ctim.tv_nsec);
    };
    // Each round stamps the probe with the clock's time now.
    struct stat stamped {};
    for (int round = 0; round < 100000; ++round) {
        if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &stamped) != 0 || after(stamped))
            break;
        ::usleep(200);
    }
    ::close(fd);
    ::unlink(probe.constData());
}

} // namespace korvane::test
