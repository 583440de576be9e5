#include "qvlFolderTree.Loader.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.ThreadStop.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct TRequest
{
    std::uint64_t Id = 0;
    bool Roots = false;
    QString Path;
};

void LogListFailure(const QString& APath, const std::exception* AError)
{
    const QString text = QStringLiteral("Failed to list folders: ") + (APath.isEmpty() ? QStringLiteral("(roots)") : APath);
    if (AError)
        AppLog().WriteLogException(text, *AError);
    else
        AppLog().WriteLog(text, TLogLevel::Errors);
}

// Runs AStep; a throw is logged and answers why, so the listing keeps what
// it had and can say why it stopped. Empty when AStep succeeded.
template <typename TStep>
QString Guarded(const QString& APath, TStep&& AStep)
{
    try {
        AStep();
        return {};
    } catch (const std::exception& e) {
        LogListFailure(APath, &e);
        if (const QString why = QString::fromUtf8(e.what()); !why.isEmpty())
            return why;
    } catch (...) {
        LogListFailure(APath, nullptr);
    }
    return QStringLiteral("Failed to list folders");
}

// The callbacks of one run, which asks nothing more once the picker is closed.
struct TRunSource
{
    const TFolderTreeSource& Source;
    const std::atomic<bool>& Closed;
};

TFolderTreeNode MakeNode(const TRunSource& ARun, const QString& AName, const QString& APath)
{
    TFolderTreeNode node{AName, APath, false, 1};
    const QString path = FolderTreeCallbackPath(APath);
    if (ARun.Source.GetImageIdx && !ARun.Closed)
        Guarded(APath, [&] { node.ImageIndex = ARun.Source.GetImageIdx(path); });
    // Not known is no proof of none: the folder can be opened, and its
    // listing then says what fails.
    if (ARun.Source.HasChildren && !ARun.Closed
        && !Guarded(APath, [&] { node.HasChildren = ARun.Source.HasChildren(path); }).isEmpty())
        node.HasChildren = true;
    return node;
}

QString ChildPath(const QString& AParent, const QString& AName)
{
    return AParent.isEmpty() ? AName : AParent + QLatin1Char('/') + AName;
}

TFolderTreeChildren ListChildren(const TRunSource& ARun, const QString& APath)
{
    TFolderTreeChildren children;
    QStringList names;
    // A listing that fails half-way still shows the names it gave.
    if (ARun.Source.GetChildren && !ARun.Closed)
        children.Error = Guarded(APath, [&] { ARun.Source.GetChildren(FolderTreeCallbackPath(APath), names); });
    // The user's order: case-insensitive, by the rules of the user's language.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString& A, const QString& B) { return collator.compare(A, B) < 0; });
    for (const QString& name : names) {
        if (ARun.Closed)
            break;
        if (!name.isEmpty())
            children.Nodes.push_back(MakeNode(ARun, name, ChildPath(APath, name)));
    }
    return children;
}

TFolderTreeListing Run(const TRunSource& ARun, const TRequest& ARequest)
{
    TFolderTreeListing listing;
    listing.Request = ARequest.Id;
    listing.Roots = ARequest.Roots;
    listing.Path = ARequest.Path;
    if (!ARequest.Roots) {
        TFolderTreeChildren children = ListChildren(ARun, ARequest.Path);
        listing.Nodes = std::move(children.Nodes);
        listing.Error = std::move(children.Error);
        return listing;
    }
    if (ARun.Source.Connect) {
        bool connected = false;
        Guarded(QString(), [&] { connected = ARun.Source.Connect(); });
        if (!connected) {
            listing.Connected = false;
            return listing;
        }
    }
    QStringList roots;
    if (ARun.Source.GetRoots && !ARun.Closed)
        listing.Error = Guarded(QString(), [&] { roots = ARun.Source.GetRoots(); });
    for (const QString& name : roots) {
        if (ARun.Closed)
            break;
        if (name.isEmpty())
            continue;
        listing.Nodes.push_back(MakeNode(ARun, name, name));
        listing.Nodes.back().ImageIndex = 0;
    }
    if (!listing.Nodes.empty() && listing.Nodes.front().HasChildren && !ARun.Closed)
        listing.FirstRootChildren = ListChildren(ARun, listing.Nodes.front().Path);
    return listing;
}

} // namespace

struct TFolderTreeLoader::TState
{
    explicit TState(TFolderTreeSource ASource, TReceiver AReceiver)
        : Source(std::move(ASource)), Receiver(std::move(AReceiver))
    {
    }

    const TFolderTreeSource Source;  // read by the worker only
    TReceiver Receiver;              // main thread only; empty once the loader is gone

    std::mutex Lock;  // guards the members below
    std::condition_variable Wake;
    std::deque<TRequest> Requests;
    bool Started = false;
    // Set under Lock (for the wait), read by the run between its callbacks.
    std::atomic<bool> Closed{false};
};

void TFolderTreeLoader::Work(std::shared_ptr<TState> AState)
{
    // The picker's closing ends whatever a callback waits for.
    const TThreadStopScope stop([AState] { return AState->Closed.load(); });
    for (;;) {
        TRequest request;
        {
            std::unique_lock lock(AState->Lock);
            AState->Wake.wait(lock, [&] { return AState->Closed || !AState->Requests.empty(); });
            if (AState->Closed)
                return;
            request = std::move(AState->Requests.front());
            AState->Requests.pop_front();
        }
        TFolderTreeListing listing = Run(TRunSource{AState->Source, AState->Closed}, request);
        if (AState->Closed)
            return;
        Queue([AState, listing = std::move(listing)]() mutable {
            if (AState->Receiver)
                AState->Receiver(std::move(listing));
        });
    }
}

TFolderTreeLoader::TFolderTreeLoader(TFolderTreeSource Source, TReceiver Receiver)
    : FState(std::make_shared<TState>(std::move(Source), std::move(Receiver)))
{
}

TFolderTreeLoader::~TFolderTreeLoader()
{
    FState->Receiver = nullptr;
    std::lock_guard guard(FState->Lock);
    FState->Closed = true;
    FState->Requests.clear();
    FState->Wake.notify_all();
}

std::uint64_t TFolderTreeLoader::ListRoots()
{
    return Post(true, QString());
}

std::uint64_t TFolderTreeLoader::ListChildren(const QString& Path)
{
    return Post(false, Path);
}

std::uint64_t TFolderTreeLoader::Post(bool Roots, const QString& Path)
{
    const std::uint64_t id = ++FNextRequest;
    std::lock_guard guard(FState->Lock);
    FState->Requests.push_back(TRequest{id, Roots, Path});
    FState->Wake.notify_all();
    if (!FState->Started) {
        FState->Started = true;
        // Detached: it shares only FState, and a callback that waits on a
        // server must not hold up the window's closing.
        std::thread(Work, FState).detach();
    }
    return id;
}
