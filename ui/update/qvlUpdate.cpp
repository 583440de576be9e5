/*
 * Fetches a small text file over https that names a version and a package address, and compares
 * that version with the running one. TWebUpdateService runs TUpdateCheck on a worker thread and
 * queues the resulting TUpdateInfo back as a message. The size found there later serves as both
 * limit and expected size in DownloadUpdatePackage, which verifies the signature before the
 * package gets its final name. InstallPackage passes size and key on to the installer. The
 * application reaches all this through the one service object in CurrentService, which Replace can
 * swap.
 */
#include "qvlUpdate.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.AtomicFile.h"
#include "Common.Guard.h"
#include "Common.HttpGet.h"
#include "Common.MainThread.h"
#include "Common.SystemTools.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uProductInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

constexpr int InfoTimeoutMs = 30000;
constexpr qint64 InfoMaxBytes = 64 * 1024;
constexpr qint64 MaxSignatureBytes = 4096;

// The kinds of package a Linux installer opens; the download keeps only this
// much of its address's name.
constexpr const char* PackageExtensions[] = {".deb",      ".rpm",    ".flatpak", ".snap",
                                             ".AppImage", ".tar.gz", ".tar.xz",  ".zip"};

// The folder holds nothing but downloads: what an earlier, stopped or killed
// download left goes. Answers why something could not go, else nothing.
QString EmptyDownloadFolder(const QString& AFolder)
{
    // Hidden and system entries are listed too; a leftover the filter skipped would stay behind
    // without a reason being reported.
    const QFileInfoList entries =
        QDir(AFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // A link to a folder is removed as a link, by QFile below, so that nothing outside the
        // download folder is deleted. The first entry that cannot go ends the work.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!QDir(path).removeRecursively())
                return path + QStringLiteral(": cannot be removed");
            continue;
        }
        QFile file(path);
        if (!file.remove())
            return path + QStringLiteral(": ") + file.errorString();
    }
    return {};
}

// Answers nothing for text that is not a whole number after trimming, the empty text included, so
// the middle of "1..2" is unusable and not a zero.
std::optional<long long> VersionComponent(const QString& AText)
{
    bool ok = false;
    const long long value = AText.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString DecodeText(const QByteArray& AData)
{
    // UTF-8 unless a byte-order mark names another encoding.
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(AData);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder(AData);
    // A mark left at the front would become part of the first line's name, and "Version" there
    // would no longer match.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

bool IsHttpsAddress(const QString& AAddress)
{
    const QUrl url(AAddress, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// Hands out the pointer by reference, so that Current can fill it and Replace can swap it.
std::unique_ptr<TUpdateService>& CurrentService()
{
    static std::unique_ptr<TUpdateService> service;
    return service;
}

} // namespace

// The first differing component decides, as a number: "1.10" is newer than "1.9" because 10 > 9.
// Later components are not read then, so "2.x" is newer than "1.0", while "1.x" is not.
bool IsNewerVersion(const QString& Offered, const QString& Running)
{
    const QStringList offered = Offered.split(QLatin1Char('.'));
    const QStringList running = Running.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < offered.size() && i < running.size(); ++i) {
        const std::optional<long long> o = VersionComponent(offered[i]);
        const std::optional<long long> r = VersionComponent(running[i]);
        if (!o || !r)
            return false;
        if (*r > *o)
            return false;
        if (*r < *o)
            return true;
    }
    // Equal, or one is a prefix of the other: not newer.
    return false;
}

TUpdateFileValues ParseUpdateInformation(const QByteArray& Data)
{
    TUpdateFileValues values;
    bool haveVersion = false;
    bool haveUrl = false;
    const QString text = DecodeText(Data);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        // The flag, not the text, marks a name as seen: an empty first "Version:" line wins over a
        // later filled one, and Run then finds nothing new.
        if (!haveVersion && name.compare(QLatin1String("Version"), Qt::CaseInsensitive) == 0) {
            values.Version = value;
            haveVersion = true;
        } else if (!haveUrl && name.compare(QLatin1String("DownloadUrl"), Qt::CaseInsensitive) == 0) {
            values.DownloadUrl = value;
            haveUrl = true;
        }
    }
    return values;
}

TUpdateCheck::TUpdateCheck(QString AInfoAddress) : FInfoAddress(std::move(AInfoAddress)) {}

// Failed means the information could not be had; IsNew false without Failed means it was had but
// offers nothing usable. A std::exception from the calls inside ends as Failed too.
TUpdateInfo TUpdateCheck::Run(bool ASilent) const
{
    TUpdateInfo info;
    info.Silent = ASilent;
    try {
        if (!IsHttpsAddress(FInfoAddress)) {
            AppLog().WriteLog(QStringLiteral("Failed to check for updates: not an https address"), TLogLevel::Errors);
            info.Failed = true;
            return info;
        }
        THttpGetOptions options;
        options.TimeoutMs = InfoTimeoutMs;
        options.MaxBytes = InfoMaxBytes;
        const THttpGetResult answer = HttpGet(FInfoAddress, options);
        if (!answer.Ok) {
            AppLog().WriteLog(QStringLiteral("Failed to check for updates: ") + answer.Error, TLogLevel::Warnings);
            info.Failed = true;
            return info;
        }
        const TUpdateFileValues values = ParseUpdateInformation(answer.Body);
        info.Version = values.Version;
        info.DownloadUrl = values.DownloadUrl;
        info.IsNew = !info.Version.isEmpty() && !info.DownloadUrl.isEmpty() && IsHttpsAddress(info.DownloadUrl)
            && IsNewerVersion(info.Version, GetAppVersion());
        if (info.IsNew) {
            // When the server announces no length, FileSize stays 0: the version is still reported
            // as new, but DownloadUpdatePackage will not fetch it.
            const THttpHeadResult head = HttpHead(info.DownloadUrl, options);
            if (head.Ok && head.Status == 200 && head.ContentLength > 0)
                info.FileSize = head.ContentLength;
        }
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to check for updates"), e);
        info.Failed = true;
    }
    return info;
}

// The suffix comes from the table, not from the address: ".../App-2.1.DEB" gives the installer
// path plus ".deb". A name that is nothing but a suffix does not count, and an unknown kind yields
// the bare path.
QString UpdatePackagePath(const QString& ADownloadUrl)
{
    const QString name = QUrl(ADownloadUrl).fileName();
    for (const char* extension : PackageExtensions) {
        const QLatin1String kind(extension);
        if (name.size() > kind.size() && name.endsWith(kind, Qt::CaseInsensitive))
            return GetUpdateInstallerPath() + kind;
    }
    return GetUpdateInstallerPath();
}

TDownloadResult DownloadUpdatePackage(const TUpdateInfo& AInfo, const QString& APackagePath,
                                      const QString& APublisherKey, const std::atomic<bool>& AStop,
                                      const std::function<void(int)>& AProgress)
{
    // Builds the result and logs it in one place. A stop or a completed download passes no reason
    // and so writes no log line.
    const auto outcome = [&APackagePath](TDownloadOutcome AOutcome, const QString& AReason = QString()) {
        if (!AReason.isEmpty())
            AppLog().WriteLog(QStringLiteral("Failed to download update: ") + APackagePath + QStringLiteral(": ")
                                  + AReason,
                              TLogLevel::Errors);
        return TDownloadResult{AOutcome, AReason};
    };
    try {
        // Nothing announced: nothing could ever match, so nothing is fetched.
        if (AInfo.FileSize <= 0 || !IsHttpsAddress(AInfo.DownloadUrl))
            return outcome(TDownloadOutcome::doFailed, QStringLiteral("no size was announced"));
        // Without a usable key the final verification could not succeed, so this is settled before
        // the folder is touched or the network used.
        if (const TUpdateVerdict key = CheckPublisherKey(APublisherKey); key != TUpdateVerdict::uvVerified)
            return outcome(TDownloadOutcome::doRefused, UpdateVerdictText(key));
        const QString folder = QFileInfo(APackagePath).path();
        if (const std::optional<QString> why = MakePrivateFolder(folder))
            return outcome(TDownloadOutcome::doNotStored, folder + QStringLiteral(": ") + *why);
        if (const QString left = EmptyDownloadFolder(folder); !left.isEmpty())
            return outcome(TDownloadOutcome::doNotStored, left);

        // Created in the target folder, so the final rename stays on one file system. Its
        // destructor deletes it on each early return below; auto-removal is switched off once the
        // rename has worked.
        QTemporaryFile package(folder + QStringLiteral("/download-XXXXXX"));
        if (!package.open())
            return outcome(TDownloadOutcome::doNotStored, package.errorString());
        THttpDownloadOptions options;
        options.MaxBytes = AInfo.FileSize;
        // Starts below zero so that a first report of 0 per cent gets through.
        int shown = -1;
        options.Progress = [&](qint64 AReceived, qint64 ATotal) {
            if (AStop)
                return false;
            if (ATotal > 0) {
                // Rounded down: 1,500,000 of 4,000,000 bytes gives 37. AProgress runs once per
                // changed value, not once per block.
                const int percent = static_cast<int>(AReceived * 100 / ATotal);
                if (percent != shown && AProgress) {
                    shown = percent;
                    AProgress(percent);
                }
            }
            return true;
        };
        options.Stopped = [&AStop] { return AStop.load(); };
        const THttpGetResult answer = HttpDownload(AInfo.DownloadUrl, package, options);
        // Looked at before the answer's own error, because a stop also ends the transfer early and
        // would otherwise be logged as a failure.
        if (AStop)
            return outcome(TDownloadOutcome::doStopped);
        if (!answer.Ok)
            return outcome(TDownloadOutcome::doFailed, answer.Error);
        // Pushes buffered bytes out, so that a full disk shows up here as a storage error and not
        // later as content that does not verify.
        if (!package.flush())
            return outcome(TDownloadOutcome::doNotStored, package.errorString());
        THttpGetOptions signatureOptions;
        signatureOptions.MaxBytes = MaxSignatureBytes;
        const THttpGetResult signature = HttpGet(AInfo.DownloadUrl + QStringLiteral(".sig"), signatureOptions);
        if (!signature.Ok)
            return outcome(TDownloadOutcome::doFailed, QStringLiteral("the signature: ") + signature.Error);

        // Checked while it is still our temporary file: what does not verify
        // never takes a name and goes with the temporary file.
        const TUpdateVerdict verdict =
            VerifyUpdateContent(package, AInfo.FileSize, signature.Body, APublisherKey);
        if (verdict != TUpdateVerdict::uvVerified)
            return outcome(TDownloadOutcome::doRefused, UpdateVerdictText(verdict));
        QString error;
        if (!WriteFileAtomically(APackagePath + QStringLiteral(".sig"), signature.Body, &error))
            return outcome(TDownloadOutcome::doNotStored, error);
        // Never over anything: the folder was emptied, and what stands there
        // now is no download of ours.
        if (!package.rename(APackagePath)) {
            // The signature was stored first, so that a package at its path has its signature
            // beside it; without the package it must go again.
            QFile::remove(APackagePath + QStringLiteral(".sig"));
            return outcome(TDownloadOutcome::doNotStored, package.errorString());
        }
        package.setAutoRemove(false);
        return outcome(TDownloadOutcome::doComplete);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to download update"), e);
        return TDownloadResult{TDownloadOutcome::doFailed, QString::fromUtf8(e.what())};
    }
}

// Asks the virtual PublisherKey, so a service put in by Replace installs with its own key.
bool TUpdateService::InstallPackage(const QString& APackagePath, qint64 AExpectedSize, QString& AFailure)
{
    TUpdateInstallOptions options;
    options.ExpectedSize = AExpectedSize;
    options.PublicKeyBase64 = PublisherKey();
    return InstallUpdateFromDiskImage(APackagePath, options, &AFailure);
}

// Creates the default service on first use, and again after Replace was given null.
TUpdateService& TUpdateService::Current()
{
    std::unique_ptr<TUpdateService>& service = CurrentService();
    if (!service)
        service = std::make_unique<TWebUpdateService>();   // no key: installs nothing
    return *service;
}

// The caller takes ownership of the previous service and decides when it dies; null comes back
// when none had been created yet.
std::unique_ptr<TUpdateService> TUpdateService::Replace(std::unique_ptr<TUpdateService> AService)
{
    std::unique_ptr<TUpdateService> previous = std::move(CurrentService());
    CurrentService() = std::move(AService);
    return previous;
}

TWebUpdateService::TWebUpdateService(TPublisherKey AKey, std::optional<QString> AInfoAddress)
    : FKey(std::move(AKey)), FInfoAddress(std::move(AInfoAddress))
{
}

// Leaves FKey empty, so a service made this way can check for updates but not install them.
TWebUpdateService::TWebUpdateService(QString AInfoAddress) : FInfoAddress(std::move(AInfoAddress)) {}

// The address is settled on the calling thread and copied into the worker, which therefore reads
// neither the settings nor this object and may outlive the service. An address given at
// construction wins over the setting.
void TWebUpdateService::CheckForUpdate(bool ASilent)
{
    const QString address = FInfoAddress.value_or(AppSettings().UpdateURL().trimmed());
    QThread* thread = QThread::create([address, ASilent] {
        // An exception leaving a thread's function would end the process. The queued part runs
        // later, outside this guard, and has its own.
        Guarded("Failed to check for updates", [&] {
            const TUpdateInfo info = TUpdateCheck(address).Run(ASilent);
            Queue([info] {
                Guarded("Failed to report the update check", [&] {
                    TMessageManager::DefaultManager().SendMessage(nullptr, TUpdateAvailableMessage(info));
                });
            });
        });
    });
    thread->setObjectName(QStringLiteral("UpdateCheck"));
    // Connected before the start, so that a check which ends at once is not missed. Nothing else
    // owns the thread object; it frees itself this way.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void CheckForUpdate(bool Silent)
{
    TUpdateService::Current().CheckForUpdate(Silent);
}
