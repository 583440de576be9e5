#pragma once

#include "Common.Messaging.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The result of an update check and the message that carries it from the
// check's worker thread to the main window.

struct TUpdateInfo
{
    QString Version;         // offered version, trimmed
    QString DownloadUrl;     // the installer's address, trimmed
    std::int64_t FileSize = 0;   // announced size in bytes; 0 when none was announced
    bool IsNew = false;      // the offered version is newer than the running one
    bool Silent = false;     // the check ran without a user request
    bool Failed = false;     // the information could not be fetched
};

// Sent once per finished check, on the main thread.
class TUpdateAvailableMessage final : public TMessage<TUpdateInfo> { using TMessage::TMessage; };

// Whether Offered is newer than Running: both are cut at "." and compared a
// component at a time as whole numbers; a missing or non-numeric component
// ends the comparison as "not newer".
bool IsNewerVersion(const QString& Offered, const QString& Running);

// The "Version" and "DownloadUrl" values of an update information file
// (name, colon, value lines; names without regard to case; the first line
// of a name wins). UTF-8 unless a byte-order mark says otherwise.
struct TUpdateFileValues
{
    QString Version;
    QString DownloadUrl;
};
TUpdateFileValues ParseUpdateInformation(const QByteArray& Data);

// The update check: fetches the information file (HTTPS only), decides
// whether the version is new and asks the package's size. Runs on any thread
// with an application object; never raises.
class TUpdateCheck final
{
public:
    explicit TUpdateCheck(QString AInfoAddress);
    TUpdateInfo Run(bool ASilent) const;
    const QString& InfoAddress() const { return FInfoAddress; }

private:
    QString FInfoAddress;
};

// Where a package is downloaded to: GetUpdateInstallerPath (a name of our
// own in a folder that only ever holds downloads) followed by the package
// kind the address ends with (".deb", ".rpm", ".flatpak", ".snap",
// ".AppImage", ".tar.gz", ".tar.xz", ".zip"), so the installer can open it;
// nothing else of the address reaches the path.
QString UpdatePackagePath(const QString& ADownloadUrl);

// The outcome of a package download.
enum class TDownloadOutcome {
    doComplete,   // verified, and stored at its path with its signature
    doStopped,
    doFailed,     // the server or the network failed
    doRefused,    // nothing to verify it with, or what came did not verify (removed)
    doNotStored,  // it could not be stored here (the folder, the disk)
};

struct TDownloadResult
{
    TDownloadOutcome Outcome = TDownloadOutcome::doFailed;
    QString Reason;   // why, unless complete or stopped
};

// Downloads the package of Info and its detached signature (address +
// ".sig"). The download folder, APackagePath's, must be a private folder of
// this user (it is made with mode 0700 when missing) and is emptied first:
// it only ever holds downloads. The package streams into a temporary file
// there; the download stops once the body passes the announced size, and a
// package with no announced size, or no usable PublisherKey, is not fetched.
// Only a package of the announced size whose signature verifies against
// APublisherKey takes APackagePath (its signature beside it); anything else
// is removed. Stop is read between blocks; Progress gets whole per cent.
// Runs on any thread; never raises.
TDownloadResult DownloadUpdatePackage(const TUpdateInfo& AInfo, const QString& APackagePath,
                                      const QString& APublisherKey, const std::atomic<bool>& AStop,
                                      const std::function<void(int)>& AProgress);

// Starts update checks and installs packages for the application; one
// process-wide object, which tests replace so that nothing leaves the test
// process.
class TUpdateService
{
public:
    virtual ~TUpdateService() = default;
    // Starts a check on a worker thread that ends by itself; its result is
    // sent as TUpdateAvailableMessage on the main thread. Returns at once.
    virtual void CheckForUpdate(bool ASilent) = 0;
    // The publisher key a package must be signed with: the one the settings
    // held at start-up, never one a server, a download or a settings file
    // rewritten during the run can set. Empty: nothing is ever installed.
    virtual QString PublisherKey() const = 0;
    // Hands a downloaded package to the system's installer once its size and
    // its signature (PublisherKey) check out, and ends the process; false
    // when it was refused or the installer could not be started, with the
    // reason in AFailure.
    virtual bool InstallPackage(const QString& APackagePath, qint64 AExpectedSize, QString& AFailure);

    // The service the start-up installed; one without a key before that.
    static TUpdateService& Current();
    // Installs Service (one without a key when null); hands back the one it
    // replaces.
    static std::unique_ptr<TUpdateService> Replace(std::unique_ptr<TUpdateService> AService);
};

// The publisher key as the start-up read it from the settings.
struct TPublisherKey
{
    QString Base64;
};

// The real service: asks the address of the UpdateURL setting as it stands
// at each check, or the one it was given, and verifies with the key it was
// made with.
class TWebUpdateService final : public TUpdateService
{
public:
    TWebUpdateService() = default;
    explicit TWebUpdateService(TPublisherKey AKey, std::optional<QString> AInfoAddress = std::nullopt);
    explicit TWebUpdateService(QString AInfoAddress);
    void CheckForUpdate(bool ASilent) override;
    QString PublisherKey() const override { return FKey.Base64; }

private:
    TPublisherKey FKey;
    std::optional<QString> FInfoAddress;
};

// TUpdateService::Current().CheckForUpdate(Silent).
void CheckForUpdate(bool Silent);
