/*
 * Keeps secrets by key, either in the system keychain or in a map in memory, behind one
 * process-wide store. Each keychain operation builds a job on the stack and runs it to its end
 * through RunJob, so callers see a blocking call. The installed store is created on first request
 * unless another was set before, and one mutex covers both paths.
 */
#include "Common.CredentialStore.h"

#include "Common.AppLog.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace {

std::mutex& StoreLock()
{
    static std::mutex lock;
    return lock;
}

// The caller must hold StoreLock while using the returned reference.
std::shared_ptr<ICredentialStore>& InstalledStore()
{
    static std::shared_ptr<ICredentialStore> store;
    return store;
}

// Starts Job and waits for it in a local event loop (the job's D-Bus calls
// need one on this thread).
TCredentialResult RunJob(QKeychain::Job& Job)
{
    TCredentialResult result;
    if (QCoreApplication::instance() == nullptr) {
        result.Error = QStringLiteral("no application object");
        return result;
    }
    // The job lives on the caller's stack and is read after it finishes, so it must not delete
    // itself.
    Job.setAutoDelete(false);
    // Without a keychain the job fails instead of storing the secret in plain text.
    Job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&Job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    Job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A missing entry is no failure: reading it gives an empty value, and deleting it counts as
    // done.
    result.Ok = Job.error() == QKeychain::NoError || Job.error() == QKeychain::EntryNotFound;
    if (!result.Ok)
        result.Error = Job.errorString();
    return result;
}

} // namespace

TCredentialResult TKeychainCredentialStore::Read(const QString& Key)
{
    QKeychain::ReadPasswordJob job(QString::fromLatin1(ServiceName));
    job.setKey(Key);
    TCredentialResult result = RunJob(job);
    if (result.Ok)
        result.Value = job.textData();
    else
        LogFailureOnce(result.Error);
    return result;
}

TCredentialResult TKeychainCredentialStore::Write(const QString& Key, const QString& Value)
{
    // An empty value is stored as no entry, since both read back as empty.
    if (Value.isEmpty())
        return Delete(Key);
    QKeychain::WritePasswordJob job(QString::fromLatin1(ServiceName));
    job.setKey(Key);
    job.setTextData(Value);
    TCredentialResult result = RunJob(job);
    if (!result.Ok)
        LogFailureOnce(result.Error);
    return result;
}

TCredentialResult TKeychainCredentialStore::Delete(const QString& Key)
{
    QKeychain::DeletePasswordJob job(QString::fromLatin1(ServiceName));
    job.setKey(Key);
    TCredentialResult result = RunJob(job);
    if (!result.Ok)
        LogFailureOnce(result.Error);
    return result;
}

// Only the first failure is logged; later ones still reach the caller in the result.
void TKeychainCredentialStore::LogFailureOnce(const QString& Error)
{
    std::call_once(FLogged, [&] {
        AppLog().WriteLog(QStringLiteral("Failed to use the system credential store; sign-ins last for this run only: ")
                              + Error,
                          TLogLevel::Warnings);
    });
}

TCredentialResult TMemoryCredentialStore::Read(const QString& Key)
{
    std::lock_guard guard(FLock);
    // An unknown key gives an empty value with success, as the keychain store does.
    return {true, FEntries.value(Key), {}};
}

TCredentialResult TMemoryCredentialStore::Write(const QString& Key, const QString& Value)
{
    std::lock_guard guard(FLock);
    if (Value.isEmpty())
        FEntries.remove(Key);
    else
        FEntries.insert(Key, Value);
    return {true, {}, {}};
}

TCredentialResult TMemoryCredentialStore::Delete(const QString& Key)
{
    std::lock_guard guard(FLock);
    FEntries.remove(Key);
    return {true, {}, {}};
}

// The reference does not keep the store alive: after a replacement it is valid only while someone
// holds the pointer SetCredentialStore returned.
ICredentialStore& CredentialStore()
{
    std::lock_guard guard(StoreLock());
    std::shared_ptr<ICredentialStore>& store = InstalledStore();
    if (!store)
        store = std::make_shared<TKeychainCredentialStore>();
    return *store;
}

// Returns the previous store, null if there was none, so it can be put back. Passing null makes
// the next CredentialStore call create a keychain store.
std::shared_ptr<ICredentialStore> SetCredentialStore(std::shared_ptr<ICredentialStore> AStore)
{
    std::lock_guard guard(StoreLock());
    return std::exchange(InstalledStore(), std::move(AStore));
}
