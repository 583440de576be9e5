#pragma once

#include <functional>
#include <memory>

class QImage;
class TFileInfo;

// Turns preview requests into drawings without letting a burst of requests
// pile up: consecutive requests for one image collapse into the newest, and
// each drawing runs on the main thread while the generator's own thread waits.
// A preview that must first be fetched from far away (a cloud thumbnail) is
// fetched on the generator's thread, so the main thread never waits for it;
// it only draws what came.
//
// The generator owns neither the images nor the items. Invalidate drops every
// request (the owner calls it before it frees items), Forget drops those of
// one image (before the image is cleared or destroyed, or asked for again); a
// request that was already handed to the main thread is checked again there,
// so a dropped request never reaches its item or image, and a fetch of a
// dropped request is stopped at once.
class TPreviewGenerator final
{
public:
    // Draws AItem into AImage; runs on the main thread.
    using TDrawer = std::function<void(TFileInfo& AItem, QImage* AImage)>;
    // Runs on the generator's thread and must not touch the item (it holds
    // what it needs); answers the drawing to make on the main thread. While
    // it runs, a TThreadStopScope of the thread answers true once its
    // request is dropped, so a wait for a server ends at once.
    using TFetch = std::function<TDrawer()>;
    // Asked on the main thread for an item's fetch; empty: the TDrawer draws
    // it there without one.
    using TFetcher = std::function<TFetch(TFileInfo& AItem)>;
    // Runs a call on the main thread without waiting (Queue by default).
    using TPoster = std::function<void(std::function<void()> ACall)>;
    // Told on the main thread after each drawing, so the view can repaint.
    using TDrawnHandler = std::function<void(QImage* AImage, TFileInfo* AItem)>;

    explicit TPreviewGenerator(TDrawer ADrawer, TPoster APoster = {}, TFetcher AFetcher = {});
    // Stops the thread and waits for it; a drawing already posted is skipped.
    ~TPreviewGenerator();
    TPreviewGenerator(const TPreviewGenerator&) = delete;
    TPreviewGenerator& operator=(const TPreviewGenerator&) = delete;

    // Queues the request and returns at once.
    void Preview(TFileInfo* AItem, QImage* AImage);
    void Forget(const QImage* AImage);
    // Waits for a drawing in progress to end (unless called from inside it).
    void Invalidate();
    void SetDrawnHandler(TDrawnHandler AHandler);
    // Requests not yet taken by the thread.
    int PendingCount() const;
    // Whether a drawing into AImage is queued, being fetched or handed to
    // the main thread, and not yet done.
    bool IsUnderWay(const QImage* AImage) const;

private:
    struct TState;

    // Shared with the thread and with the calls posted to the main thread,
    // which may still run after the generator is gone.
    std::shared_ptr<TState> FState;
};
