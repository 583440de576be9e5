#pragma once

// A hostile server on 127.0.0.1 with a thread of its own: it answers every
// request with a chunked answer that never ends, as fast as the client lets
// it, up to ALimit bytes a connection. Being on its own thread, it keeps
// sending while the client's thread is busy, so what it managed to send is
// what the client's process took in (less the kernel's socket buffers).

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace cloud_test {

class TEndlessServer
{
public:
    explicit TEndlessServer(std::int64_t ALimit) : FLimit(ALimit)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(FListen, 8) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the endless server cannot listen on 127.0.0.1");
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TEndlessServer()
    {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    TEndlessServer(const TEndlessServer&) = delete;
    TEndlessServer& operator=(const TEndlessServer&) = delete;

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }
    // Bytes of answers sent so far, over all connections.
    std::int64_t Sent() const { return FSent.load(); }
    int Requests() const { return FRequests.load(); }

private:
    // Waits for AEvents on ASocket while the server runs.
    bool Ready(int ASocket, short AEvents) const
    {
        while (!FStop) {
            pollfd entry{ASocket, AEvents, 0};
            const int ready = ::poll(&entry, 1, 50);
            if (ready > 0)
                return true;
            if (ready < 0)
                return false;
        }
        return false;
    }

    void Serve()
    {
        while (Ready(FListen, POLLIN)) {
            const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Answer(client);
            ::close(client);
        }
    }

    void Answer(int AClient)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!Ready(AClient, POLLIN))
                return;
            const ssize_t got = ::recv(AClient, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        ++FRequests;
        const std::string start =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (::send(AClient, start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size()))
            return;
        // Chunks of 64 KiB of blanks: a JSON text that never begins.
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        std::size_t offset = 0;
        for (std::int64_t sent = 0; sent < FLimit;) {
            if (!Ready(AClient, POLLOUT))
                return;
            const ssize_t put = ::send(AClient, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL);
            if (put <= 0)
                return;  // the client gave up
            sent += put;
            FSent += put;
            offset = (offset + static_cast<std::size_t>(put)) % chunk.size();
        }
        // At the limit: held open until the client gives up.
        while (Ready(AClient, POLLIN) && ::recv(AClient, buffer, sizeof buffer, 0) > 0) {
        }
    }

    const std::int64_t FLimit;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<std::int64_t> FSent{0};
    std::atomic<int> FRequests{0};
    std::thread FThread;
};

} // namespace cloud_test
