// Plain blocking sockets on 127.0.0.1 for the proxy's tests: fake servers and fake network
// proxies that run a handler per connection on a thread of their own, and the clients that talk
// to the local proxy. Every read has a 10 s limit, so a fault ends a test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norva::browser::test_support {

inline void set_read_limit(int fd, int seconds = 10) {
  timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until `done(read so far)` holds, the peer closes, or the read limit passes.
inline std::string read_until(int fd, const std::function<bool(const std::string&)>& done) {
  std::string out;
  char buffer[4096];
  while (!done(out)) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}
inline std::string read_to_end(int fd) {
  return read_until(fd, [](const std::string&) { return false; });
}
inline std::string read_head(int fd) {
  return read_until(fd,
                    [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
}
inline std::string read_bytes(int fd, size_t count) {
  return read_until(fd, [count](const std::string& s) { return s.size() >= count; });
}

inline int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the local proxy");
  }
  set_read_limit(fd);
  return fd;
}

// A listening socket on 127.0.0.1 at a port the system chose (put into `port`).
inline int listen_on_loopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 128) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A server on 127.0.0.1 that runs `handler` for each connection on a thread of its own and
// closes the connection when the handler returns.
class LoopbackServer {
 public:
  using Handler = std::function<void(int fd)>;
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] {
      while (true) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        accepted_.fetch_add(1);
        set_read_limit(fd);
        const std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
          handler_(fd);
          ::close(fd);
        });
      }
    });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    const std::lock_guard lock(mutex_);
    for (std::thread& t : connections_) t.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const noexcept { return port_; }
  int accepted() const noexcept { return accepted_.load(); }
  // The connections accepted once `at_least` were (or 5 s passed): a connection the kernel
  // already took may still wait in the backlog for the acceptor thread on a loaded machine.
  int wait_for_accepted(int at_least) const {
    for (int i = 0; i < 500 && accepted_.load() < at_least; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return accepted_.load();
  }

 private:
  Handler handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace norva::browser::test_support
