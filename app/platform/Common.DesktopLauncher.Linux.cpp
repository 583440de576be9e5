/*
 * Keeps the launcher through which the program asks the desktop to open addresses and show files,
 * and implements the default one. Current and Replace share a lazily created pointer under a lock;
 * it never holds null, as Replace puts a new TXdgDesktopLauncher in place of a null argument. The
 * Show methods hand CallFileManager a D-Bus method name, while OpenUrl goes to the system opener.
 */
#include "Common.DesktopLauncher.Linux.h"

#include "Common.SystemTools.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <mutex>

namespace {

std::mutex GLauncherLock;

std::unique_ptr<TDesktopLauncher>& Installed()
{
    static std::unique_ptr<TDesktopLauncher> launcher = std::make_unique<TXdgDesktopLauncher>();
    return launcher;
}

// A file manager that is started on demand may take a moment; past this the
// caller falls back rather than keep the window frozen.
constexpr int kFileManagerTimeoutMs = 5000;

// True means a normal reply came in time; an error reply, a timeout, a missing session bus or an
// empty list gives false, on which the caller can fall back.
bool CallFileManager(const QString& Method, const QList<QUrl>& Urls)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || Urls.isEmpty())
        return false;
    QStringList uris;
    for (const QUrl& url : Urls)
        uris << QString::fromLatin1(url.toEncoded());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), Method);
    call << uris << QString();  // no start-up notification id
    const QDBusMessage reply = bus.call(call, QDBus::Block, kFileManagerTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

TDesktopLauncher& TDesktopLauncher::Current()
{
    std::lock_guard guard(GLauncherLock);
    return *Installed();
}

std::unique_ptr<TDesktopLauncher> TDesktopLauncher::Replace(std::unique_ptr<TDesktopLauncher> Launcher)
{
    std::lock_guard guard(GLauncherLock);
    if (!Launcher)
        Launcher = std::make_unique<TXdgDesktopLauncher>();
    // After the swap Launcher holds the previous one, whose ownership passes to the caller.
    Installed().swap(Launcher);
    return Launcher;
}

void TXdgDesktopLauncher::OpenUrl(const QUrl& Url, TOpenerVerdict Verdict)
{
    // A local file goes by its path, which every opener takes as it is.
    if (!Url.isValid()
        || !OpenWithSystemOpener(Url.isLocalFile() ? Url.toLocalFile() : QString::fromLatin1(Url.toEncoded()),
                                 Verdict))
        if (Verdict)
            Verdict(false);
}

bool TXdgDesktopLauncher::ShowItems(const QList<QUrl>& Items)
{
    return CallFileManager(QStringLiteral("ShowItems"), Items);
}

bool TXdgDesktopLauncher::ShowFolders(const QList<QUrl>& Folders)
{
    return CallFileManager(QStringLiteral("ShowFolders"), Folders);
}

bool TXdgDesktopLauncher::ShowItemProperties(const QList<QUrl>& Items)
{
    return CallFileManager(QStringLiteral("ShowItemProperties"), Items);
}
