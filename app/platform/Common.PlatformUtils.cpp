/*
 * Gives shared code its entry points for path checks, desktop requests, system facts and a simple
 * download, and leaves the platform work to the Linux namespace and helper classes. OpenFile,
 * RevealFolder and ShowLocation run inside Guarded and report trouble through TellDesktopFailure,
 * often from a callback. That function logs the text and then hands it to the notice set by
 * SetDesktopNotice; until one is set, failures go to the log alone.
 */
#include "Common.PlatformUtils.h"

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "Common.Guard.h"
#include "Common.PlatformUtils.Linux.h"
#include "Common.TranslationSupport.h"
#include "Common.HttpGet.h"
#include "Common.ShutdownGuard.Linux.h"
#include "Common.SystemInfo.Linux.h"

#include <QThread>

using namespace CommonPlatformUtilsLinux;

QString ToPlatformPath(const QString& Path)
{
    return Path;
}

bool IsNetworkPath(const QString& Path)
{
    // The namespace must be spelled out: this function has the same signature, so under the
    // using-directive a plain call would be ambiguous.
    return CommonPlatformUtilsLinux::IsNetworkPath(ToPlatformPath(Path));
}

namespace {

TDesktopNotice& InstalledNotice()
{
    static TDesktopNotice notice;
    return notice;
}

QString Quoted(const QString& Text, const QString& Path)
{
    // Translated before the path goes in, so the lookup key is the same for each path. arg runs
    // once, so a "%1" inside the path stays as it is.
    return Translate(Text).arg(Path);
}

} // namespace

void SetDesktopNotice(TDesktopNotice Notice)
{
    InstalledNotice() = std::move(Notice);
}

void TellDesktopFailure(const QString& Text)
{
    AppLog().WriteLog(Text, TLogLevel::Warnings);
    if (const TDesktopNotice& notice = InstalledNotice())
        notice(Text);
}

QString NoLongerExistsText(const QString& Path)
{
    return Quoted(QStringLiteral("\"%1\" does not exist any more."), Path);
}

QString CouldNotOpenFolderText(const QString& Folder)
{
    return Quoted(QStringLiteral("Korvane could not open the folder \"%1\": no file manager or other program answered."),
                  Folder);
}

QString OpenerFailureText(const TOpenerAnswer& Answer, const QString& Item)
{
    return Quoted(Answer.ProgramFailed ? QStringLiteral("The program that opened \"%1\" ended with an error.")
                                       : QStringLiteral("Korvane could not open \"%1\": no program answered."),
                  Item);
}

void OpenFile(const QString& Path)
{
    Guarded(QStringLiteral("Failed to open file ") + Path, [&] {
        const QString path = ToPlatformPath(Path);
        if (path.isEmpty())
            return;
        // Checked first, so a file that is gone gets its own message and no program is started for
        // it.
        if (LocationKind(path) == TLocationKind::lkNone) {
            TellDesktopFailure(NoLongerExistsText(path));
            return;
        }
        // path is captured by value, because the verdict may arrive after this function has
        // returned.
        CommonPlatformUtilsLinux::OpenFile(path, [path](TOpenerAnswer AAnswer) {
            if (AAnswer)
                return;
            // A program took the file and failed: its folder is no answer.
            if (AAnswer.ProgramFailed) {
                TellDesktopFailure(OpenerFailureText(AAnswer, path));
                return;
            }
            CommonPlatformUtilsLinux::RevealFolder(FileOps::ParentOf(path), [path](bool AFolderShown) {
                TellDesktopFailure(
                    Quoted(AFolderShown ? QStringLiteral("No program could open \"%1\". Its folder has been opened "
                                                         "instead.")
                                        : QStringLiteral("Korvane could not open \"%1\": no program answered."),
                           path));
            });
        });
    });
}

void RevealFolder(const QString& Folder)
{
    Guarded(QStringLiteral("Failed to show folder ") + Folder, [&] {
        const QString folder = ToPlatformPath(Folder);
        if (folder.isEmpty())
            return;
        CommonPlatformUtilsLinux::RevealFolder(folder, [folder](bool AShown) {
            if (!AShown)
                TellDesktopFailure(CouldNotOpenFolderText(folder));
        });
    });
}

void ShowLocation(const QString& Path)
{
    Guarded(QStringLiteral("Failed to show location of ") + Path, [&] {
        const QString path = ToPlatformPath(Path);
        // An empty path gives lkNone, so nothing is logged. The empty check below must stay ahead
        // of the lkNone one, which would report "" as missing.
        const TLocationKind kind = LocationKind(path);
        if (kind == TLocationKind::lkFile)
            AppLog().WriteLog(QStringLiteral("Show file location: ") + path, TLogLevel::All);
        else if (kind == TLocationKind::lkFolder)
            AppLog().WriteLog(QStringLiteral("Show folder location: ") + path, TLogLevel::All);
        if (path.isEmpty())
            return;
        if (kind == TLocationKind::lkNone) {
            TellDesktopFailure(NoLongerExistsText(path));
            return;
        }
        ShowLocationOf(path, kind, [path, kind](bool AShown) {
            if (!AShown)
                TellDesktopFailure(
                    CouldNotOpenFolderText(kind == TLocationKind::lkFolder ? path : FileOps::ParentOf(path)));
        });
    });
}

QString FormatSystemSummary(const QString& Processor, int Threads, std::uint64_t MemoryBytes)
{
    constexpr std::uint64_t kGiB = 1ULL << 30;
    // Rounds up to whole GiB: 16600000000 bytes hold 15 full GiB and a rest, giving 16, while
    // exactly 16 GiB stays 16. Dividing before adding avoids an overflow.
    const std::uint64_t gigabytes = MemoryBytes / kGiB + (MemoryBytes % kGiB != 0 ? 1 : 0);
    return Processor + QStringLiteral(", ") + QString::number(Threads) + QStringLiteral(" threads, ")
           + QString::number(gigabytes) + QStringLiteral("GB RAM");
}

QString GetSystemSummary()
{
    QString processor;
    std::uint64_t memory = 0;
    // An exception leaves what has not been read yet at its start value, so the summary may show
    // an empty name or 0GB but is still returned.
    try {
        processor = SystemInfoLinux::ProcessorName();
        memory = SystemInfoLinux::PhysicalMemory();
    } catch (const std::exception&) {
    }
    return FormatSystemSummary(processor, QThread::idealThreadCount(), memory);
}

void PreventShutdown(bool Prevent, const QString& Reason)
{
    Guarded("Failed to prevent/allow system shutdown", [&] {
        if (Prevent)
            TShutdownInhibitor::Instance().Prevent(Reason);
        else
            TShutdownInhibitor::Instance().Allow();
    });
}

bool CanPreventLogoff()
{
    try {
        return TShutdownInhibitor::IsAvailable();
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray HttpGetStream(const QString& Address)
{
    // A failure and an empty body look the same to the caller, as status and error text are
    // dropped. The default limits apply: 30 seconds and 64 MiB.
    return HttpGet(Address).Body;
}
