/*
 * Sends REST requests synchronously on top of Qt's asynchronous network classes, by running a
 * local event loop on the calling thread. Execute repeats a throttled request after a pause,
 * ExecuteOnce builds the request and follows redirects itself, and SendOnce makes a single hop. An
 * HTTP error status is an ordinary answer left in Response; a missing answer, a time-out, an
 * oversized body or a refused redirect raises ERESTError, and a stop during an exchange raises
 * ERESTStopped. The pacer, which supplies the clock and the pause between retries, is shared by
 * the whole process behind its own lock.
 */
#include "uRESTClient.h"

#include "Common.AppLog.h"
#include "Common.ThreadStop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

bool IsHttpScheme(const QUrl& Url)
{
    return Url.scheme() == QLatin1String("http") || Url.scheme() == QLatin1String("https");
}

bool SameOrigin(const QUrl& A, const QUrl& B)
{
    const auto defaultPort = [](const QUrl& Url) { return Url.port(Url.scheme() == QLatin1String("https") ? 443 : 80); };
    return A.scheme() == B.scheme() && A.host().compare(B.host(), Qt::CaseInsensitive) == 0
           && defaultPort(A) == defaultPort(B);
}

QString JoinURL(const QString& Base, const QString& Resource)
{
    if (Resource.isEmpty())
        return Base;
    QString base = Base;
    while (base.endsWith(u'/'))
        base.chop(1);
    QString resource = Resource;
    while (resource.startsWith(u'/'))
        resource.remove(0, 1);
    return base + u'/' + resource;
}

// The most of an answer Qt holds for us before we take it.
constexpr qint64 ReadSliceBytes = 1024 * 1024;

// What one hop answered. Location is already absolute and stays empty without that header;
// SendOnce raises instead of returning a Status of 0.
struct THop
{
    int Status = 0;
    QString StatusText;
    QString ContentType;
    QByteArray Body;
    QUrl Location;
    QByteArray RetryAfter;
};

// The client's stop, or the stop of the work this thread runs for (a closed
// picker, a preview no longer wanted).
std::function<bool()> StopOf(const TRESTClient& AClient)
{
    // The test holds its own copy of the client's Stopped, so replacing that member doesn't affect
    // an exchange already running.
    return [stopped = AClient.Stopped] { return (stopped && stopped()) || TThreadStopScope::Stopped(); };
}

// How this thread's waits run: the user's input waits for later unless a
// sign-in dialog serves it meanwhile.
QEventLoop::ProcessEventsFlags WaitFlags()
{
    return TRESTServeUserInput::Active() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
}

// One exchange without following redirects. Deadline is shared by every hop;
// AStopped, when given, is asked every 50 ms and ends the exchange at once.
THop SendOnce(QNetworkAccessManager& Manager, const QNetworkRequest& Request, const QByteArray& Verb,
              const QByteArray& Body, const TRESTLimits& Limits, QTimer& Deadline,
              const std::function<bool()>& AStopped)
{
    // Asked before anything is sent, since the poll below first fires after 50 ms.
    if (AStopped && AStopped())
        throw ERESTStopped();
    // Declared before the loop, so the loop is destroyed first; it is the context of the
    // connections below, and no handler can run while the reply goes away.
    std::unique_ptr<QNetworkReply> reply(
        Verb == "GET" ? Manager.get(Request) : Manager.sendCustomRequest(Request, Verb, Body));
    // Qt's network thread reads no further ahead than this: the answer is
    // taken in slices, and one that passes the cap costs the cap and a slice,
    // however fast the server sends. A request with a body starts from a
    // queued call, and a limit set before that start never reaches the
    // network thread: the start is made here first.
    QCoreApplication::sendPostedEvents(reply.get(), QEvent::MetaCall);
    reply->setReadBufferSize(ReadSliceBytes);
    QEventLoop loop;
    QByteArray received;
    QString error;
    bool stopped = false;
    // The first reason wins. It is set before abort(), because abort() emits finished, which quits
    // the loop, and handlers that run meanwhile must see that the exchange has ended.
    const auto fail = [&](const QString& Why) {
        if (error.isEmpty())
            error = Why;
        reply->abort();
    };
    const QString tooLarge = QStringLiteral("the answer is larger than %1 bytes").arg(Limits.MaxBytes);
    const QString timedOut = QStringLiteral("timed out (no answer from %1 within %2 s)")
                                 .arg(Request.url().host(), QString::number(Limits.TimeoutMs / 1000.0));
    // Takes what arrived, one slice at a time, and ends the exchange the
    // moment the answer passes the cap.
    const auto take = [&] {
        while (error.isEmpty() && reply->bytesAvailable() > 0) {
            // Leaves room for one byte past the cap, which is enough to notice an excess: with a
            // cap of 10 and 8 bytes received, up to 3 are read, and 11 fails while exactly 10
            // passes.
            const qint64 room = std::max<qint64>(Limits.MaxBytes + 1 - received.size(), 1);
            const QByteArray slice = reply->read(std::min({reply->bytesAvailable(), room, ReadSliceBytes}));
            // A read that yields nothing has to leave, or the loop would spin on the same
            // bytesAvailable().
            if (slice.isEmpty())
                return;
            received.append(slice);
            if (received.size() > Limits.MaxBytes)
                fail(tooLarge);
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // Ends an answer that announces its excess before its body is taken; without a
        // Content-Length, the count in take decides.
        if (known && length > Limits.MaxBytes)
            fail(tooLarge);
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    const QMetaObject::Connection timeout =
        QObject::connect(&Deadline, &QTimer::timeout, &loop, [&] { fail(timedOut); });
    QTimer poll;
    if (AStopped) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Once true, the stop is remembered and AStopped isn't asked again.
            if (!stopped && AStopped()) {
                stopped = true;
                fail(QStringLiteral("stopped"));
            }
        });
        poll.start(50);
    }
    // A reply that has already finished won't emit finished again, and a deadline that has already
    // fired won't fire again, so entering the loop in either case could wait without end.
    if (!reply->isFinished() && Deadline.isActive())
        loop.exec(WaitFlags());
    poll.stop();
    // Deadline belongs to the caller and serves the next hop too, whereas this handler refers to
    // locals of the present one.
    QObject::disconnect(timeout);
    // Comes before the error check, so a stop reaches the caller as ERESTStopped and not as an
    // ERESTError saying "stopped".
    if (stopped)
        throw ERESTStopped();
    // A single-shot timer is inactive once it has fired, so this also catches a deadline that
    // passed without the handler above running.
    if (!Deadline.isActive() && error.isEmpty())
        fail(timedOut);
    // Collects what was still buffered when the reply finished. This can pass the cap as well,
    // hence the error test after it.
    if (error.isEmpty())
        take();
    if (!error.isEmpty())
        throw ERESTError(error.toStdString());

    THop hop;
    hop.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No status means that no HTTP answer came, for example when the host name didn't resolve. A
    // 404 has a status and is returned as a hop.
    if (hop.Status == 0)
        throw ERESTError(reply->errorString().toStdString());
    hop.StatusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // "Application/JSON; charset=utf-8" becomes "application/json".
    hop.ContentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().section(u';', 0, 0).trimmed().toLower();
    hop.Body = std::move(received);
    const QByteArray location = reply->rawHeader("Location");
    if (!location.isEmpty())
        hop.Location = Request.url().resolved(QUrl::fromEncoded(location));
    hop.RetryAfter = reply->rawHeader("Retry-After");
    return hop;
}

// An HTTP date (RFC 9110): the IMF-fixdate that servers send, else the
// obsolete forms as Qt reads them; invalid when it is none.
QDateTime ParseHttpDate(const QByteArray& AText)
{
    const QString text = QString::fromLatin1(AText).simplified();
    // The C locale reads English day and month names whatever the user's language. The quoted
    // 'GMT' is plain text to Qt, so the result carries local time until it is relabelled below.
    QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        return {};
    if (date.timeSpec() == Qt::LocalTime)
        date.setTimeSpec(Qt::UTC);  // "GMT" is UTC, whatever the local zone
    return date.toUTC();
}

// The system clock, and a pause in which the thread's event loop runs.
class TSystemPacer final : public IRESTPacer
{
public:
    QDateTime Now() override { return QDateTime::currentDateTimeUtc(); }
    bool Pause(std::chrono::milliseconds ADelay, const std::function<bool()>& AStopped) override
    {
        // Counts on a steady clock, so setting the system time doesn't stretch or shorten the
        // pause.
        const QDeadlineTimer deadline(ADelay);
        for (;;) {
            // Asked before the time is checked: a stop answers false even when the delay is zero.
            if (AStopped && AStopped())
                return false;
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return true;
            QEventLoop loop;
            // Sleeps in slices of at most 50 ms so that a stop is noticed soon; 120 ms runs as
            // about 50, 50 and 20.
            QTimer::singleShot(std::min<qint64>(left, 50), &loop, &QEventLoop::quit);
            loop.exec(WaitFlags());
        }
    }
};

std::mutex& PacerLock()
{
    static std::mutex lock;
    return lock;
}

// Null until RESTPacer first needs a pacer; access it under PacerLock.
std::shared_ptr<IRESTPacer>& InstalledPacer()
{
    static std::shared_ptr<IRESTPacer> pacer;
    return pacer;
}

} // namespace

// Takes the wait from Retry-After as seconds or as a date, and falls back to a growing delay when
// the header is missing or unreadable. The result lies between 0 and AMaxSeconds.
std::chrono::seconds ThrottleWait(const QByteArray& ARetryAfter, int ARetry, const QDateTime& ANow, int AMaxSeconds)
{
    const QByteArray value = ARetryAfter.trimmed();
    qint64 seconds = -1;
    // Up to nine digits are converted; a longer number goes straight to the cap, so none can
    // overflow. "-5" isn't all digits, fails as a date too and ends in the fallback.
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        seconds = value.size() > 9 ? AMaxSeconds : value.toLongLong();
    else if (!value.isEmpty())
        if (const QDateTime at = ParseHttpDate(value); at.isValid() && ANow.isValid())
            seconds = std::max<qint64>(0, ANow.secsTo(at));
    // Retries 0, 1, 2 and 3 wait 1, 2, 4 and 8 seconds, and later ones stay at 8.
    if (seconds < 0)
        seconds = qint64(1) << std::clamp(ARetry, 0, 3);
    // With a cap of 60, "120" waits 60 seconds; a negative cap counts as 0.
    return std::chrono::seconds(std::min<qint64>(seconds, std::max(AMaxSeconds, 0)));
}

std::shared_ptr<IRESTPacer> RESTPacer()
{
    std::lock_guard guard(PacerLock());
    // The caller gets shared ownership, so a pacer replaced during a pause lives until that pause
    // ends.
    if (!InstalledPacer())
        InstalledPacer() = std::make_shared<TSystemPacer>();
    return InstalledPacer();
}

std::shared_ptr<IRESTPacer> SetRESTPacer(std::shared_ptr<IRESTPacer> APacer)
{
    std::lock_guard guard(PacerLock());
    // Passing null brings the system pacer back at the next RESTPacer call. The pacer returned is
    // null if none had been created yet.
    return std::exchange(InstalledPacer(), std::move(APacer));
}

QByteArray JsonToAsciiText(const QJsonValue& Value)
{
    QJsonArray wrapper;
    wrapper.append(Value);
    QByteArray utf8 = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    // Cuts the brackets of the one-element array: ["é"] leaves "é" with its quotes.
    utf8 = utf8.mid(1, utf8.size() - 2);  // unwrap: scalars have no document form of their own
    const QString text = QString::fromUtf8(utf8);
    QByteArray result;
    result.reserve(utf8.size());
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            result.append(static_cast<char>(ch.unicode()));
        else
            result.append(QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0')).toLatin1());
    }
    return result;
}

QByteArray EncodeFormFields(const QList<QPair<QString, QString>>& Fields)
{
    QByteArray result;
    // Keeps the order and any duplicate names. Both parts are encoded so that a "&" or "=" within
    // them doesn't split a field: ("a", "1&2") and ("b", "") give "a=1%262&b=".
    for (const auto& [name, value] : Fields) {
        if (!result.isEmpty())
            result.append('&');
        result.append(QUrl::toPercentEncoding(name));
        result.append('=');
        result.append(QUrl::toPercentEncoding(value));
    }
    return result;
}

QByteArray THTTPBasicAuthenticator::AuthorizationHeader() const
{
    // In HTTP Basic the first colon ends the user name, so the name can't contain one, while the
    // password may.
    return "Basic " + (FUserName + u':' + FPassword).toUtf8().toBase64();
}

QJsonValue TRESTResponse::JSONValue() const
{
    if (!FParsed) {
        // Set before parsing, so a body that isn't valid JSON is tried once and not at each call.
        // The cache is filled without a lock in a const method: use a response from one thread at
        // a time. RawBytes changed afterwards isn't parsed again until FParsed is reset.
        FParsed = true;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(RawBytes, &error);
        if (error.error == QJsonParseError::NoError) {
            if (doc.isObject())
                FJson = doc.object();
            else if (doc.isArray())
                FJson = doc.array();
        }
    }
    return FJson;
}

QString TRESTResponse::GetSimpleValue(const QString& Name) const
{
    const QJsonValue value = JSONValue();
    if (!value.isObject())
        return {};
    const QJsonValue member = value.toObject().value(Name);
    // A string comes back without quotes, a missing or null member as empty text, and other values
    // as JSON text: 3600 gives "3600" and true gives "true".
    if (member.isString())
        return member.toString();
    if (member.isUndefined() || member.isNull())
        return {};
    return QString::fromUtf8(JsonToAsciiText(member));
}

void TRESTRequest::SetJSONBody(const QJsonValue& ABody)
{
    // A value that is neither object nor array becomes "{}", because toObject() then answers an
    // empty object; an array replaces this text below.
    FBody = QJsonDocument(ABody.toObject()).toJson(QJsonDocument::Compact);
    if (ABody.isArray())
        FBody = QJsonDocument(ABody.toArray()).toJson(QJsonDocument::Compact);
    FBodyType = "application/json";
}

// Makes the request reusable for another call; the client it belongs to stays.
void TRESTRequest::ResetToDefaults()
{
    Method = TRESTMethod::Post;
    Resource.clear();
    FormFields.clear();
    Headers.clear();
    FBody.clear();
    FBodyType.clear();
    Response.Clear();
}

void TRESTRequest::Execute()
{
    const TRESTLimits limits = FClient->Limits;
    // The first attempt is retry 0, so 3 allowed retries mean at most 4 sends. When they are used
    // up, or waiting is switched off for the thread, the throttled answer stays in Response for
    // the caller to judge.
    for (int retry = 0;; ++retry) {
        ExecuteOnce();
        if (!IsThrottledStatus(Response.StatusCode) || retry >= limits.ThrottleRetries || TRESTNoThrottleWait::Active())
            return;
        const std::shared_ptr<IRESTPacer> pacer = RESTPacer();
        const std::chrono::seconds wait =
            ThrottleWait(Response.RetryAfter, retry, pacer->Now(), limits.MaxThrottleWaitSeconds);
        AppLog().WriteLog(QStringLiteral("%1 is busy (HTTP %2): asking again in %3 s")
                              .arg(QUrl(FClient->BaseURL()).host())
                              .arg(Response.StatusCode)
                              .arg(wait.count()),
                          TLogLevel::Warnings);
        // A stop during the pause doesn't raise: it returns with the throttled answer still in
        // Response.
        if (!pacer->Pause(wait, StopOf(*FClient)))
            return;
    }
}

void TRESTRequest::ExecuteOnce()
{
    // Cleared first, so a request that raises doesn't leave the previous answer to be taken for
    // its own.
    Response.Clear();
    if (QCoreApplication::instance() == nullptr)
        throw ERESTError("no application object");
    const TRESTLimits limits = FClient->Limits;
    // Strict parsing rejects an address with invalid characters instead of repairing it, so
    // Resource has to arrive percent-encoded.
    const QUrl origin(JoinURL(FClient->BaseURL(), Resource), QUrl::StrictMode);
    if (!origin.isValid() || origin.host().isEmpty() || !IsHttpScheme(origin))
        throw ERESTError("not an http or https address");

    QByteArray verb;
    switch (Method) {
    case TRESTMethod::Get: verb = "GET"; break;
    case TRESTMethod::Post: verb = "POST"; break;
    case TRESTMethod::Patch: verb = "PATCH"; break;
    case TRESTMethod::Delete: verb = "DELETE"; break;
    }
    QByteArray body = FBody;
    QByteArray bodyType = FBodyType;
    // Form fields take precedence over a body set with SetJSONBody.
    if (!FormFields.isEmpty()) {
        body = EncodeFormFields(FormFields);
        bodyType = "application/x-www-form-urlencoded";
    }
    // Read once for the whole call: a token replaced by another thread while redirects are
    // followed takes effect with the next request.
    const QByteArray authorization = FClient->Authenticator() ? FClient->Authenticator()->AuthorizationHeader() : QByteArray();

    // A thread that Qt did not start (a pool worker) gets its event
    // dispatcher here, before the first timer.
    QEventLoop dispatcher;
    QNetworkAccessManager manager;
    QTimer deadline;
    deadline.setSingleShot(true);
    // One time limit for the hops together: with 30 s, a redirect that took 20 leaves 10 for the
    // next. A retry by Execute starts a new limit, and its pause isn't counted.
    deadline.start(limits.TimeoutMs);
    QUrl url = origin;
    for (int hops = 0;; ++hops) {
        QNetworkRequest request(url);
        // Qt must not follow redirects itself, as the checks on the target further down would then
        // be skipped.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Cookies are neither sent nor kept and the cache is bypassed, so a hop doesn't depend on
        // what an earlier one left behind.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (url.scheme() == QLatin1String("https")) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setProtocol(QSsl::TlsV1_2OrLater);
            request.setSslConfiguration(ssl);
        }
        // The credentials and every header of ours (a Dropbox-API-Arg holds
        // the user's path) are for the service that was asked, never for
        // whatever host a redirect names.
        if (SameOrigin(url, origin)) {
            if (!authorization.isEmpty())
                request.setRawHeader("Authorization", authorization);
            // Set after Authorization, so an entry of that name in Headers replaces the
            // authenticator's value.
            for (const auto& [name, value] : Headers)
                request.setRawHeader(name, value);
            if (!bodyType.isEmpty() && verb != "GET")
                request.setRawHeader("Content-Type", bodyType);
        }

        THop hop = SendOnce(manager, request, verb, verb == "GET" ? QByteArray() : body, limits, deadline,
                            StopOf(*FClient));
        const bool redirect = hop.Status == 301 || hop.Status == 302 || hop.Status == 303 || hop.Status == 307
                              || hop.Status == 308;
        // A redirect status without a usable Location falls through and is returned as the answer.
        if (redirect && hop.Location.isValid()) {
            // With a maximum of 5, five redirects are followed and the sixth raises.
            if (hops >= limits.MaxRedirects)
                throw ERESTError("too many redirects");
            // Going from http to https is allowed, the reverse is not.
            if (!IsHttpScheme(hop.Location)
                || (url.scheme() == QLatin1String("https") && hop.Location.scheme() != QLatin1String("https")))
                throw ERESTError("refused a redirect to a less safe address");
            // 303 turns any verb into GET, 301 and 302 do so for POST, and 307 and 308 keep verb
            // and body. This has to precede the body check: a POST answered by 302 may go to
            // another host because its body is dropped, while one answered by 307 raises there.
            if (hop.Status == 303 || ((hop.Status == 301 || hop.Status == 302) && verb == "POST")) {
                verb = "GET";
                bodyType.clear();
            }
            // A body (a token request's refresh token, client secret or
            // code verifier) is for the service that was asked only.
            if (verb != "GET" && !body.isEmpty() && !SameOrigin(hop.Location, origin))
                throw ERESTError("refused a redirect that would carry the request's body to another address");
            url = hop.Location;
            continue;
        }
        // Filled from the last hop alone; the answers of the redirects before it are discarded.
        Response.StatusCode = hop.Status;
        Response.StatusText = hop.StatusText;
        Response.ContentType = hop.ContentType;
        Response.RawBytes = std::move(hop.Body);
        Response.RetryAfter = std::move(hop.RetryAfter);
        return;
    }
}
