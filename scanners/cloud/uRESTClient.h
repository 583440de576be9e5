#pragma once

// A small synchronous REST client over Qt Network for the cloud API clients:
// one request, one answer, on the caller's thread (its own event loop runs
// while it waits). Every transfer has a time-out and a size cap; redirects are
// followed by hand so that credentials, bodies and every header of ours never
// reach another origin; a service that asks the client to slow down (429,
// 503) is asked again after the wait it names. A stop ends any wait at once.

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

// A transport failure: no answer, a time-out, an answer over the cap, a
// refused redirect. An HTTP error status is an answer, not this.
class ERESTError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The client's stop ended the exchange before an answer came: no try follows.
class ERESTStopped : public ERESTError
{
public:
    ERESTStopped() : ERESTError("stopped") {}
};

// The JSON text of Value with every character outside ASCII written as
// \uXXXX (UTF-16 units), as an HTTP header value must be ASCII.
QByteArray JsonToAsciiText(const QJsonValue& Value);

// "name=value&..." with names and values percent-encoded ("+" and " " too).
QByteArray EncodeFormFields(const QList<QPair<QString, QString>>& Fields);

class TRESTRequest;

// Adds credentials to a request just before it is sent.
class IRESTAuthenticator
{
public:
    virtual ~IRESTAuthenticator() = default;
    // The Authorization header's value; empty adds none.
    virtual QByteArray AuthorizationHeader() const = 0;
};

// HTTP Basic authentication by a client id and secret.
class THTTPBasicAuthenticator final : public IRESTAuthenticator
{
public:
    THTTPBasicAuthenticator(QString AUserName, QString APassword)
        : FUserName(std::move(AUserName)), FPassword(std::move(APassword)) {}
    QByteArray AuthorizationHeader() const override;

private:
    QString FUserName;
    QString FPassword;
};

struct TRESTLimits
{
    int TimeoutMs = 60000;                 // one exchange, redirects included
    qint64 MaxBytes = 32LL * 1024 * 1024;  // a larger answer is refused
    int MaxRedirects = 5;
    // Asks after a throttled answer (429, 503): without a Retry-After the
    // waits are 1, 2, 4 and 8 s; a longer Retry-After is cut to the cap.
    int ThrottleRetries = 4;
    int MaxThrottleWaitSeconds = 60;
};

// Whether the answer asks the client to slow down and ask again.
inline bool IsThrottledStatus(int AStatus)
{
    return AStatus == 429 || AStatus == 503;
}

// The wait before asking again after a throttled answer: its Retry-After
// (whole seconds, or an HTTP date measured from ANow), at most AMaxSeconds;
// without a readable one 1, 2, 4, 8 s for retries 0, 1, 2, 3 and on.
std::chrono::seconds ThrottleWait(const QByteArray& ARetryAfter, int ARetry, const QDateTime& ANow, int AMaxSeconds);

// The clock and the pause of a throttled request: a seam, so tests see the
// waits asked for without spending them.
class IRESTPacer
{
public:
    virtual ~IRESTPacer() = default;
    // UTC; Retry-After dates are measured from it.
    virtual QDateTime Now() = 0;
    // Waits ADelay; false as soon as AStopped (when given) answers true.
    virtual bool Pause(std::chrono::milliseconds ADelay, const std::function<bool()>& AStopped) = 0;
};

// The process-wide pacer: by default the system clock, and a pause that
// keeps the thread's event loop running and looks at AStopped every 50 ms.
std::shared_ptr<IRESTPacer> RESTPacer();
// Replaces it (null: back to the default) and answers the one before.
std::shared_ptr<IRESTPacer> SetRESTPacer(std::shared_ptr<IRESTPacer> APacer);

// A flag of the thread, set while a scope of it lives there (scopes nest).
// It says how the work this thread runs now may wait (a preview that must
// not, a sign-in dialog that serves the user's input meanwhile), nothing of
// a scan, which gives its stop to the client (TRESTClient::Stopped).
template <class TTag>
class TRESTThreadScope final
{
public:
    TRESTThreadScope() : FPrevious(std::exchange(FActive, true)) {}
    ~TRESTThreadScope() { FActive = FPrevious; }
    TRESTThreadScope(const TRESTThreadScope&) = delete;
    TRESTThreadScope& operator=(const TRESTThreadScope&) = delete;
    static bool Active() { return FActive; }

private:
    static inline thread_local bool FActive = false;
    bool FPrevious;
};

// While one lives, requests sent on this thread answer a throttled status at
// once instead of waiting: a preview on the main thread must not hold the
// window for minutes.
using TRESTNoThrottleWait = TRESTThreadScope<struct TRESTNoThrottleWaitTag>;

// While one lives, requests sent on this thread serve the user's input while
// they wait (every other wait leaves it for later). Only for a window that
// cannot start a second request meanwhile: the sign-in dialog, whose Cancel
// must reach the request it waits for.
using TRESTServeUserInput = TRESTThreadScope<struct TRESTServeUserInputTag>;

// The answer to one request.
class TRESTResponse
{
public:
    int StatusCode = 0;
    QString StatusText;
    QString ContentType;  // without parameters, lower case
    QByteArray RawBytes;
    QByteArray RetryAfter;  // the header as sent; empty without one

    // The parsed body; undefined when the body is not JSON.
    QJsonValue JSONValue() const;
    bool IsJSON() const { return !JSONValue().isUndefined(); }
    // A top-level member of a JSON object as text; empty when absent.
    QString GetSimpleValue(const QString& Name) const;
    void Clear() { *this = TRESTResponse(); }

private:
    mutable bool FParsed = false;
    mutable QJsonValue FJson;
};

// The base address and the credentials shared by the requests sent through it.
class TRESTClient
{
public:
    explicit TRESTClient(QString ABaseURL, std::shared_ptr<IRESTAuthenticator> AAuthenticator = {})
        : FBaseURL(std::move(ABaseURL)), FAuthenticator(std::move(AAuthenticator)) {}

    const QString& BaseURL() const { return FBaseURL; }
    void SetBaseURL(const QString& AValue) { FBaseURL = AValue; }
    IRESTAuthenticator* Authenticator() const { return FAuthenticator.get(); }
    void SetAuthenticator(std::shared_ptr<IRESTAuthenticator> AValue) { FAuthenticator = std::move(AValue); }
    TRESTLimits Limits;
    // Asked while a request waits, every 50 ms: true ends the wait at once
    // (a scan or an action that is being stopped, a cancelled sign-in), as
    // does a stop of the work the request's thread runs for
    // (TThreadStopScope: a closed picker, a preview no longer wanted). A
    // pending exchange is aborted (ERESTStopped); a throttled wait answers
    // the throttled status.
    std::function<bool()> Stopped;

private:
    QString FBaseURL;
    std::shared_ptr<IRESTAuthenticator> FAuthenticator;
};

enum class TRESTMethod { Get, Post, Patch, Delete };

class TRESTRequest
{
public:
    explicit TRESTRequest(TRESTClient& AClient) : FClient(&AClient) {}

    TRESTMethod Method = TRESTMethod::Post;
    QString Resource;  // appended to the client's base address
    QList<QPair<QString, QString>> FormFields;
    QList<QPair<QByteArray, QByteArray>> Headers;

    void AddFormField(const QString& Name, const QString& Value) { FormFields.append({Name, Value}); }
    void AddHeader(const QByteArray& Name, const QByteArray& Value) { Headers.append({Name, Value}); }
    // A JSON body, sent as application/json.
    void SetJSONBody(const QJsonValue& ABody);
    // Back to a POST without resource, parameters or body.
    void ResetToDefaults();

    // Sends the request and fills Response; raises ERESTError on a transport
    // failure (Response then holds what arrived, usually nothing), and
    // ERESTStopped when the client's stop ended it. A throttled answer is
    // asked again after its wait, as the client's limits say; the last one
    // stays in Response.
    void Execute();
    TRESTResponse Response;
    TRESTClient& Client() const { return *FClient; }

private:
    // One exchange, redirects followed.
    void ExecuteOnce();

    TRESTClient* FClient;
    QByteArray FBody;
    QByteArray FBodyType;
};
