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

// Where a package is downloaded to: the data folder and the package's file
// name from its address (letters, digits and ".-_+" only, never hidden), or
// "Korvane-update" when the address names none.
QString UpdatePackagePath(const QString& ADownloadUrl);

// The outcome of a package download.
enum class TDownloadOutcome { doComplete, doStopped, doFailed };

// Downloads the package of Info and its detached signature (address +
// ".sig") next to it. The package streams into a private temporary file in
// the data folder that takes the package's name only when complete; the
// download stops once the body passes the announced size, and a package with
// no announced size is not fetched. Stop is read between blocks; Progress
// gets whole per cent. Runs on any thread; never raises.
TDownloadOutcome DownloadUpdatePackage(const TUpdateInfo& AInfo, const QString& APackagePath,
                                       const std::atomic<bool>& AStop, const std::function<void(int)>& AProgress);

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
    // Hands a downloaded package to the system's installer once its size and
    // its signature (the publisher key setting) check out, and ends the
    // process; false when it was refused.
    virtual bool InstallPackage(const QString& APackagePath, qint64 AExpectedSize);

    static TUpdateService& Current();
    // Installs Service (the real one when null); hands back the one it replaces.
    static std::unique_ptr<TUpdateService> Replace(std::unique_ptr<TUpdateService> AService);
};

// The real service: asks the address of the UpdateURL setting as it stands
// at each check, or the one it was given.
class TWebUpdateService final : public TUpdateService
{
public:
    TWebUpdateService() = default;
    explicit TWebUpdateService(QString AInfoAddress);
    void CheckForUpdate(bool ASilent) override;

private:
    std::optional<QString> FInfoAddress;
};

// TUpdateService::Current().CheckForUpdate(Silent).
void CheckForUpdate(bool Silent);
