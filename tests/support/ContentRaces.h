#pragma once

// The races a reader of file content must survive, staged on purpose: a file
// swapped at the very moment a reader opens it, or changed while it is read,
// and a pipe that would hold a reader for ever. Both run the code under test to its end either way, so a
// reader that waits at a pipe fails its test instead of hanging it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace korvane::test {

// Runs AAction, which may open or read the pipe at AFifo. When it has not
// returned after ALimit, the pipe is opened for writing and closed again,
// over and over until it does, so a reader held there goes on and reads an
// end. Answers whether that was needed: a reader that never waits at a pipe
// never needs it.
inline bool HeldAtPipe(const QString& AFifo, const std::function<void()>& AAction,
                       std::chrono::seconds ALimit = std::chrono::seconds(60))
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool held = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (changed.wait_for(guard, ALimit, [&] { return done; }))
            return;
        held = true;
        const QByteArray fifo = QFile::encodeName(AFifo);
        while (!done) {
            guard.unlock();
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            guard.lock();
        }
    });
    AAction();
    {
        std::lock_guard guard(lock);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
    return held;
}

// Holds every permission event of AMask (FAN_OPEN_PERM, FAN_ACCESS_PERM) on
// one file (the inode at APath when the trap is set) until AOnEvent(n) has
// run, n counting the events from 1. Made with fanotify permission events,
// which need CAP_SYS_ADMIN: Available() is false where they are refused (a
// container), and the test then skips.
class TPermissionTrap
{
public:
    TPermissionTrap(const QString& APath, std::uint64_t AMask, std::function<void(int AEvent)> AOnEvent)
        : FMask(AMask), FOnEvent(std::move(AOnEvent))
    {
        FGroup = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (FGroup < 0)
            return;
        FStop = ::eventfd(0, EFD_CLOEXEC);
        if (FStop < 0
            || ::fanotify_mark(FGroup, FAN_MARK_ADD, AMask, AT_FDCWD, QFile::encodeName(APath).constData()) != 0) {
            Close();
            return;
        }
        FThread = std::thread([this] { Serve(); });
    }
    ~TPermissionTrap()
    {
        if (FThread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(FStop, &one, sizeof one);
            FThread.join();
        }
        // An event still held is let through when the group goes.
        Close();
    }
    TPermissionTrap(const TPermissionTrap&) = delete;
    TPermissionTrap& operator=(const TPermissionTrap&) = delete;

    bool Available() const { return FGroup >= 0; }
    int Events() const { return FEvents.load(); }

private:
    void Serve()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{FGroup, POLLIN, 0}, {FStop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t length = ::read(FGroup, buffer, sizeof buffer);
                auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                for (ssize_t left = length; length > 0 && FAN_EVENT_OK(event, left);
                     event = FAN_EVENT_NEXT(event, left)) {
                    if (event->mask & FMask) {
                        FOnEvent(++FEvents);
                        const fanotify_response allow{event->fd, FAN_ALLOW};
                        [[maybe_unused]] const ssize_t written = ::write(FGroup, &allow, sizeof allow);
                    }
                    if (event->fd >= 0)
                        ::close(event->fd);
                }
                continue;
            }
            if (fds[1].revents & POLLIN)
                return;
        }
    }

    void Close()
    {
        if (FGroup >= 0)
            ::close(FGroup);
        if (FStop >= 0)
            ::close(FStop);
        FGroup = FStop = -1;
    }

    std::uint64_t FMask;
    std::function<void(int)> FOnEvent;
    int FGroup = -1;
    int FStop = -1;
    std::atomic<int> FEvents{0};
    std::thread FThread;
};

// Holds every open of one file until AOnOpen(n) has run, n counting the opens
// from 1: a test changes what stands at the path at the very moment a reader
// opens it, after the reader found the file and before its open returns.
class TOpenTrap final : public TPermissionTrap
{
public:
    TOpenTrap(const QString& APath, std::function<void(int AOpen)> AOnOpen)
        : TPermissionTrap(APath, FAN_OPEN_PERM, std::move(AOnOpen))
    {
    }
    int Opens() const { return Events(); }
};

// Holds every read of one file until AOnRead(n) has run, n counting the
// reads from 1 (each read call, before it takes any byte): a test changes
// the file while a reader that opened it is in the middle of its content.
class TReadTrap final : public TPermissionTrap
{
public:
    TReadTrap(const QString& APath, std::function<void(int ARead)> AOnRead)
        : TPermissionTrap(APath, FAN_ACCESS_PERM, std::move(AOnRead))
    {
    }
};

// The farthest file position any descriptor of this process holds on the
// file at APath (the bytes before it have been read through it), -1 when
// none is open: a read trap tells by it how far a reader has come.
inline std::int64_t ReadPosition(const QString& APath)
{
    std::int64_t farthest = -1;
    const QByteArray target = QFile::encodeName(APath);
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::encodeName(QFile::symLinkTarget(fds.filePath(fd))) != target)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("pos:"))
                farthest = std::max<std::int64_t>(farthest, line.mid(4).trimmed().toLongLong());
    }
    return farthest;
}

// How a read trap changes the file it holds, once: 8 bytes at offset 1000
// written in place (its size kept) before the reader takes them, or behind
// it (once it has read past them), or the file deleted (its content still
// read through the reader's descriptor).
enum class TReadChange { WrittenAhead, WrittenBehind, Deleted };

// The action of a read trap on the file at APath that makes AChange at the
// first read it may (a read that has not passed the bytes yet is let through
// for WrittenBehind); ADone is set once the change is made.
inline std::function<void(int)> ChangeDuringRead(const QString& APath, TReadChange AChange, std::atomic<bool>& ADone)
{
    return [APath, AChange, &ADone](int) {
        if (ADone.load())
            return;
        const QByteArray native = QFile::encodeName(APath);
        if (AChange == TReadChange::Deleted) {
            ADone = ::unlink(native.constData()) == 0;
            return;
        }
        if (AChange == TReadChange::WrittenBehind && ReadPosition(APath) < 1008)
            return;
        const int handle = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        ADone = handle >= 0 && ::pwrite(handle, "CHANGED!", 8, 1000) == 8;
        if (handle >= 0)
            ::close(handle);
    };
}

} // namespace korvane::test
