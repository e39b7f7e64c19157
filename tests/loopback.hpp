#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

#include "file_io.hpp"

// Sockets on 127.0.0.1 for tests that play the service, or a port where none answers. They own
// their descriptors with the shell's Descriptor.
namespace test {

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline std::uint16_t local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    return ntohs(address.sin_port);
}

inline bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

/// A TCP socket bound to 127.0.0.1 at an ephemeral port; it listens once asked to.
class BoundSocket {
  public:
    BoundSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const auto address = loopback(0);
        if (fd_.get() < 0 ||
            ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind to 127.0.0.1");
        }
        port_ = local_port(fd_.get());
    }

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }

  private:
    shell::Descriptor fd_;
    std::uint16_t port_ = 0;
};

/// A TCP listener on 127.0.0.1 at an ephemeral port.
class Listener {
  public:
    explicit Listener(int backlog = 16) {
        if (::listen(socket_.fd(), backlog) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
    }

    std::uint16_t port() const { return socket_.port(); }
    int fd() const { return socket_.fd(); }

    /// The next connection in the accept queue, when one arrives within `timeout`.
    std::optional<shell::Descriptor> accept(std::chrono::milliseconds timeout) const {
        if (!wait_readable(fd(), timeout)) return std::nullopt;
        return std::optional<shell::Descriptor>(std::in_place,
                                                ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC));
    }

  private:
    BoundSocket socket_;
};

/// A port on 127.0.0.1 on which nothing listens (it was bound and released at once).
inline std::uint16_t closed_port() {
    return BoundSocket().port();
}

/// A listener that never completes another handshake: its accept queue (backlog 0) is filled
/// by connections that are never accepted, and the system then drops new connection requests.
class SilentListener {
  public:
    SilentListener() : listener_(0) {
        for (int i = 0; i < 8; ++i) {
            const auto& client = fillers_.emplace_back(
                ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            const auto address = loopback(listener_.port());
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            pollfd entry{client.get(), POLLOUT, 0};
            if (::poll(&entry, 1, 100) <= 0) return;
        }
        throw std::runtime_error("the accept queue never filled");
    }
    std::uint16_t port() const { return listener_.port(); }

  private:
    Listener listener_;
    std::deque<shell::Descriptor> fillers_;  // a deque never moves what it holds
};

}  // namespace test
