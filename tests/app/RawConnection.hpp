#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::testing {

// A plain TCP client for driving the local server byte by byte: writes in pieces, half-closes and
// reads everything until the server closes. Reads give up after a bounded real-time wait.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port, int receiveTimeoutMs = 3000) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    // Everything the server sends until it closes (or the wait runs out).
    std::string readAll() {
        std::string out;
        char buf[4096];
        while (true) {
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            peerClosed_ = n == 0;
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Whether the last readAll() ended because the server closed (not because the wait ran out).
    bool peerClosed() const { return peerClosed_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool peerClosed_ = false;
};

// The body of a raw HTTP response (after the blank line).
inline std::string responseBody(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

}  // namespace velmora::testing
