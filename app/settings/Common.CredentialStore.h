#pragma once

// The system credential store, where each cloud service's sign-in (its
// refresh token) lives between runs: one entry per scanner name under the
// service "Korvane". The production store is the Secret Service through
// QtKeychain without an insecure fallback; tests install an in-memory one.

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

struct TCredentialResult
{
    bool Ok = false;
    QString Value;   // the entry's text; empty when absent
    QString Error;   // why it failed; empty when Ok
};

class ICredentialStore
{
public:
    virtual ~ICredentialStore() = default;
    // An absent entry is Ok with an empty value.
    virtual TCredentialResult Read(const QString& Key) = 0;
    // An empty value deletes the entry.
    virtual TCredentialResult Write(const QString& Key, const QString& Value) = 0;
    virtual TCredentialResult Delete(const QString& Key) = 0;
};

// QtKeychain over the Secret Service. Safe from any thread: each job runs on
// the main thread in a local event loop (QtKeychain's D-Bus jobs crash when a
// worker thread runs them). Without a keyring every call fails; the first
// failure is logged once, never the value.
class TKeychainCredentialStore final : public ICredentialStore
{
public:
    static constexpr const char* ServiceName = "Korvane";
    TCredentialResult Read(const QString& Key) override;
    TCredentialResult Write(const QString& Key, const QString& Value) override;
    TCredentialResult Delete(const QString& Key) override;

private:
    void LogFailureOnce(const QString& Error);
    std::once_flag FLogged;
};

// Entries in memory only (tests, the scan runner).
class TMemoryCredentialStore final : public ICredentialStore
{
public:
    TCredentialResult Read(const QString& Key) override;
    TCredentialResult Write(const QString& Key, const QString& Value) override;
    TCredentialResult Delete(const QString& Key) override;

private:
    std::mutex FLock;
    QHash<QString, QString> FEntries;
};

// The process-wide store: the keychain one unless another was installed.
ICredentialStore& CredentialStore();
// Installs a store (tests, the runner); answers the one it replaces.
std::shared_ptr<ICredentialStore> SetCredentialStore(std::shared_ptr<ICredentialStore> AStore);
