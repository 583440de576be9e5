#pragma once

#include <QByteArray>
#include <QString>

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
// raises. Needs an application object.
THttpGetResult HttpGet(const QString& Address, const THttpGetOptions& Options = {});
