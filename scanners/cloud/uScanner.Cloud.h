#pragma once

// What the cloud scanners share: the item of a file stored at a service, the
// scanner base that compares such items by size and the service's content
// hash (the file itself is never read), and the request helpers.

#include "Common.FolderTree.h"
#include "Common.Guard.h"
#include "uRESTClient.h"
#include "uScanTypes.Scanner.h"

#include <QDateTime>
#include <QIODevice>
#include <QJsonObject>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class TCloudFile : public TFileInfo
{
public:
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    // The text of the path before its first "/"; "/" without one.
    QString Drive() const override;
    bool Exists() const override;
    // The service's id; the full name when it gave none.
    QString UUID() const override;
    virtual QString GetHash() const { return FHash; }

    bool Deleted() const { return FDeleted; }
    QString Id() const { return FId; }

protected:
    bool FDeleted = false;
    QString FHash;
    QString FId;
};

class TCloudFailureTrap;
struct TCloudScanLink;

class TCloudScanner : public TScanner
{
public:
    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    // Gives the client what it needs of the scan (ConnectClient).
    void Prepare(const TScanRequest& ARequest) override;
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected) override;
    bool CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected,
                     IWalkIntake& AIntake) override;
    bool FolderExists(const TFolder& AFolder) override;
    bool IsTrashFolder(const TFolder& AFolder) override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;
    // Fetches on this thread and draws at once; the preview generator runs
    // PreviewFetch on its own thread instead.
    void ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions& AOptions) override;
    // The link to this scanner's host it lends its client; it lives as long
    // as the scanner (or until the scanner has another host). Main thread or
    // the scan's, never both at once.
    std::shared_ptr<const TCloudScanLink> ScanLink();

protected:
    // Lends the client this scanner works with the link to the host whose
    // stop ends its waits and whose configuration its sign-in changes, and
    // tells it whether its listings leave trashed entries out.
    virtual void ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool ASkipTrash) = 0;
    // Whether a folder of this scanner is there, and whether it lies in the
    // trash, as the service answers: what fails goes to ATrap (null: only
    // logged). Another scanner's folder answers Exists, and is not in the
    // trash.
    virtual bool CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap) = 0;
    virtual bool CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap) = 0;

private:
    bool FolderExistsFor(const TFolder& AFolder, TCloudFailureTrap* ATrap);

    std::shared_ptr<const TCloudScanLink> FLink;
};

// Whether a cloud folder path falls under an ignore-list entry.
bool CloudFolderIgnored(const QString& AFolder, const QStringList& AIgnoreList);

// The path without trailing "/" or "\\".
QString WithoutTrailingSlashes(const QString& APath);
// An item in a failure's text: its path as shown with its id, "ID=..."
// alone when no path is known.
QString CloudItemText(const QString& AId, const QString& APath);
// A value taken from an answer, made safe to stand as one path segment.
QString CloudPathSegment(const QString& AText);

// A service's answer that cannot be read: an error, never an empty result.
class ECloudAnswer : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- Failures that end a scan ----------------------------------------------
//
// The operations of the API clients answer empty or partial results to their
// callers when a service fails, and log why. While the engine scans, such an
// answer must never pass for an empty folder: each scan step of a cloud
// scanner runs inside CloudScanStep, which hands its trap to the operations
// it calls; every failure they log meanwhile goes into it, and makes the step
// raise EScanSourceError, which fails the scan. An operation given no trap
// (an action, a sign-in of its own) only logs.

// Collects the first failure reported to it while a scan step runs.
class TCloudFailureTrap final
{
public:
    TCloudFailureTrap() = default;
    TCloudFailureTrap(const TCloudFailureTrap&) = delete;
    TCloudFailureTrap& operator=(const TCloudFailureTrap&) = delete;

    // An empty text counts as "unknown error".
    void Report(const QString& AText);
    // Raises EScanSourceError naming AService when a failure was reported.
    void RaiseIfFailed(const QString& AService) const;

private:
    QString FFirst;
};

// Logs AText with the error's text at error level and reports both to
// ATrap, if any, joined by one ": " however AText ends.
void LogCloudFailure(TCloudFailureTrap* ATrap, const QString& AText, const std::exception& AError);
// The same for an error of unknown kind.
void LogCloudFailure(TCloudFailureTrap* ATrap, const QString& AText);
// Reports a failure that was logged already; nothing without a trap.
void ReportCloudFailure(TCloudFailureTrap* ATrap, const QString& AText);
// AText joined to the reason as LogCloudFailure reports it.
QString CloudFailureText(const QString& AText, const QString& AReason);

// Guarded (the one guard: it logs, and answers the fallback) for an
// operation of a client: a failure is reported to ATrap too, as
// LogCloudFailure reports it.
template <typename TBody>
auto CloudGuarded(TCloudFailureTrap* ATrap, const QString& AFailure, TBody&& ABody,
                  TOtherThrow AOther = TOtherThrow::Passes)
{
    return Guarded(AFailure, [&]() -> decltype(ABody()) {
        try {
            return ABody();
        } catch (const std::exception& e) {
            ReportCloudFailure(ATrap, CloudFailureText(AFailure, QString::fromUtf8(e.what())));
            throw;
        } catch (...) {
            if (AOther != TOtherThrow::Passes && AOther != TOtherThrow::Ignored)
                ReportCloudFailure(ATrap, CloudFailureText(AFailure, {}));
            throw;
        }
    }, AOther);
}

// Runs one scan step of AService (a folder check, a listing) with a trap of
// its own, given to ABody, and raises EScanSourceError when a failure was
// reported to it, also when the step itself raised on the way (the
// service's failure is the cause).
template <typename TBody>
auto CloudScanStep(const QString& AService, TBody&& ABody) -> decltype(ABody(std::declval<TCloudFailureTrap&>()))
{
    TCloudFailureTrap trap;
    try {
        if constexpr (std::is_void_v<decltype(ABody(trap))>) {
            ABody(trap);
            trap.RaiseIfFailed(AService);
        } else {
            auto result = ABody(trap);
            trap.RaiseIfFailed(AService);
            return result;
        }
    } catch (const EScanSourceError&) {
        throw;
    } catch (...) {
        trap.RaiseIfFailed(AService);
        throw;
    }
}

// A client for requests to a service: its requests and throttled waits end
// at once when AStopped answers true (the scan or the action it works for
// is stopped: TCloudSignIn::StopTest).
TRESTClient CloudRESTClient(const QString& ABaseURL, std::function<bool()> AStopped,
                            std::shared_ptr<IRESTAuthenticator> AAuthenticator = {});

// A listing may take at most this many pages: a service that keeps handing
// out new cursors would otherwise page for ever.
inline constexpr int MaxListingPages = 100000;

// Guards a listing that follows page cursors: a cursor given twice, or a
// page beyond the limit, ends it with ECloudAnswer.
class TCloudPageGuard final
{
public:
    explicit TCloudPageGuard(int AMaxPages) : FMaxPages(AMaxPages) {}
    // Before asking for the page after the one that gave ACursor.
    void NextPage(const QString& ACursor);

private:
    int FMaxPages;
    int FPages = 1;
    QSet<QString> FCursors;
};

// The answer's JSON object; raises ECloudAnswer for anything else.
QJsonObject CloudAnswerObject(const TRESTResponse& AResponse);
// Raises ECloudAnswer unless the answer has status AExpected.
void CheckCloudStatus(const TRESTResponse& AResponse, int AExpected);
// A size given as a whole number or a decimal string, from 0 up; none for
// anything else.
std::optional<std::int64_t> CloudSizeValue(const QJsonValue& AValue);
// "size" of an element. A value that is no size (not a number, negative) counts
// as 0 and is logged, as does a missing or null one unless AMayLack (a Google
// Doc has none): one odd size never ends a listing.
std::int64_t ReadCloudSize(const QJsonObject& AElement, bool AMayLack = false);
// An ISO 8601 time in UTC. A text that reads as the epoch itself is read once
// more in the local date format, and when that fails too the answer is
// AEpochStandIn (the current time when none is given). Raises ECloudAnswer
// for a text that is not ISO 8601.
QDateTime ParseCloudDate(const QString& AText, const std::optional<QDateTime>& AEpochStandIn = std::nullopt);
// Whether an address a service handed out may be opened or fetched: HTTPS
// only, or the origin of ATrustedBase, the address the client itself was
// made with (a local test service).
bool IsServiceAddressAllowed(const QString& AAddress, const QString& ATrustedBase = {});

class TCloudSignIn;

// One request to AResource below ABase, signed in by ASignIn (its failures
// going to ATrap), 2 tries: a 2xx or 400 answer ends them, as does a
// throttled one (its waits are over). Raises on a transport failure of the
// last try, and at once when a stop ended the request (ERESTStopped).
TRESTResponse SendCloudRequest(TCloudSignIn& ASignIn, TCloudFailureTrap* ATrap, const QString& ABase,
                               TRESTMethod AMethod, const QString& AResource, const QJsonObject* ABody = nullptr);

// Sends ARequest up to ACount times: a 2xx, 400 or throttled answer ends the
// tries; a transport error of the last try (or after a 400) reaches the
// caller, as does a stop at once.
void TryExecute(TRESTRequest& ARequest, int ACount);

// A value of a JSON object as text: a string's value, any other value's JSON
// text; empty when absent. With ADotted, a name holding a "." past its first
// character that is no member is followed as a path ("metadata.rev").
QString TryGetValue(const QJsonObject& AObject, const QString& AName, bool ADotted = true);

// The icon of the file's type in place of a thumbnail, as large as the
// preview is square.
bool ShowCloudTypeIcon(const TFileInfo& AFile, QImage* AImage);

// A cloud scanner's folder choice: an empty list first signs out (the scan
// data of AScanner's host, the stored sign-in and the client's caches go),
// then the picker signs in (ASource's Connect) and the picked folder is added
// unless the list holds it already. ASignIn works for that host meanwhile.
void SelectCloudFolders(TCloudScanner& AScanner, TCloudSignIn& ASignIn, const std::function<void()>& AClearCaches,
                        const TFolderTreeSource& ASource, TTreeImageSet AImageSet, TFolders& AFolders);

// The preview of a cloud file: AFetch writes its thumbnail (it runs where the
// fetch runs and must not touch the item), and the drawing shows it, else the
// icon of the file's type, else an empty preview.
TPreviewFetch CloudPreviewFetch(TScanner& AScanner, std::function<bool(QIODevice&)> AFetch);

// Writes a thumbnail answer's picture to AStream: false unless the service
// answered 200 with bytes and all of them were written.
bool WriteThumbnailAnswer(const TRESTResponse& AResponse, QIODevice& AStream);

// The subfolders of AFolder, by full path as AClient lists them (its
// failures going to ATrap), as folders of TCloudFolder; another scanner's
// folder has none.
template <class TCloudFolder, class TClient>
TFolders CloudSubfolders(const TFolder& AFolder, TClient& AClient, TCloudFailureTrap& ATrap)
{
    TFolders folders;
    if (dynamic_cast<const TCloudFolder*>(&AFolder) == nullptr)
        return folders;
    for (const QString& path : AClient.GetDirectories(AFolder.Name(), &ATrap))
        folders.push_back(std::make_unique<TCloudFolder>(path));
    return folders;
}

// The picker's listing of a service's folders, forwarded to its client. The
// picker calls it on a worker of its own. A failure the client reports
// meanwhile raises, so the picker says why rather than show an empty folder.
// With ASignInFirst (the folder choice of step 1) the picker signs in before
// it lists, on that worker too: the window answers meanwhile, closing the
// picker ends a refresh that waits, and a sign-in that fails closes it.
template <class TClient>
TFolderTreeSource CloudFolderTreeSource(TClient& (*AClient)(), bool ASignInFirst = false)
{
    const auto reported = [AClient](auto ABody) { return CloudScanStep(AClient().SignIn().Config().ServiceName, ABody); };
    TFolderTreeSource source;
    if (ASignInFirst)
        source.Connect = [AClient] { return AClient().SignIn().TryAuthenticate(nullptr); };
    source.GetRoots = [AClient, reported] {
        return reported([AClient](TCloudFailureTrap& ATrap) { return AClient().GetDrives(&ATrap); });
    };
    source.HasChildren = [AClient, reported](const QString& APath) {
        return reported([&](TCloudFailureTrap& ATrap) { return AClient().HasChildren(APath, &ATrap); });
    };
    source.GetChildren = [AClient, reported](const QString& APath, QStringList& AList) {
        reported([&](TCloudFailureTrap& ATrap) { AClient().GetChildren(APath, &AList, &ATrap); });
    };
    source.GetImageIdx = [AClient](const QString& APath) { return AClient().GetImageIndex(APath); };
    return source;
}

// The process-wide client of a service: created on first use with the real
// hosts; replaced only at start-up (the scan runner's --api-base, tests).
template <class TClient>
class TCloudClientInstance
{
public:
    TClient& Get()
    {
        std::lock_guard guard(FLock);
        if (!FClient)
            FClient = std::make_unique<TClient>();
        return *FClient;
    }
    void Install(std::unique_ptr<TClient> AClient)
    {
        std::lock_guard guard(FLock);
        FClient = std::move(AClient);
    }

private:
    std::mutex FLock;
    std::unique_ptr<TClient> FClient;
};
