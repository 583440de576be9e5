/*
 * Keeps text entries by key, either in the system keyring or in memory, behind one interchangeable
 * store. A keychain call passes through RunJob, which moves the work to the main thread, and
 * RunJobHere, which waits there for the job to finish; failures then reach LogFailureOnce.
 * CredentialStore makes the keychain store on first use unless SetCredentialStore has installed
 * another, and one lock guards that choice.
 */
#include "Common.CredentialStore.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace {

// A local static is built on first use, so the order in which other units' globals are initialised
// does not matter.
std::mutex& StoreLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ICredentialStore>& InstalledStore()
{
    static std::shared_ptr<ICredentialStore> store;
    return store;
}

// Starts Job and waits for it in a local event loop (the job's D-Bus calls
// need one on this thread).
TCredentialResult RunJobHere(QKeychain::Job& Job)
{
    TCredentialResult result;
    // The job is a local variable of RunJob's lambda; left to delete itself, it would be destroyed
    // twice.
    Job.setAutoDelete(false);
    Job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&Job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    Job.start();
    // Keys and clicks are held back during the wait, so the user cannot start another action from
    // inside this call; other events are still handled.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A missing entry is no failure: Read then answers an empty value, and Delete has nothing left
    // to do.
    result.Ok = Job.error() == QKeychain::NoError || Job.error() == QKeychain::EntryNotFound;
    if (!result.Ok)
        result.Error = Job.errorString();
    return result;
}

// Makes the job on the main thread and runs it there; a worker waits.
template <typename TJobType>
TCredentialResult RunJob(const QString& Key, const std::function<void(TJobType&)>& APrepare,
                         const std::function<void(TJobType&, TCredentialResult&)>& ATake = {})
{
    TCredentialResult result;
    if (QCoreApplication::instance() == nullptr) {
        result.Error = QStringLiteral("no application object");
        return result;
    }
    // Stands only if the lambda does not run; otherwise RunJobHere's result replaces it.
    result.Error = QStringLiteral("the credential store did not answer");
    // The lambda uses this function's locals by reference, so Synchronize must not return while it
    // can still run.
    Synchronize([&] {
        TJobType job(QString::fromLatin1(TKeychainCredentialStore::ServiceName));
        job.setKey(Key);
        if (APrepare)
            APrepare(job);
        result = RunJobHere(job);
        // The value has to be taken here, as the job ends with the lambda.
        if (result.Ok && ATake)
            ATake(job, result);
    });
    return result;
}

} // namespace

TCredentialResult TKeychainCredentialStore::Read(const QString& Key)
{
    TCredentialResult result = RunJob<QKeychain::ReadPasswordJob>(
        Key, {}, [](QKeychain::ReadPasswordJob& AJob, TCredentialResult& AResult) { AResult.Value = AJob.textData(); });
    if (!result.Ok)
        LogFailureOnce(result.Error);
    return result;
}

TCredentialResult TKeychainCredentialStore::Write(const QString& Key, const QString& Value)
{
    if (Value.isEmpty())
        return Delete(Key);
    TCredentialResult result =
        RunJob<QKeychain::WritePasswordJob>(Key, [&](QKeychain::WritePasswordJob& AJob) { AJob.setTextData(Value); });
    if (!result.Ok)
        LogFailureOnce(result.Error);
    return result;
}

TCredentialResult TKeychainCredentialStore::Delete(const QString& Key)
{
    TCredentialResult result = RunJob<QKeychain::DeletePasswordJob>(Key, {});
    if (!result.Ok)
        LogFailureOnce(result.Error);
    return result;
}

void TKeychainCredentialStore::LogFailureOnce(const QString& Error)
{
    // Once per store object, even when several threads fail together. Later failures show only in
    // the result's Error.
    std::call_once(FLogged, [&] {
        AppLog().WriteLog(QStringLiteral("Failed to use the system credential store; sign-ins last for this run only: ")
                              + Error,
                          TLogLevel::Warnings);
    });
}

TCredentialResult TMemoryCredentialStore::Read(const QString& Key)
{
    std::lock_guard guard(FLock);
    // value() gives an empty text for an unknown key, matching the keychain store's answer.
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

ICredentialStore& CredentialStore()
{
    // The lock covers the choice of the store, not its use. The caller gets a plain reference that
    // does not keep the store alive.
    std::lock_guard guard(StoreLock());
    std::shared_ptr<ICredentialStore>& store = InstalledStore();
    if (!store)
        store = std::make_shared<TKeychainCredentialStore>();
    return *store;
}

std::shared_ptr<ICredentialStore> SetCredentialStore(std::shared_ptr<ICredentialStore> AStore)
{
    std::lock_guard guard(StoreLock());
    // The old store is handed back so that the caller can keep it alive while references to it are
    // in use. After a null AStore, the next CredentialStore call makes a new keychain store.
    return std::exchange(InstalledStore(), std::move(AStore));
}
