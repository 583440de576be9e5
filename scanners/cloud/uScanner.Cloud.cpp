/*
 * Holds what the cloud scanners share: the rules for comparing and skipping files and folders, the
 * reading of service answers, the repeating of requests, and the folder and preview helpers. A
 * derived scanner supplies the service's part through ConnectClient, CloudFolderExists,
 * CloudTrashFolder and PreviewFetch. Failures travel one way: a helper throws, LogCloudFailure
 * writes the log and fills the TCloudFailureTrap, and RaiseIfFailed turns the trap's text into an
 * EScanSourceError. That keeps a failed request apart from a folder that is empty or missing.
 */
#include "uScanner.Cloud.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.CredentialStore.h"
#include "Common.Guard.h"
#include "uCloudSignIn.h"
#include "uIconTheme.h"

#include <QBuffer>
#include <QImage>
#include <QLocale>
#include <QUrl>

namespace {

bool SameAsciiCaseless(const QString& A, const QString& B)
{
    return CompareTextAsciiCaseless(A, B) == 0;
}

const TCloudFile* AsCloudFile(const TFileInfo& AFile)
{
    return dynamic_cast<const TCloudFile*>(&AFile);
}

} // namespace

// ---- TCloudFile ----------------------------------------------------------------

QVariant TCloudFile::GetAttributeValue(TSupportedAttribute AAttr) const
{
    switch (AAttr) {
    case atGroup:
        return GroupNo();
    case atName:
        return Name();
    case atPath:
        return Path();
    case atSize:
        // The type is named so that the variant holds a 64-bit qint64 on every platform, whichever
        // integer type the size is declared with.
        return QVariant::fromValue<qint64>(Size());
    case atModified:
        return Modified();
    default:
        return TFileInfo::GetAttributeValue(AAttr);
    }
}

QString TCloudFile::Drive() const
{
    // "Drive/a/" gives "Drive". A path without any slash names no drive and gives "/".
    const qsizetype slash = FPath.indexOf(u'/');
    return slash < 0 ? QStringLiteral("/") : FPath.left(slash);
}

bool TCloudFile::Exists() const
{
    // Answered from the object alone, without asking the service: a file counts as there while it
    // has an id and is not marked deleted.
    return !FId.isEmpty() && !FDeleted;
}

QString TCloudFile::UUID() const
{
    // The full name stands in for a missing id, so such files do not all share one empty
    // identifier.
    return FId.isEmpty() ? FullName() : FId;
}

// ---- TCloudScanner -------------------------------------------------------------

void TCloudScanner::Prepare(const TScanRequest& ARequest)
{
    TScanner::Prepare(ARequest);
    ConnectClient(ScanLink(), ARequest.Search.SkipTrash);
}

std::shared_ptr<const TCloudScanLink> TCloudScanner::ScanLink()
{
    IScanHost& host = Host();
    // Hosts are compared by address, as the link refers to its host instead of copying it. The
    // same link is returned while the host stays the same; a new host gets a new link, and whoever
    // still holds the old one keeps it alive.
    if (!FLink || &FLink->Host != &host)
        FLink = std::make_shared<const TCloudScanLink>(TCloudScanLink{host});
    return FLink;
}

bool TCloudScanner::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    // Sizes are compared first because that is cheap and rules out most pairs. Names and
    // extensions count only when the request asks for them, and a file that is no TCloudFile
    // matches nothing.
    if (A.Size() != B.Size())
        return false;
    const TFileSearchOptions& options = Request().Search;
    if (options.IncludeFileName && !SameAsciiCaseless(A.NameNoExt(), B.NameNoExt()))
        return false;
    if (options.IncludeExtension && !SameAsciiCaseless(A.Extension(), B.Extension()))
        return false;
    const TCloudFile* a = AsCloudFile(A);
    const TCloudFile* b = AsCloudFile(B);
    if (a == nullptr || b == nullptr || !SameAsciiCaseless(a->GetHash(), b->GetHash()))
        return false;
    // Both files are marked only here, after every test has passed; a pair that differs leaves
    // their flags as they were.
    A.SetHasDuplicate(true);
    B.SetHasDuplicate(true);
    return true;
}

QStringList TCloudScanner::GetBucketKeys(const TFileInfo& AFile)
{
    const TCloudFile* file = AsCloudFile(AFile);
    return {QStringLiteral("Size: ") + QString::number(AFile.Size()),
            QStringLiteral("Hash: ") + (file ? file->GetHash() : QString())};
}

bool TCloudScanner::CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>&)
{
    const auto skip = [&](const char* AWhy) {
        LeaveOut(QLatin1String(AWhy), AFile.DisplayName(), TLogLevel::All);
        return false;
    };
    // SizeSkipReason returns null for a file to keep, otherwise the text to log. No content is
    // opened here, so the size is the only thing tested.
    if (const char* reason = ASettings.SizeSkipReason(AFile.Size(), Request().Search.SkipZeroSize))
        return skip(reason);
    return true;
}

bool CloudFolderIgnored(const QString& AFolder, const QStringList& AIgnoreList)
{
    // Taken by value because the entry is changed below.
    for (QString entry : AIgnoreList) {
        if (entry.isEmpty())
            continue;  // would otherwise become "/" and match nothing useful
        // The added slash makes an entry stop at a folder boundary: "Drive/Temp" becomes
        // "Drive/Temp/", which matches "Drive/temp/a" but not "Drive/Temperature". An entry ending
        // in "*" keeps its open end.
        if (!entry.endsWith(u'*') && !entry.endsWith(u'/'))
            entry += u'/';
        // "*.*" and "*" ignore every folder. An entry with a leading star is also searched for
        // anywhere in the path: "*cache" has become "*cache/", so "Drive/MyCache/x" contains
        // "cache/" and is ignored. What remains is tried as a wildcard pattern with "*" at its
        // end.
        if (entry == QLatin1String("*.*") || entry == QLatin1String("*")
            || AFolder.startsWith(entry, Qt::CaseInsensitive)
            || (entry.startsWith(u'*') && AFolder.toLower().contains(entry.mid(1).toLower()))
            || MatchWildcard(entry + u'*', AFolder))
            return true;
    }
    return false;
}

bool TCloudScanner::CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>&,
                                IWalkIntake& AIntake)
{
    // A folder whose test failed at the service is no missing folder: the
    // failure ends the scan before any skip is logged.
    return CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
        const QString name = AFolder.DisplayName();
        const auto skip = [&](const char* AWhy) {
            AIntake.LeaveOut(QLatin1String(AWhy), name, TLogLevel::Warnings);
            return false;
        };
        // The trap has to be read before the result: the lookup can return false both for a
        // missing folder and for a failed request, and only the trap tells them apart.
        const bool exists = FolderExistsFor(AFolder, &ATrap);
        ATrap.RaiseIfFailed(GetName());
        if (!exists)
            return skip("Folder skipped (does not exist): ");
        // An empty entry is passed over because every name starts with the empty string, which
        // would exclude all folders.
        for (const QString& excluded : ASettings.ExcludePaths)
            if (!excluded.isEmpty() && name.startsWith(excluded, Qt::CaseInsensitive))
                return skip("Folder skipped (excluded from scan): ");
        if (CloudFolderIgnored(name, Request().IgnoreList))
            return skip("Folder skipped (ignore list): ");
        // Asked last, and only when trash is to be skipped, so folders already left out cost no
        // further request. The trap is read again, or a failed test would pass for an answer.
        if (Request().Search.SkipTrash) {
            const bool trashed = CloudTrashFolder(AFolder, &ATrap);
            ATrap.RaiseIfFailed(GetName());
            if (trashed)
                return skip("Folder skipped (deleted /in trash): ");
        }
        return true;
    });
}

bool TCloudScanner::FolderExists(const TFolder& AFolder)
{
    // Without a trap the caller gets just true or false; a failure does not end anything here.
    return FolderExistsFor(AFolder, nullptr);
}

bool TCloudScanner::FolderExistsFor(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    return CloudGuarded(ATrap, QStringLiteral("Failed to look up folder ") + AFolder.Name(), [&] {
        return CloudFolderExists(AFolder, ATrap);
    }, TOtherThrow::LoggedUnknown);
}

bool TCloudScanner::IsTrashFolder(const TFolder& AFolder)
{
    return CloudTrashFolder(AFolder, nullptr);
}

std::vector<TSupportedAttribute> TCloudScanner::SupportedAttributes()
{
    return {atName, atPath, atSize, atGroup, atModified};
}

TScannerFeatures TCloudScanner::SupportedFeatures()
{
    // The common set; a derived scanner takes it and includes its own extras, as the OneDrive
    // scanner does for its web view and trash page.
    TScannerFeatures features;
    for (const TScannerFeature feature :
         {sfSkipZero, sfSkipRecycler, sfIncludeFileName, sfIncludeExtension, sfIncludeFileSize, sfScanSubdirs,
          sfRemoveEmptyFolders, sfRemoveEmptyFiles, sfFileMask, sfFileTypeFilter, sfPreview, sfLongPreview,
          sfFileSizeLimits, sfMove, sfRename, sfTrash, sfUndo})
        features.Include(feature);
    return features;
}

void TCloudScanner::ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions&)
{
    // Runs both stages in one call: the fetch gets the data and returns a drawing, which then
    // fills the image. An empty fetch means the file has no preview here, so an earlier image is
    // cleared.
    const TPreviewFetch fetch = PreviewFetch(AFile);
    if (!fetch) {
        ClearPreview(APreviewImg);
        return;
    }
    if (const TPreviewDrawing drawing = fetch())
        drawing(AFile, APreviewImg);
}

// ---- Request helpers -----------------------------------------------------------

QString WithoutTrailingSlashes(const QString& APath)
{
    // Both kinds of slash are removed, however many there are: "Drive/a//" gives "Drive/a", and
    // "/" gives an empty text.
    QString path = APath;
    while (path.endsWith(u'/') || path.endsWith(u'\\'))
        path.chop(1);
    return path;
}

QString CloudItemText(const QString& AId, const QString& APath)
{
    // Gives "ID=42" alone, or the quoted path followed by (ID=42) when a path is known.
    const QString id = QStringLiteral("ID=") + AId;
    return APath.isEmpty() ? id : u'"' + APath + QStringLiteral("\" (") + id + u')';
}

QString CloudPathSegment(const QString& AText)
{
    // Encodes one segment, not a whole path, because "/" is encoded too: "a b/c" becomes
    // "a%20b%2Fc". The result is plain ASCII, so fromLatin1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(AText));
}

QJsonObject CloudAnswerObject(const TRESTResponse& AResponse)
{
    // An array or a bare value is refused as well, so callers can look up members without testing
    // the type again.
    const QJsonValue json = AResponse.JSONValue();
    if (!json.isObject())
        throw ECloudAnswer(
            QStringLiteral("the answer (HTTP %1) is not a JSON object").arg(AResponse.StatusCode).toStdString());
    return json.toObject();
}

void CheckCloudStatus(const TRESTResponse& AResponse, int AExpected)
{
    // One exact status is expected, not the whole 2xx range: a 204 fails where 200 was asked for.
    if (AResponse.StatusCode != AExpected)
        throw ECloudAnswer(QStringLiteral("HTTP %1 %2").arg(AResponse.StatusCode).arg(AResponse.StatusText).toStdString());
}

std::optional<std::int64_t> CloudSizeValue(const QJsonValue& AValue)
{
    if (AValue.isDouble()) {
        const double number = AValue.toDouble();
        // The range is tested before the cast, since casting a double that does not fit the
        // integer type is undefined. The limit of 9.0e15 lies below 2^53 (about 9.007e15), where a
        // double still holds every whole number exactly. The last comparison refuses fractions:
        // 12.5 casts to 12 and differs.
        if (number >= 0 && number <= 9.0e15 && number == static_cast<double>(static_cast<std::int64_t>(number)))
            return static_cast<std::int64_t>(number);
    } else if (AValue.isString()) {
        // A size may also come as text: "1024" gives 1024, while an empty text, "-5" or a number
        // too large for 64 bits gives nothing.
        bool ok = false;
        const std::int64_t size = AValue.toString().toLongLong(&ok);
        if (ok && size >= 0)
            return size;
    }
    return std::nullopt;
}

std::int64_t ReadCloudSize(const QJsonObject& AElement, bool AMayLack)
{
    const QJsonValue value = AElement.value(QLatin1String("size"));
    // An absent member and an explicit null are treated alike. With AMayLack they count as 0
    // without a warning; otherwise they fall through to the log below.
    const bool missing = value.isUndefined() || value.isNull();
    if (missing && AMayLack)
        return 0;
    if (const std::optional<std::int64_t> size = missing ? std::nullopt : CloudSizeValue(value))
        return *size;
    QLatin1String why("is not a number");
    if (missing)
        why = QLatin1String("is not given");
    else if (value.toDouble(0) < 0 || (value.isString() && value.toString().trimmed().toDouble() < 0))
        why = QLatin1String("is negative");
    AppLog().WriteLog(QStringLiteral("The size of \"%1\" %2; counted as 0").arg(TryGetValue(AElement, QStringLiteral("name")), why),
                      TLogLevel::Warnings);
    return 0;
}

QDateTime ParseCloudDate(const QString& AText, const std::optional<QDateTime>& AEpochStandIn)
{
    // A text without a zone is read as local time, which is why the result is converted with toUTC
    // before it is returned.
    const QDateTime date = QDateTime::fromString(AText, Qt::ISODateWithMs);
    if (!date.isValid())
        throw ECloudAnswer(("not an ISO 8601 date: " + AText).toStdString());
    if (date.toSecsSinceEpoch() != 0)
        return date.toUTC();
    // The epoch itself stands for a date the service did not know.
    const QDateTime local = QLocale::system().toDateTime(AText, QLocale::ShortFormat);
    if (local.isValid())
        return local.toUTC();
    return AEpochStandIn ? *AEpochStandIn : QDateTime::currentDateTimeUtc();
}

bool IsServiceAddressAllowed(const QString& AAddress, const QString& ATrustedBase)
{
    const QUrl url(AAddress, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // An address that is not HTTPS passes only if its scheme, host and port all equal those of
    // ATrustedBase; the path is not compared. With a base on port 8080, the same host on 8081 is
    // refused. An absent port is -1 to QUrl and does not equal one written out. Without a base,
    // HTTPS alone is accepted.
    const QUrl trusted(ATrustedBase, QUrl::StrictMode);
    return !ATrustedBase.isEmpty() && trusted.isValid() && scheme == trusted.scheme().toLower()
           && url.host() == trusted.host() && url.port() == trusted.port();
}

// ---- Failures that end a scan --------------------------------------------------

void TCloudFailureTrap::Report(const QString& AText)
{
    // Only the first failure is kept, as later ones are often its consequences. An empty text is
    // replaced because an empty FFirst means that nothing has failed.
    if (FFirst.isEmpty())
        FFirst = AText.isEmpty() ? QStringLiteral("unknown error") : AText;
}

void TCloudFailureTrap::RaiseIfFailed(const QString& AService) const
{
    // The text is not cleared by raising, so a trap that has failed raises again on each later
    // call; a new step needs a new trap.
    if (FFirst.isEmpty())
        return;
    // The service is named once, whether or not the text begins with it.
    const QString text = FFirst.startsWith(AService + u':') ? FFirst : AService + QStringLiteral(": ") + FFirst;
    throw EScanSourceError(text.toStdString());
}

void ReportCloudFailure(TCloudFailureTrap* ATrap, const QString& AText)
{
    if (ATrap != nullptr)
        ATrap->Report(AText);
}

QString CloudFailureText(const QString& AText, const QString& AReason)
{
    // What failed and why, joined once: a text that ends in ": " already (as
    // "GoogleDrive.TryAuthenticate failed: ") gets no second one.
    QString text = AText;
    // "Failed: " with the reason "timeout" is cut to "Failed" and becomes "Failed: timeout".
    while (text.endsWith(u' ') || text.endsWith(u':'))
        text.chop(1);
    return text + QStringLiteral(": ") + (AReason.isEmpty() ? QStringLiteral("unknown error") : AReason);
}

void LogCloudFailure(TCloudFailureTrap* ATrap, const QString& AText, const std::exception& AError)
{
    // The log is written in any case; the trap is filled only when the caller passed one.
    AppLog().WriteLogException(AText, AError);
    ReportCloudFailure(ATrap, CloudFailureText(AText, QString::fromUtf8(AError.what())));
}

void LogCloudFailure(TCloudFailureTrap* ATrap, const QString& AText)
{
    // For a thrown value that is no std::exception and so carries no text; the trap gets "unknown
    // error" as the reason.
    AppLog().WriteLogException(AText, QStringLiteral("Unknown exception"));
    ReportCloudFailure(ATrap, CloudFailureText(AText, {}));
}

TRESTClient CloudRESTClient(const QString& ABaseURL, std::function<bool()> AStopped,
                            std::shared_ptr<IRESTAuthenticator> AAuthenticator)
{
    TRESTClient client(ABaseURL, std::move(AAuthenticator));
    // The stop test travels with the client, so a request under way can be ended when the scan is
    // stopped.
    client.Stopped = std::move(AStopped);
    return client;
}

void TCloudPageGuard::NextPage(const QString& ACursor)
{
    // A service that hands out the same cursor again would page for ever.
    if (FCursors.contains(ACursor))
        throw ECloudAnswer("the answer repeats an earlier page cursor");
    // With FMaxPages at 3, three calls pass and the fourth raises. This ends a listing whose
    // cursors keep changing, which the test for a repeated cursor cannot catch.
    if (FPages >= FMaxPages)
        throw ECloudAnswer(QStringLiteral("the listing goes on beyond %1 pages").arg(FMaxPages).toStdString());
    FCursors.insert(ACursor);
    ++FPages;
}

// ---- Requests ----------------------------------------------------------------------

TRESTResponse SendCloudRequest(TCloudSignIn& ASignIn, TCloudFailureTrap* ATrap, const QString& ABase,
                               TRESTMethod AMethod, const QString& AResource, const QJsonObject* ABody)
{
    TRESTClient client = CloudRESTClient(ABase, ASignIn.StopTest(), ASignIn.Authenticator());
    TRESTRequest request(client);
    request.Method = AMethod;
    request.Resource = AResource;
    if (ABody != nullptr)
        request.SetJSONBody(*ABody);
    // At most two tries. The loop needs no end condition, because the second pass either returns
    // its answer or rethrows.
    for (int attempt = 1;; ++attempt) {
        try {
            // A stop is caught ahead of ERESTError so that it leaves at once and is never taken
            // for a transport failure worth a second try.
            ASignIn.ExecuteAuthorized(request, ATrap);
        } catch (const ERESTStopped&) {
            throw;
        } catch (const ERESTError&) {
            if (attempt == 2)
                throw;
            continue;
        }
        const int status = request.Response.StatusCode;
        // Success, 400 and a throttled answer are final at the first try; another status, such as
        // 404, is asked for once more. The second answer is returned whatever its status, so the
        // caller must check it, for instance with CheckCloudStatus.
        if ((status >= 200 && status <= 299) || status == 400 || IsThrottledStatus(status) || attempt == 2)
            return request.Response;
    }
}

void TryExecute(TRESTRequest& ARequest, int ACount)
{
    for (int attempt = 1; attempt <= ACount; ++attempt) {
        try {
            ARequest.Execute();
        } catch (const ERESTStopped&) {
            throw;
        } catch (const ERESTError&) {
            // A failure whose answer carried 400 would fail the same way again, so it is not
            // repeated. The last try passes its exception on.
            if (ARequest.Response.StatusCode == 400 || attempt == ACount)
                throw;
            continue;
        }
        // When the tries run out on a bad status, the function ends without raising, and the last
        // answer stays in ARequest.Response for the caller to judge.
        const int status = ARequest.Response.StatusCode;
        if ((status >= 200 && status <= 299) || status == 400 || IsThrottledStatus(status))
            return;
    }
}

QString TryGetValue(const QJsonObject& AObject, const QString& AName, bool ADotted)
{
    try {
        // The whole name is tried first, so a member whose own name contains a dot, such as
        // "@odata.nextLink", is found as it stands. Only then is the name split: "file.hashes"
        // looks up "file" and, inside it, "hashes". A step that meets something other than an
        // object ends the walk as undefined.
        QJsonValue value = AObject.value(AName);
        if (value.isUndefined() && ADotted && AName.indexOf(u'.') > 0) {
            value = AObject;
            for (const QString& part : AName.split(u'.')) {
                if (!value.isObject()) {
                    value = QJsonValue::Undefined;
                    break;
                }
                value = value.toObject().value(part);
            }
        }
        if (value.isUndefined())
            return {};
        if (value.isString())
            return value.toString();
        // Numbers, booleans, arrays and objects come back as their JSON text. A missing member
        // gives an empty text, as does an exception, so a caller cannot tell the two apart.
        return QString::fromUtf8(JsonToAsciiText(value));
    } catch (...) {
        return {};
    }
}

bool ShowCloudTypeIcon(const TFileInfo& AFile, QImage* AImage)
{
    // The icon is square and takes the shorter side: an image of 64 by 48 is replaced by an icon
    // of 48. An image with no area is left alone.
    const int side = std::min(AImage->width(), AImage->height());
    if (side <= 0)
        return false;
    const qsizetype dot = AFile.Name().lastIndexOf(u'.');
    // The type is the last extension with its dot, so "a.tar.gz" asks for ".gz"; a name without a
    // dot asks with an empty text.
    QImage icon = RenderIcon(IconNamesForType(dot < 0 ? QString() : AFile.Name().mid(dot)), side, false);
    if (icon.isNull())
        return false;
    *AImage = std::move(icon);
    return true;
}

void SelectCloudFolders(TCloudScanner& AScanner, TCloudSignIn& ASignIn, const std::function<void()>& AClearCaches,
                        const TFolderTreeSource& ASource, TTreeImageSet AImageSet, TFolders& AFolders)
{
    IScanHost& host = AScanner.Host();
    // Set before the picker opens, because the picker's listing already sends requests through
    // this sign-in.
    ASignIn.SetScanLink(AScanner.ScanLink());
    if (AFolders.empty()) {
        // Removing every folder signs out: the next folder asks afresh.
        host.SetScanData({});
        // The stored credential and the one in memory both have to go, or the next request would
        // sign in as before. The caches follow, so folders of the former account do not show up in
        // the picker.
        CredentialStore().Delete(AScanner.GetName());
        ASignIn.ForgetCredentials();
        AClearCaches();
    }
    QString path = SelectTreeFolder(QStringLiteral("Please select folder"), ASource, AImageSet);
    // Trimmed so that the comparison below works: folder names are kept without a slash at the
    // end, and "Drive/a/" would be added beside "Drive/a".
    while (path.endsWith(u'/'))
        path.chop(1);
    if (path.isEmpty())
        return;
    for (const std::unique_ptr<TFolder>& folder : AFolders)
        if (folder && folder->Name() == path)
            return;
    AFolders.push_back(AScanner.GetFolderByName(path));
}

TPreviewFetch CloudPreviewFetch(TScanner& AScanner, std::function<bool(QIODevice&)> AFetch)
{
    // Two stages: the outer function fetches and touches neither the file nor the target image,
    // and the inner one draws. Both hold AScanner by reference, so the scanner must outlive them.
    return [&AScanner, AFetch = std::move(AFetch)]() -> TPreviewDrawing {
        QImage thumbnail;
        try {
            QBuffer stream;
            stream.open(QIODevice::ReadWrite);
            // A busy service gets no preview rather than one that comes
            // minutes late, after the user has moved on.
            const TRESTNoThrottleWait noWait;
            // Data that is no readable image leaves the thumbnail null, like a refused fetch or an
            // exception; the drawing then shows the type icon.
            if (AFetch(stream) && !thumbnail.loadFromData(stream.data()))
                thumbnail = QImage();
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QStringLiteral("Failed to get thumbnail"), e);
        }
        // The drawing owns the thumbnail, so it can run after the fetch and its buffer are gone.
        // If there is neither a thumbnail nor an icon, the preview is cleared and no older picture
        // remains.
        return [&AScanner, thumbnail = std::move(thumbnail)](TFileInfo& AFile, QImage* APreviewImg) {
            if (APreviewImg == nullptr)
                return;
            if (!thumbnail.isNull())
                *APreviewImg = thumbnail;
            else if (!ShowCloudTypeIcon(AFile, APreviewImg))
                AScanner.ClearPreview(APreviewImg);
        };
    };
}

bool WriteThumbnailAnswer(const TRESTResponse& AResponse, QIODevice& AStream)
{
    if (AResponse.StatusCode != 200 || AResponse.RawBytes.isEmpty())
        return false;
    // write returns the number of bytes taken, or -1 on an error; a partly written image counts as
    // a failure.
    return AStream.write(AResponse.RawBytes) == AResponse.RawBytes.size();
}
