/*
 * Runs blocking HTTP requests on top of Qt's asynchronous network classes. HttpGet, HttpHead and
 * HttpDownload hand RunExchange a verb, a time limit and, for a GET, a callback that takes the
 * body parts; RunExchange spins a local event loop and returns the status, the announced length
 * and an error text. An empty error text is the sign of success from which the callers fill their
 * results.
 */
#include "Common.HttpGet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr int kMaxRedirects = 10;

enum class TVerb { Get, Head };

THttpGetResult Failure(const QString& Error, int Status = 0)
{
    THttpGetResult result;
    result.Status = Status;
    result.Error = Error;
    return result;
}

QString TooLarge(qint64 MaxBytes)
{
    return QStringLiteral("the answer is larger than %1 bytes").arg(MaxBytes);
}

QNetworkRequest MakeRequest(const QUrl& Url, bool Identity)
{
    QNetworkRequest request(Url);
    request.setRawHeader("Content-Type", "*/*");
    // The size of what is stored, not of a compressed transfer.
    if (Identity)
        request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Manual for both keeps the cookie jar out: none are sent from it and none are stored in it.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (Url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setProtocol(QSsl::TlsV1_2OrLater);
        request.setSslConfiguration(ssl);
    }
    return request;
}

// One exchange: the request, a local event loop until it ends or the time
// is up, and the final status. Body parts go to OnData, which answers an
// error text to stop the exchange (empty to go on).
struct TExchange
{
    int Status = 0;
    qint64 ContentLength = -1;
    QString Error;
};

constexpr int kStopPollMs = 100;

// The first error recorded wins: fail keeps it and aborts the reply, whose finished signal ends
// the loop. Such an error is returned before Qt's own text is looked at, since after an abort that
// would merely say the operation was cancelled.
TExchange RunExchange(const QString& Address, TVerb Verb, bool Identity, int TimeoutMs,
                      const std::function<QString(QNetworkReply&)>& OnData,
                      const std::function<bool()>& Stopped = {})
{
    TExchange exchange;
    const QUrl url(Address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        exchange.Error = QStringLiteral("not an http or https address");
        return exchange;
    }
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QNetworkRequest request = MakeRequest(url, Identity);
    // Declared after the manager, so the reply is deleted first; the manager is its parent and
    // would otherwise delete it a second time.
    std::unique_ptr<QNetworkReply> reply(Verb == TVerb::Head ? manager.head(request) : manager.get(request));

    QEventLoop loop;
    const auto fail = [&](const QString& Why) {
        if (exchange.Error.isEmpty())
            exchange.Error = Why;
        reply->abort();
    };
    if (OnData)
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            // After a failure the callback must get no more data, or a refused part could be
            // followed by others.
            if (!exchange.Error.isEmpty())
                return;
            const QString error = OnData(*reply);
            if (!error.isEmpty())
                fail(error);
        });
    // Headers come before the body, so the callback can refuse an announced length early. The
    // length is set anew each time, so the last headers count.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        exchange.ContentLength = known ? length : -1;
        if (OnData && exchange.Error.isEmpty()) {
            const QString error = OnData(*reply);
            if (!error.isEmpty())
                fail(error);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { fail(QStringLiteral("timed out")); });
    deadline.start(TimeoutMs);
    QTimer stopPoll;
    if (Stopped) {
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
            if (Stopped())
                fail(QStringLiteral("stopped"));
        });
        stopPoll.start(kStopPollMs);
    }
    // A reply that is already finished has given its signal, so the loop would wait for a quit
    // that no longer comes.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    stopPoll.stop();

    exchange.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (exchange.Error.isEmpty() && OnData) {
        const QString error = OnData(*reply);   // what arrived with the end
        if (!error.isEmpty())
            exchange.Error = error;
    }
    if (!exchange.Error.isEmpty())
        return exchange;
    // A 404 gives "HTTP status 404"; status 0 means no HTTP answer, so Qt's text tells the cause.
    // A 2xx status alone is not enough: a connection cut during the body sets the reply's error
    // and fails as well.
    if (exchange.Status < 200 || exchange.Status > 299)
        exchange.Error = exchange.Status == 0 ? reply->errorString() : QStringLiteral("HTTP status %1").arg(exchange.Status);
    else if (reply->error() != QNetworkReply::NoError)
        exchange.Error = reply->errorString();
    return exchange;
}

bool HasApplication()
{
    return QCoreApplication::instance() != nullptr;
}

} // namespace

THttpGetResult HttpGet(const QString& Address, const THttpGetOptions& Options)
{
    try {
        if (!HasApplication())
            return Failure(QStringLiteral("no application object"));
        QByteArray body;
        // The limit is checked against the announced length before anything is kept, then against
        // the bytes received, as the length may be missing (read as 0). With the default of
        // 67108864 bytes, a body of exactly that size passes and one byte more fails.
        const TExchange exchange = RunExchange(Address, TVerb::Get, false, Options.TimeoutMs, [&](QNetworkReply& R) {
            if (R.header(QNetworkRequest::ContentLengthHeader).toLongLong() > Options.MaxBytes)
                return TooLarge(Options.MaxBytes);
            body.append(R.readAll());
            return body.size() > Options.MaxBytes ? TooLarge(Options.MaxBytes) : QString();
        });
        if (!exchange.Error.isEmpty())
            return Failure(exchange.Error, exchange.Status);
        THttpGetResult result;
        result.Body = std::move(body);
        result.Ok = true;
        result.Status = exchange.Status;
        return result;
    } catch (const std::exception& e) {
        return Failure(QString::fromLocal8Bit(e.what()));
    }
}

THttpHeadResult HttpHead(const QString& Address, const THttpGetOptions& Options)
{
    THttpHeadResult result;
    try {
        if (!HasApplication()) {
            result.Error = QStringLiteral("no application object");
            return result;
        }
        const TExchange exchange = RunExchange(Address, TVerb::Head, true, Options.TimeoutMs, {});
        result.Status = exchange.Status;
        result.Error = exchange.Error;
        result.Ok = exchange.Error.isEmpty();
        result.ContentLength = result.Ok ? exchange.ContentLength : -1;
    } catch (const std::exception& e) {
        result = THttpHeadResult{};
        result.Error = QString::fromLocal8Bit(e.what());
    }
    return result;
}

THttpGetResult HttpDownload(const QString& Address, QIODevice& Target, const THttpDownloadOptions& Options)
{
    try {
        if (!HasApplication())
            return Failure(QStringLiteral("no application object"));
        qint64 received = 0;
        const TExchange exchange = RunExchange(Address, TVerb::Get, true, Options.TimeoutMs, [&](QNetworkReply& R) {
            // Only a successful answer's body is the file.
            const int status = R.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // 0 means that no status is known yet. For an error such as 404 the body is left
            // unread and RunExchange reports the status at the end.
            if (status != 0 && (status < 200 || status > 299))
                return QString();
            const QByteArray part = R.readAll();
            // Checked before writing, so the limit also holds for Target: with a limit of 100 and
            // 80 received, a part of 30 would make 110 and is refused, leaving 80 written.
            if (Options.MaxBytes > 0 && received + part.size() > Options.MaxBytes)
                return TooLarge(Options.MaxBytes);
            if (!part.isEmpty() && Target.write(part) != part.size())
                return QStringLiteral("cannot write the download: ") + Target.errorString();
            received += part.size();
            bool known = false;
            const qint64 total = R.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            // The callback also runs on the headers and once after the end, so Progress can get
            // the same count again. Answering false even in that last call makes the download
            // fail.
            if (Options.Progress && !Options.Progress(received, known ? total : -1))
                return QStringLiteral("stopped");
            return QString();
        }, Options.Stopped);
        if (!exchange.Error.isEmpty())
            return Failure(exchange.Error, exchange.Status);
        THttpGetResult result;
        result.Ok = true;
        result.Status = exchange.Status;
        return result;
    } catch (const std::exception& e) {
        return Failure(QString::fromLocal8Bit(e.what()));
    }
}
