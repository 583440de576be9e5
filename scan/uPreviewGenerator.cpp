#include "uPreviewGenerator.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

struct TPreviewGenerator::TState
{
    struct TRequest
    {
        QImage* Image = nullptr;
        TFileInfo* Item = nullptr;
    };

    TDrawer Drawer;
    TPoster Poster;

    mutable std::mutex Lock;  // guards everything below but DrawLock
    std::condition_variable Wake;
    std::deque<TRequest> Queue;
    TDrawnHandler Drawn;
    bool Terminated = false;
    TRequest InFlight;           // handed to the main thread
    bool InFlightValid = false;  // false once dropped
    bool InFlightDone = true;
    // Held on the main thread while a drawing runs, so that Invalidate from
    // another thread waits until the item is no longer in use. Recursive: a
    // drawer may itself drop requests.
    std::recursive_mutex DrawLock;
    std::thread Thread;

    void Execute(const std::shared_ptr<TState>& ASelf);
    void DrawInFlight();
};

namespace
{
void LogFailure(const std::exception* AException)
{
    const QString text = QStringLiteral("Failed to generate preview");
    if (AException)
        AppLog().WriteLogException(text, *AException);
    else
        AppLog().WriteLog(text, TLogLevel::Errors);
}
}

void TPreviewGenerator::TState::Execute(const std::shared_ptr<TState>& ASelf)
{
    for (;;) {
        TRequest request;
        {
            std::unique_lock lock(Lock);
            Wake.wait(lock, [this] { return Terminated || !Queue.empty(); });
            if (Terminated)
                return;
            // A run of requests for one image yields only its newest; the
            // next image's requests wait for the next pass.
            while (!Queue.empty() && (request.Image == nullptr || Queue.front().Image == request.Image)) {
                request = Queue.front();
                Queue.pop_front();
            }
            InFlight = request;
            InFlightValid = true;
            InFlightDone = false;
        }
        Poster([ASelf] { ASelf->DrawInFlight(); });
        std::unique_lock lock(Lock);
        Wake.wait(lock, [this] { return Terminated || InFlightDone; });
        if (Terminated)
            return;
    }
}

void TPreviewGenerator::TState::DrawInFlight()
{
    std::lock_guard draw(DrawLock);
    TRequest request;
    TDrawnHandler drawn;
    {
        std::lock_guard lock(Lock);
        if (!Terminated && InFlightValid) {
            request = InFlight;
            drawn = Drawn;
        }
    }
    if (request.Item != nullptr) {
        try {
            Drawer(*request.Item, request.Image);
            if (drawn)
                drawn(request.Image, request.Item);
        } catch (const std::exception& e) {
            LogFailure(&e);
        } catch (...) {
            LogFailure(nullptr);
        }
    }
    std::lock_guard lock(Lock);
    InFlightDone = true;
    Wake.notify_all();
}

TPreviewGenerator::TPreviewGenerator(TDrawer ADrawer, TPoster APoster) : FState(std::make_shared<TState>())
{
    FState->Drawer = std::move(ADrawer);
    FState->Poster = APoster ? std::move(APoster) : TPoster([](std::function<void()> ACall) { Queue(std::move(ACall)); });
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
