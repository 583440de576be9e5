#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Limits of one download into memory.
struct THttpGetOptions
{
    int TimeoutMs = 30000;                  // the whole exchange, redirects included
    qint64 MaxBytes = 64LL * 1024 * 1024;   // a larger body counts as a failure
};

// The outcome of HttpGet, for callers that want to know why it is empty.
struct THttpGetResult
{
    QByteArray Body;   // empty unless Ok
    bool Ok = false;
    int Status = 0;    // the final HTTP status; 0 when none arrived
    QString Error;     // why it failed; empty when Ok
};

// An HTTP GET of an http or https address into memory, blocking the caller
// (its own event loop runs meanwhile, user input excluded). Only a 2xx answer
// counts as content; TLS 1.2 or later; redirects followed, never from https to
// http; no cookies; the request carries "Content-Type: */*". Other schemes
// (file:, data:, ...) are refused: the address may come from a server. Never
// raises. Needs an application object; runs on any thread.
THttpGetResult HttpGet(const QString& Address, const THttpGetOptions& Options = {});

// The outcome of HttpHead.
struct THttpHeadResult
{
    bool Ok = false;
    int Status = 0;
    qint64 ContentLength = -1;   // -1 when the answer announced none
    QString Error;
};

// An HTTP HEAD under the rules of HttpGet, asking for the body as it is
// stored ("Accept-Encoding: identity"), so the length is that of the file.
THttpHeadResult HttpHead(const QString& Address, const THttpGetOptions& Options = {});

struct THttpDownloadOptions
{
    int TimeoutMs = 60 * 60 * 1000;   // the whole exchange
    qint64 MaxBytes = 0;              // the body may not grow beyond this (0: no limit)
    // Called as the body arrives (bytes so far, announced total or -1);
    // answering false stops the download.
    std::function<bool(qint64 Received, qint64 Total)> Progress;
    // Asked every 100 ms while nothing arrives; answering true stops the download.
    std::function<bool()> Stopped;
};

// An HTTP GET under the rules of HttpGet (with "Accept-Encoding: identity")
// whose body is written to Target as it arrives. A body that grows beyond
// MaxBytes is stopped at once and reported as a failure; what was written
// stays in Target for the caller to discard. Body of the result is empty.
THttpGetResult HttpDownload(const QString& Address, QIODevice& Target, const THttpDownloadOptions& Options);
