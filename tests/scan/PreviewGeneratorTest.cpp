// The preview generator: collapsing requests, drawing on the main thread,
// fetching off it, and never reaching an item or image whose requests were
// dropped.

#include "ScanEngineFakes.h"

#include "Common.MainThread.h"
#include "Common.ThreadStop.h"
#include "uPreviewGenerator.h"

#include <QDeadlineTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

using namespace engine_test;

namespace {

TTreeItem MakeItem(const char* AName)
{
    return TTreeItem(QStringLiteral("/p/"), {QString::fromLatin1(AName), 1});
}

// Records the drawings in order, as "item@image".
struct TDrawLog
{
    std::vector<QString> Drawn;
    bool OnMainThread = true;
    std::function<void(TFileInfo&)> During;  // runs inside a drawing

    TPreviewGenerator::TDrawer Drawer()
    {
        return [this](TFileInfo& AItem, QImage* AImage) {
            OnMainThread = OnMainThread && IsMainThread();
            Drawn.push_back(AItem.Name() + QLatin1Char('@') + QString::number(AImage->width()));
            if (During)
                During(AItem);
        };
    }

    void WaitFor(std::size_t ACount)
    {
        WaitWithEvents([&] { return Drawn.size() >= ACount; });
    }
};

// Holds the calls the generator posts, to run them when the test says so.
struct THeldPoster
{
    std::mutex Lock;
    std::condition_variable Posted;
    std::vector<std::function<void()>> Calls;

    TPreviewGenerator::TPoster Poster()
    {
        return [this](std::function<void()> ACall) {
            std::lock_guard lock(Lock);
            Calls.push_back(std::move(ACall));
            Posted.notify_all();
        };
    }

    std::function<void()> Take()
    {
        std::unique_lock lock(Lock);
        Posted.wait(lock, [this] { return !Calls.empty(); });
        auto call = std::move(Calls.front());
        Calls.erase(Calls.begin());
        return call;
    }
};

} // namespace

TEST(PreviewGenerator, RequestsForOneImageDuringADrawingCollapseIntoTheNewest)
{
    TDrawLog log;
    TPreviewGenerator generator(log.Drawer());
    QImage image1(1, 1, QImage::Format_RGB32), image2(2, 2, QImage::Format_RGB32);
    TTreeItem a = MakeItem("a"), b = MakeItem("b"), c = MakeItem("c"), d = MakeItem("d"), e = MakeItem("e");
    log.During = [&](TFileInfo& AItem) {
        if (&AItem != &a)
            return;
        generator.Preview(&b, &image1);
        generator.Preview(&c, &image1);
        generator.Preview(&d, &image1);
    };
    generator.Preview(&a, &image1);
    log.WaitFor(2);
    // A sentinel: anything left over would be drawn before it.
    generator.Preview(&e, &image2);
    log.WaitFor(3);
    EXPECT_EQ(log.Drawn, (std::vector<QString>{"a@1", "d@1", "e@2"}));
    EXPECT_TRUE(log.OnMainThread);
}

TEST(PreviewGenerator, RequestsForOtherImagesAreServedInTurn)
{
    TDrawLog log;
    TPreviewGenerator generator(log.Drawer());
    QImage image1(1, 1, QImage::Format_RGB32), image2(2, 2, QImage::Format_RGB32);
    TTreeItem a = MakeItem("a"), b = MakeItem("b"), c = MakeItem("c");
    generator.Preview(&a, &image1);
    generator.Preview(&b, &image2);
    generator.Preview(&c, &image1);
    log.WaitFor(3);
    EXPECT_EQ(log.Drawn, (std::vector<QString>{"a@1", "b@2", "c@1"}));
}

TEST(PreviewGenerator, AnEmptyQueueDrawsNothing)
{
    TDrawLog log;
    TPreviewGenerator generator(log.Drawer());
    TTreeItem a = MakeItem("a");
    generator.Preview(&a, nullptr);
    generator.Preview(nullptr, nullptr);
    QCoreApplication::processEvents();
    WaitWithEvents([] { return true; });
    EXPECT_EQ(generator.PendingCount(), 0);
    EXPECT_TRUE(log.Drawn.empty());
}

TEST(PreviewGenerator, DroppedRequestsNeverReachTheirItem)
{
    TDrawLog log;
    THeldPoster poster;
    auto generator = std::make_unique<TPreviewGenerator>(log.Drawer(), poster.Poster());
    QImage image1(1, 1, QImage::Format_RGB32), image2(2, 2, QImage::Format_RGB32);
    TTreeItem a = MakeItem("a"), b = MakeItem("b"), c = MakeItem("c"), d = MakeItem("d");

    // Dropped after the generator handed the drawing to the main thread.
    generator->Preview(&a, &image1);
    auto drawA = poster.Take();
    generator->Invalidate();
    drawA();

    // One image forgotten while its drawing is on its way; the other stays.
    generator->Preview(&b, &image1);
    auto drawB = poster.Take();
    generator->Forget(&image1);
    drawB();
    generator->Preview(&c, &image2);
    poster.Take()();

    // A drawing still posted when the generator goes.
    generator->Preview(&d, &image2);
    auto drawD = poster.Take();
    generator.reset();
    drawD();

    EXPECT_EQ(log.Drawn, (std::vector<QString>{"c@2"}));
}

TEST(PreviewGenerator, TellsTheViewAndSurvivesAFailingDrawer)
{
    StartLog();
    std::vector<QString> drawn;
    TPreviewGenerator generator([](TFileInfo& AItem, QImage*) {
        if (AItem.Name() == QLatin1String("bad"))
            throw std::runtime_error("broken picture");
    });
    generator.SetDrawnHandler([&](QImage*, TFileInfo* AItem) { drawn.push_back(AItem->Name()); });
    QImage image(1, 1, QImage::Format_RGB32);
    TTreeItem bad = MakeItem("bad"), good = MakeItem("good");
    generator.Preview(&bad, &image);
    QImage other(1, 1, QImage::Format_RGB32);
    generator.Preview(&good, &other);
    WaitWithEvents([&] { return !drawn.empty(); });
    EXPECT_EQ(drawn, std::vector<QString>{"good"});
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to generate preview\nbroken picture")));
}

TEST(PreviewGenerator, TheEngineDrawsThroughTheScannerAndDropsFreedItems)
{
    TEngineSetup setup;
    setup.Scanner->Add(QStringLiteral("/d/"), {QStringLiteral("a"), 5});
    setup.Scanner->Add(QStringLiteral("/e/"), {QStringLiteral("a"), 5});
    setup.Scan();
    ASSERT_EQ(setup.Engine.Results().FileCount(), 2);
    QImage image1(1, 1, QImage::Format_RGB32), image2(2, 2, QImage::Format_RGB32);

    // Requests whose items a new scan frees before they are drawn.
    setup.Engine.GeneratePreview(setup.Engine.Results().FilteredFiles()[0], &image1);
    setup.Engine.GeneratePreview(setup.Engine.Results().FilteredFiles()[1], &image2);
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    // A request cleared before it is drawn.
    TTreeItem kept = MakeItem("kept"), sentinel = MakeItem("sentinel");
    setup.Engine.GeneratePreview(&kept, &image1);
    setup.Engine.ClearPreview(&image1);
    setup.Engine.GeneratePreview(&sentinel, &image2);
    WaitWithEvents([&] { return !setup.Scanner->Previews.empty(); });

    ASSERT_EQ(setup.Scanner->Previews.size(), 1u);
    EXPECT_EQ(setup.Scanner->Previews[0].first, &sentinel);
    EXPECT_EQ(setup.Scanner->Previews[0].second, &image2);
    EXPECT_TRUE(setup.Scanner->PreviewsOnMainThread);
    EXPECT_EQ(setup.Scanner->ClearedPreviews, std::vector<QImage*>{&image1});
    EXPECT_EQ(image1.pixel(0, 0), 0xFFFFFFFFu) << "the scanner cleared it white";
}

// A drawing is under way from its request until it is done, also while it
// waits on the main thread, and until a failing one has ended; a dropped one
// is not.
TEST(PreviewGenerator, ADrawingIsUnderWayUntilItIsDoneOrDropped)
{
    TDrawLog log;
    THeldPoster poster;
    TPreviewGenerator generator(log.Drawer(), poster.Poster());
    QImage image1(1, 1, QImage::Format_RGB32), image2(2, 2, QImage::Format_RGB32);
    TTreeItem a = MakeItem("a"), b = MakeItem("b");

    EXPECT_FALSE(generator.IsUnderWay(&image1));
    generator.Preview(&a, &image1);
    EXPECT_TRUE(generator.IsUnderWay(&image1));
    auto draw = poster.Take();  // handed to the main thread, not drawn yet
    EXPECT_TRUE(generator.IsUnderWay(&image1));
    EXPECT_FALSE(generator.IsUnderWay(&image2));
    draw();
    EXPECT_EQ(log.Drawn, std::vector<QString>{"a@1"});
    EXPECT_FALSE(generator.IsUnderWay(&image1));

    log.During = [](TFileInfo&) { throw std::runtime_error("cannot draw"); };
    generator.Preview(&b, &image2);
    poster.Take()();
    EXPECT_FALSE(generator.IsUnderWay(&image2));

    generator.Preview(&a, &image1);
    generator.Forget(&image1);
    EXPECT_FALSE(generator.IsUnderWay(&image1));
}

namespace {

// Fetches for items named "remote..." (the others are drawn at once): each
// records the thread it ran on, and "remote-hung" waits like a server that
// never answers until its thread is told to stop.
struct TFetchLog
{
    std::atomic<int> Started{0};
    std::atomic<int> Stopped{0};
    std::atomic<bool> FetchedOnMainThread{false};
    std::vector<QString> Drawn;  // main thread only
    bool DrawnOnMainThread = true;

    TPreviewGenerator::TFetcher Fetcher()
    {
        return [this](TFileInfo& AItem) -> TPreviewGenerator::TFetch {
            const QString name = AItem.Name();
            if (!name.startsWith(QLatin1String("remote")))
                return {};
            return [this, name] {
                ++Started;
                FetchedOnMainThread = FetchedOnMainThread || IsMainThread();
                if (name == QLatin1String("remote-hung")) {
                    // The test's watchdog, far beyond what a stop takes.
                    const QDeadlineTimer watchdog(20000);
                    while (!TThreadStopScope::Stopped() && !watchdog.hasExpired())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (!watchdog.hasExpired())
                        ++Stopped;
                }
                return TPreviewGenerator::TDrawer([this, name](TFileInfo&, QImage* AImage) {
                    DrawnOnMainThread = DrawnOnMainThread && IsMainThread();
                    Drawn.push_back(name + QLatin1Char('@') + QString::number(AImage->width()));
                });
            };
        };
    }
};

} // namespace

TEST(PreviewGenerator, AFetchRunsOffTheMainThreadAndOnlyItsDrawingOnIt)
{
    TDrawLog local;
    TFetchLog remote;
    TPreviewGenerator generator(local.Drawer(), {}, remote.Fetcher());
    std::vector<QString> told;
    generator.SetDrawnHandler([&](QImage*, TFileInfo* AItem) { told.push_back(AItem->Name()); });
    QImage image1(1, 1, QImage::Format_RGB32), image2(2, 2, QImage::Format_RGB32);
    TTreeItem a = MakeItem("remote-a"), b = MakeItem("b");
    generator.Preview(&a, &image1);
    generator.Preview(&b, &image2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 2; }, 20000));
    EXPECT_EQ(remote.Drawn, std::vector<QString>{"remote-a@1"});
    EXPECT_EQ(local.Drawn, std::vector<QString>{"b@2"});
    EXPECT_EQ(told, (std::vector<QString>{"remote-a", "b"}));
    EXPECT_FALSE(remote.FetchedOnMainThread);
    EXPECT_TRUE(remote.DrawnOnMainThread);
    EXPECT_TRUE(local.OnMainThread);
}

// Whatever drops a request whose fetch waits (a newer request for its image,
// a result list cleared, the generator's end) stops the fetch at once, and
// nothing of it is drawn.
TEST(PreviewGenerator, ADroppedRequestStopsItsPendingFetch)
{
    TDrawLog local;
    TFetchLog remote;
    auto generator = std::make_unique<TPreviewGenerator>(local.Drawer(), TPreviewGenerator::TPoster(), remote.Fetcher());
    QImage image(1, 1, QImage::Format_RGB32);
    TTreeItem hung = MakeItem("remote-hung"), next = MakeItem("remote-next");
    const auto fetchPending = [&](int ACount) {
        generator->Preview(&hung, &image);
        return QTest::qWaitFor([&] { return remote.Started == ACount; }, 20000);
    };

    // Asked again for the image, as the preview panel asks.
    ASSERT_TRUE(fetchPending(1));
    EXPECT_TRUE(generator->IsUnderWay(&image));
    generator->Forget(&image);
    generator->Preview(&next, &image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !remote.Drawn.empty(); }, 20000));
    EXPECT_EQ(remote.Stopped, 1);
    EXPECT_EQ(remote.Drawn, std::vector<QString>{"remote-next@1"});

    // The results go.
    ASSERT_TRUE(fetchPending(3));
    generator->Invalidate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return remote.Stopped == 2; }, 20000));

    // The window and the generator go.
    ASSERT_TRUE(fetchPending(4));
    generator.reset();
    EXPECT_EQ(remote.Stopped, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(remote.Drawn, std::vector<QString>{"remote-next@1"});
    EXPECT_TRUE(local.Drawn.empty());
}
