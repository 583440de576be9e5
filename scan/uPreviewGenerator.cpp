#include "uPreviewGenerator.h"

#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "Common.ThreadStop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

struct TPreviewGenerator::TState
{
    struct TRequest
    {
        QImage* Image = nullptr;
        TFileInfo* Item = nullptr;
    };

    TDrawer Drawer;
    TPoster Poster;
    TFetcher Fetcher;

    mutable std::mutex Lock;  // guards everything below but DrawLock
    std::condition_variable Wake;
    std::deque<TRequest> Queue;
    TDrawnHandler Drawn;
    bool Terminated = false;
    bool Finished = false;       // the thread has left Execute
    TRequest InFlight;           // handed to the main thread or being fetched
    bool InFlightValid = false;  // false once dropped
    bool InFlightDone = true;
    TFetch Fetch;                // from the main thread, for the thread to run
    TDrawer Drawing;             // from the fetch, for the main thread to draw
    // Held on the main thread while a drawing runs, so that Invalidate from
    // another thread waits until the item is no longer in use. Recursive: a
    // drawer may itself drop requests.
    std::recursive_mutex DrawLock;
    std::thread Thread;

    void Execute(const std::shared_ptr<TState>& ASelf);
    // Takes the next request; false once terminated.
    bool Take();
    // Waits until AReady or the end; false once terminated.
    template <typename TReady>
    bool WaitFor(TReady AReady);
    TDrawer RunFetch(const TFetch& AFetch);
    // Main thread: draws the request, or hands its fetch to the thread.
    void BeginInFlight();
    // Main thread: draws what the fetch answered.
    void FinishInFlight();
    // The request's item and image while it is still wanted, and whom to tell.
    TRequest ValidInFlight(TDrawnHandler& ADrawn) const;
    void MarkDone();
};

namespace
{
constexpr const char* PreviewFailure = "Failed to generate preview";
}

void TPreviewGenerator::TState::Execute(const std::shared_ptr<TState>& ASelf)
{
    struct TFinish
    {
        TState& State;
        ~TFinish()
        {
            std::lock_guard lock(State.Lock);
            State.Finished = true;
        }
    } finish{*this};
    while (Take()) {
        Poster([ASelf] { ASelf->BeginInFlight(); });
        TFetch fetch;
        if (!WaitFor([this] { return InFlightDone || static_cast<bool>(Fetch); }))
            return;
        {
            std::lock_guard lock(Lock);
            if (InFlightDone)
                continue;
            fetch = std::exchange(Fetch, {});
        }
        TDrawer drawing = RunFetch(fetch);
        {
            std::lock_guard lock(Lock);
            if (Terminated)
                return;
            Drawing = std::move(drawing);
        }
        Poster([ASelf] { ASelf->FinishInFlight(); });
        if (!WaitFor([this] { return InFlightDone; }))
            return;
    }
}

bool TPreviewGenerator::TState::Take()
{
    std::unique_lock lock(Lock);
    Wake.wait(lock, [this] { return Terminated || !Queue.empty(); });
    if (Terminated)
        return false;
    // A run of requests for one image yields only its newest; the next
    // image's requests wait for the next pass.
    TRequest request;
    while (!Queue.empty() && (request.Image == nullptr || Queue.front().Image == request.Image)) {
        request = Queue.front();
        Queue.pop_front();
    }
    InFlight = request;
    InFlightValid = true;
    InFlightDone = false;
    return true;
}

template <typename TReady>
bool TPreviewGenerator::TState::WaitFor(TReady AReady)
{
    std::unique_lock lock(Lock);
    Wake.wait(lock, [&] { return Terminated || AReady(); });
    return !Terminated;
}

TPreviewGenerator::TDrawer TPreviewGenerator::TState::RunFetch(const TFetch& AFetch)
{
    // A newer request for the image, a cleared result list or the window
    // closing ends a wait for the server at once.
    const TThreadStopScope stop([this] {
        std::lock_guard lock(Lock);
        return Terminated || !InFlightValid;
    });
    TDrawer drawing;
    Guarded(PreviewFailure, [&] { drawing = AFetch(); }, TOtherThrow::LoggedPlain);
    return drawing;
}

TPreviewGenerator::TState::TRequest TPreviewGenerator::TState::ValidInFlight(TDrawnHandler& ADrawn) const
{
    std::lock_guard lock(Lock);
    if (Terminated || !InFlightValid)
        return {};
    ADrawn = Drawn;
    return InFlight;
}

void TPreviewGenerator::TState::BeginInFlight()
{
    std::lock_guard draw(DrawLock);
    TDrawnHandler drawn;
    const TRequest request = ValidInFlight(drawn);
    if (request.Item != nullptr) {
        bool fetching = false;
        Guarded(PreviewFailure, [&] {
            if (TFetch fetch = Fetcher ? Fetcher(*request.Item) : TFetch()) {
                std::lock_guard lock(Lock);
                Fetch = std::move(fetch);
                fetching = true;
                Wake.notify_all();
                return;
            }
            Drawer(*request.Item, request.Image);
            if (drawn)
                drawn(request.Image, request.Item);
        }, TOtherThrow::LoggedPlain);
        if (fetching)
            return;
    }
    MarkDone();
}

void TPreviewGenerator::TState::FinishInFlight()
{
    std::lock_guard draw(DrawLock);
    TDrawer drawing;
    {
        std::lock_guard lock(Lock);
        drawing = std::exchange(Drawing, {});
    }
    TDrawnHandler drawn;
    const TRequest request = ValidInFlight(drawn);
    if (request.Item != nullptr && drawing)
        Guarded(PreviewFailure, [&] {
            drawing(*request.Item, request.Image);
            if (drawn)
                drawn(request.Image, request.Item);
        }, TOtherThrow::LoggedPlain);
    MarkDone();
}

void TPreviewGenerator::TState::MarkDone()
{
    std::lock_guard lock(Lock);
    InFlightDone = true;
    Wake.notify_all();
}

TPreviewGenerator::TPreviewGenerator(TDrawer ADrawer, TPoster APoster, TFetcher AFetcher)
    : FState(std::make_shared<TState>())
{
    FState->Drawer = std::move(ADrawer);
    FState->Poster = APoster ? std::move(APoster) : TPoster([](std::function<void()> ACall) { Queue(std::move(ACall)); });
    FState->Fetcher = std::move(AFetcher);
    FState->Thread = std::thread([state = FState] { state->Execute(state); });
}

TPreviewGenerator::~TPreviewGenerator()
{
    {
        std::lock_guard lock(FState->Lock);
        FState->Terminated = true;
        FState->Queue.clear();
        FState->InFlightValid = false;
        FState->Wake.notify_all();
    }
    // A fetch may wait for the main thread (a sign-in it needs): the loop
    // runs until the thread has seen the stop.
    WaitWithEvents([this] {
        std::lock_guard lock(FState->Lock);
        return FState->Finished;
    });
    if (FState->Thread.joinable())
        FState->Thread.join();
}

void TPreviewGenerator::Preview(TFileInfo* AItem, QImage* AImage)
{
    // A request without an image or an item can never be drawn.
    if (AItem == nullptr || AImage == nullptr)
        return;
    std::lock_guard lock(FState->Lock);
    FState->Queue.push_back({AImage, AItem});
    FState->Wake.notify_all();
}

void TPreviewGenerator::Forget(const QImage* AImage)
{
    std::lock_guard lock(FState->Lock);
    std::erase_if(FState->Queue, [AImage](const TState::TRequest& r) { return r.Image == AImage; });
    if (FState->InFlight.Image == AImage)
        FState->InFlightValid = false;
}

void TPreviewGenerator::Invalidate()
{
    std::lock_guard draw(FState->DrawLock);
    std::lock_guard lock(FState->Lock);
    FState->Queue.clear();
    FState->InFlightValid = false;
}

void TPreviewGenerator::SetDrawnHandler(TDrawnHandler AHandler)
{
    std::lock_guard lock(FState->Lock);
    FState->Drawn = std::move(AHandler);
}

int TPreviewGenerator::PendingCount() const
{
    std::lock_guard lock(FState->Lock);
    return static_cast<int>(FState->Queue.size());
}

bool TPreviewGenerator::IsUnderWay(const QImage* AImage) const
{
    std::lock_guard lock(FState->Lock);
    if (FState->InFlightValid && !FState->InFlightDone && FState->InFlight.Image == AImage)
        return true;
    return std::any_of(FState->Queue.begin(), FState->Queue.end(),
                       [AImage](const TState::TRequest& r) { return r.Image == AImage; });
}
