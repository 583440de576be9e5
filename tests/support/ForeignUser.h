#pragma once

// Another user on the same machine, for tests that run as root: a child
// process that becomes that user and serves or dials a local socket. The
// child only makes system calls between fork and exit, as a child of a
// process with threads must.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {

// The user "nobody"; 65534 where the system has no such name.
inline uid_t NobodyUid()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

// Whether this process may become another user (tests run as root).
inline bool CanActAsAnotherUser()
{
    return ::geteuid() == 0;
}

namespace detail {

inline bool FillAddress(const QString& Path, sockaddr_un& Address)
{
    const QByteArray native = QFile::encodeName(Path);
    Address = sockaddr_un{};
    Address.sun_family = AF_UNIX;
    if (native.size() >= static_cast<qsizetype>(sizeof Address.sun_path))
        return false;
    std::copy(native.begin(), native.end(), Address.sun_path);
    return true;
}

inline bool BecomeUser(uid_t Uid)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(Uid) == 0 && ::setuid(Uid) == 0;
}

} // namespace detail

// A local socket at Path that another user listens on, as a hostile program of
// that user would: it answers whatever it is sent with the hand-over's
// acknowledgement and reports, per connection, how many bytes it was sent.
// The socket is bound while still root (the folder may be root's own), then
// the child becomes Uid before it listens, so the kernel names Uid as the
// listener (SO_PEERCRED).
class TForeignListener final
{
public:
    explicit TForeignListener(const QString& Path, uid_t Uid = NobodyUid())
    {
        sockaddr_un address {};
        int report[2] = {-1, -1};
        if (!detail::FillAddress(Path, address) || ::pipe(report) != 0)
            return;
        ::unlink(address.sun_path);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            ::_exit(Serve(address, Uid, report[1]));
        }
        ::close(report[1]);
        if (child < 0) {
            ::close(report[0]);
            return;
        }
        FChild = child;
        FReport = report[0];
        // Ready once it listens: it says so with a first report of -1.
        FReady = NextConnection(5000) == -1;
    }
    ~TForeignListener()
    {
        if (FChild > 0) {
            ::kill(FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
        }
        if (FReport >= 0)
            ::close(FReport);
    }
    TForeignListener(const TForeignListener&) = delete;
    TForeignListener& operator=(const TForeignListener&) = delete;

    bool Listening() const { return FReady; }

    // The bytes the next connection sent, once it ended; nothing when no
    // connection ended within TimeoutMs.
    std::optional<long long> NextConnection(int TimeoutMs)
    {
        long long bytes = 0;
        pollfd wait {FReport, POLLIN, 0};
        if (FReport < 0 || ::poll(&wait, 1, TimeoutMs) != 1
            || ::read(FReport, &bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
            return std::nullopt;
        return bytes;
    }

private:
    static int Serve(const sockaddr_un& Address, uid_t Uid, int Report)
    {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0
            || ::chown(Address.sun_path, Uid, Uid) != 0 || !detail::BecomeUser(Uid) || ::listen(server, 8) != 0)
            return 1;
        long long ready = -1;
        if (::write(Report, &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready))
            return 1;
        for (;;) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            long long bytes = 0;
            char buffer[4096];
            const char ack = 0x06;
            pollfd wait {client, POLLIN, 0};
            while (::poll(&wait, 1, 3000) == 1) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                bytes += got;
                (void)!::write(client, &ack, 1);
            }
            ::close(client);
            (void)!::write(Report, &bytes, sizeof bytes);
        }
    }

    pid_t FChild = -1;
    int FReport = -1;
    bool FReady = false;
};

// Dials the local socket at Path as user Uid from a child process, sends
// Data and answers how many bytes came back before the other side closed
// (at most 3 s of waiting); nothing when the child could not connect. Pump
// runs in the meantime (the test's event loop, which serves the socket).
inline std::optional<long long> DialAsUser(const QString& Path, const QByteArray& Data, uid_t Uid,
                                           const std::function<void()>& Pump)
{
    sockaddr_un address {};
    int report[2] = {-1, -1};
    if (!detail::FillAddress(Path, address) || ::pipe(report) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (socket < 0 || !detail::BecomeUser(Uid)
            || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        (void)!::write(socket, Data.constData(), static_cast<size_t>(Data.size()));
        long long bytes = 0;
        char buffer[64];
        pollfd wait {socket, POLLIN, 0};
        while (::poll(&wait, 1, 3000) == 1) {
            const ssize_t got = ::read(socket, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes += got;
        }
        (void)!::write(report[1], &bytes, sizeof bytes);
        ::_exit(0);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return std::nullopt;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        if (Pump)
            Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long long bytes = 0;
    const bool reported = ::read(report[0], &bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ::close(report[0]);
    if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return bytes;
}

} // namespace korvane::test
