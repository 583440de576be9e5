/*
 * Downloads one address into memory by running an asynchronous Qt request inside a local event
 * loop. Handlers collect the body, watch its size and the deadline, and abort the reply when a
 * limit is passed. Whatever ends the request also ends the loop, and the checks after it decide
 * between content and failure. They go from the limits to the HTTP status to Qt's own error, so
 * the most specific reason is reported.
 */
#include "Common.HttpGet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

constexpr int kMaxRedirects = 10;

// Body stays empty, so a partial download does not reach the caller; Status is kept when an answer
// had arrived.
THttpGetResult Failure(const QString& Error, int Status = 0)
{
    THttpGetResult result;
    result.Status = Status;
    result.Error = Error;
    return result;
}

QNetworkRequest MakeRequest(const QUrl& Url)
{
    QNetworkRequest request(Url);
    request.setRawHeader("Content-Type", "*/*");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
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

} // namespace

THttpGetResult HttpGet(const QString& Address, const THttpGetOptions& Options)
{
    try {
        if (QCoreApplication::instance() == nullptr)
            return Failure(QStringLiteral("no application object"));
        const QUrl url(Address, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()
            || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return Failure(QStringLiteral("not an http or https address"));

        QNetworkAccessManager manager;
        manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // Declared after the manager, so the reply is destroyed first, while its manager still
        // exists.
        std::unique_ptr<QNetworkReply> reply(manager.get(MakeRequest(url)));

        QEventLoop loop;
        QByteArray body;
        QString error;
        // Keeps the first reason, then aborts; the abort makes the reply emit finished, which
        // quits the loop.
        auto fail = [&](const QString& Why) {
            if (error.isEmpty())
                error = Why;
            reply->abort();
        };
        // Counts while data arrives: with a limit of 100 bytes, chunks of 60 and 50 abort at 110.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            body.append(reply->readAll());
            if (body.size() > Options.MaxBytes)
                fail(QStringLiteral("the answer is larger than %1 bytes").arg(Options.MaxBytes));
        });
        // Refuses a body by its declared length before it is downloaded; without a usable length
        // the running count decides.
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
            bool known = false;
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > Options.MaxBytes)
                fail(QStringLiteral("the answer is larger than %1 bytes").arg(Options.MaxBytes));
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { fail(QStringLiteral("timed out")); });
        // Started once and not extended by progress, so a slow but steady download also ends here.
        deadline.start(Options.TimeoutMs);
        // A reply that has already finished will not signal again, and the loop would wait for it
        // in vain.
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        deadline.stop();

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Comes first because after an abort Qt's own error would only say the operation was
        // canceled.
        if (!error.isEmpty())
            return Failure(error, status);
        // Picks up bytes no readyRead handler has taken, so the limit is checked once more.
        body.append(reply->readAll());
        if (body.size() > Options.MaxBytes)
            return Failure(QStringLiteral("the answer is larger than %1 bytes").arg(Options.MaxBytes), status);
        // Status 0 means no HTTP answer, such as an unknown host, so Qt's text is used; a 404
        // gives "HTTP status 404".
        if (status < 200 || status > 299)
            return Failure(status == 0 ? reply->errorString() : QStringLiteral("HTTP status %1").arg(status), status);
        // A 2xx status can still come with a transfer that broke off midway.
        if (reply->error() != QNetworkReply::NoError)
            return Failure(reply->errorString(), status);
        THttpGetResult result;
        result.Body = std::move(body);
        result.Ok = true;
        result.Status = status;
        return result;
    } catch (const std::exception& e) {
        return Failure(QString::fromLocal8Bit(e.what()));
    }
}
