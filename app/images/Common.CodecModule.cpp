/*
 * Finds the codec module on disk, loads it with dlopen and keeps the outcome for the whole
 * process. A load goes through the folder search, the opening of the file, a version check and the
 * factory call; each failure becomes an error text in TLoadResult. Module and FindHelper both
 * start from the current load state, which is the default one, created on first use, unless a
 * TScopedSearchFolders has put its own in front. The module reports back through a single host
 * object that forwards its log lines and stop queries.
 */
#include "Common.CodecModule.h"

#include "Common.ThreadStop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace Codecs {

namespace {

// The module's log goes into ours.
class TAppLogHost final : public TCodecHost
{
public:
    void WriteLog(const QString& Text, TLogLevel Level) override { AppLog().WriteLog(Text, Level); }
    bool Stopped() override { return TThreadStopScope::Stopped(); }
};

TAppLogHost& Host()
{
    // One static object, because the module receives its address and is not unloaded again.
    static TAppLogHost host;
    return host;
}

QString ExecutableFolder()
{
    // The link names the running binary whatever the working directory is. When it cannot be read,
    // the empty result makes SearchFolders leave out the folders relative to the executable.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return executable.isEmpty() ? QString() : QFileInfo(executable).absolutePath();
}

QString DlError()
{
    // dlerror clears the pending message as it returns it, so it is read once and kept.
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// The first module file in Folders, opened; its exports checked.
TLoadResult LoadFrom(const QString& File)
{
    TLoadResult result;
    result.Path = File;
    // RTLD_NOW: a missing library or symbol fails here, not in the middle of a scan.
    void* handle = dlopen(QFile::encodeName(File).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        result.Error = DlError();
        return result;
    }
    // The module stays loaded: the objects it made may outlive any caller.
    const auto version = reinterpret_cast<TCodecModuleVersionFn>(dlsym(handle, VersionName));
    const auto create = reinterpret_cast<TCreateCodecModuleFn>(dlsym(handle, FactoryName));
    if (!version || !create) {
        result.Error = QStringLiteral("%1 does not export the codec interface").arg(File);
        return result;
    }
    // Must come before the factory call: host and module share abstract classes, and calling
    // through a differently laid out virtual table would be undefined behavior.
    if (version() != InterfaceVersion) {
        result.Error = QStringLiteral("%1 has interface version %2, expected %3")
                           .arg(File)
                           .arg(version())
                           .arg(InterfaceVersion);
        return result;
    }
    result.Module = create(InterfaceVersion, &Host());
    if (!result.Module)
        result.Error = QStringLiteral("%1 refused to start").arg(File);
    return result;
}

// One attempt, remembered, with its failure logged once.
struct TLoadState
{
    QStringList Folders;
    TLoadResult Result;

    // Loading happens during construction, so whoever creates a state waits for the load, and a
    // failure is logged once per state.
    explicit TLoadState(const QStringList& AFolders) : Folders(AFolders), Result(LoadModule(AFolders))
    {
        if (!Result.Module)
            AppLog().WriteLog(QStringLiteral("Failed to load the codec module: ") + Result.Error, TLogLevel::Errors);
    }
};

// Null means that the default state applies. The pointer does not own its target, which lives
// inside a TScopedSearchFolders.
std::atomic<TLoadState*> GOverride{nullptr};

TLoadState& DefaultState()
{
    static std::once_flag once;
    static std::unique_ptr<TLoadState> state;
    // Threads that arrive during the first load wait for it and then share its result. A failed
    // load is kept as well, so later calls do not search the disk again.
    std::call_once(once, [] { state = std::make_unique<TLoadState>(SearchFolders()); });
    return *state;
}

const TLoadState& CurrentState()
{
    // Pairs with the releasing writes in TScopedSearchFolders, so a reader that sees the pointer
    // also sees the finished state behind it.
    const TLoadState* state = GOverride.load(std::memory_order_acquire);
    return state ? *state : DefaultState();
}

QString FolderList(const QStringList& Folders)
{
    return Folders.isEmpty() ? QStringLiteral("no folder") : Folders.join(QStringLiteral(", "));
}

} // namespace

QString ModuleFileName()
{
    return QStringLiteral("korvane_codecs.so");
}

QStringList SearchFolders()
{
    QStringList folders;
    const QString executable = ExecutableFolder();
    if (!executable.isEmpty()) {
        // From /opt/app/bin this adds /opt/app/bin and then /opt/app/lib/korvane; the order
        // matters, as the first match wins.
        folders << executable << QDir::cleanPath(executable + QStringLiteral("/../lib/korvane"));
#ifdef KORVANE_MULTIARCH
        folders << QDir::cleanPath(executable + QStringLiteral("/../lib/" KORVANE_MULTIARCH "/korvane"));
#endif
    }
#ifdef KORVANE_CODEC_MODULE_BUILD_DIR
    folders << QStringLiteral(KORVANE_CODEC_MODULE_BUILD_DIR);
#endif
    folders.removeDuplicates();
    return folders;
}

TLoadResult LoadModule(const QStringList& Folders)
{
    for (const QString& folder : Folders) {
        const QString file = QDir(folder).filePath(ModuleFileName());
        // The first folder holding the file decides. If that file fails to load, its error is
        // returned and later folders are not tried.
        if (QFileInfo(file).isFile())
            return LoadFrom(file);
    }
    TLoadResult result;
    result.Error = QStringLiteral("%1 was not found in %2").arg(ModuleFileName(), FolderList(Folders));
    return result;
}

TCodecModule* Module(QString* Error)
{
    const TLoadState& state = CurrentState();
    // Error is written only on failure; after a success it keeps what the caller had in it.
    if (!state.Result.Module && Error)
        *Error = QStringLiteral("Failed to load the codec module: ") + state.Result.Error;
    return state.Result.Module;
}

QString FindHelper(const QString& Name, QString* Error)
{
    // Asking for the folders creates the load state if needed, so even a helper lookup can load
    // the module. The lookup goes on when that load failed.
    const QStringList& folders = CurrentState().Folders;
    for (const QString& folder : folders) {
        const QFileInfo file(QDir(folder).filePath(Name));
        // A file without execute permission is passed over and the search continues with the next
        // folder.
        if (file.isFile() && file.isExecutable())
            return file.absoluteFilePath();
    }
    if (Error)
        *Error = QStringLiteral("%1 was not found in %2").arg(Name, FolderList(folders));
    return {};
}

struct TScopedSearchFolders::TState
{
    TLoadState Load;
    TLoadState* Previous = nullptr;

    explicit TState(const QStringList& Folders) : Load(Folders) {}
};

// The new state is fully loaded before the exchange makes it visible, and the one it replaces is
// kept so that scopes can nest.
TScopedSearchFolders::TScopedSearchFolders(const QStringList& Folders) : FState(std::make_unique<TState>(Folders))
{
    FState->Previous = GOverride.exchange(&FState->Load, std::memory_order_acq_rel);
}

TScopedSearchFolders::~TScopedSearchFolders()
{
    // Runs before FState is destroyed, so the global pointer has left this state by the time it is
    // freed. Nested scopes must end in reverse order, or an outer state already destroyed would be
    // put back.
    GOverride.store(FState->Previous, std::memory_order_release);
}

} // namespace Codecs
