#include "norva-inference/testing/tls_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "norva-inference/testing/test_pki.hpp"

namespace norva::inference::testing {

namespace {

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Small writes (a reply's headers, then its body) go out at once.
void no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

struct TlsInspectingProxy::State {
  TestPki pki;
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  bool stopping = false;
  std::vector<std::string> connects;
  std::vector<int> open_fds;
  std::vector<std::thread> tunnels;

  ~State() {
    if (context != nullptr) SSL_CTX_free(context);
  }

  void track(int fd) {
    std::lock_guard lock(mutex);
    open_fds.push_back(fd);
  }

  // Reads the CONNECT request up to its blank line; answers its target, or empty.
  static std::string read_connect(int fd) {
    std::string head;
    char c = 0;
    while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
      if (::recv(fd, &c, 1, 0) != 1) return {};
      head += c;
    }
    if (!head.starts_with("CONNECT ")) return {};
    const size_t end = head.find(' ', 8);
    return end == std::string::npos ? std::string() : head.substr(8, end - 8);
  }

  void tunnel(int client) {
    const std::string target = read_connect(client);
    const size_t colon = target.rfind(':');
    if (target.empty() || colon == std::string::npos) return;
    {
      std::lock_guard lock(mutex);
      connects.push_back(target);
    }
    const int upstream = connect_loopback(std::stoi(target.substr(colon + 1)));
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    track(upstream);
    no_delay(client);
    no_delay(upstream);
    if (!send_all(client, "HTTP/1.1 200 Connection Established\r\n\r\n")) return;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      relay(ssl, client, upstream);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Either side's end ends the tunnel (the descriptors are closed with the proxy).
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
  }

  // Plain bytes between the TLS side and the server until either side ends.
  static void relay(SSL* ssl, int client, int upstream) {
    char buffer[16384];
    for (;;) {
      if (SSL_pending(ssl) == 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) return;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const ssize_t n = ::recv(upstream, buffer, sizeof(buffer), 0);
          if (n <= 0) return;
          if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) return;
          continue;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      }
      const int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0) return;
      if (!send_all(upstream, std::string_view(buffer, static_cast<size_t>(n)))) return;
    }
  }

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(client);
        return;
      }
      open_fds.push_back(client);
      tunnels.emplace_back([this, client] { tunnel(client); });
    }
  }
};

TlsInspectingProxy::TlsInspectingProxy(const std::vector<std::string>& names)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  std::string alt = "IP:127.0.0.1";
  for (const std::string& name : names) alt += ",DNS:" + name;
  s.pki = make_test_pki(alt);
  s.context = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio =
      BIO_new_mem_buf(s.pki.server_pem.data(), static_cast<int>(s.pki.server_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio =
      BIO_new_mem_buf(s.pki.server_key_pem.data(), static_cast<int>(s.pki.server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool usable = cert != nullptr && key != nullptr &&
                      SSL_CTX_use_certificate(s.context, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(s.context, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!usable) throw std::runtime_error("the test proxy cannot load its certificate");

  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(s.listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(s.listener, 64) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test proxy cannot listen");
  }
  s.port = ntohs(address.sin_port);
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

TlsInspectingProxy::~TlsInspectingProxy() {
  State& s = *state_;
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    for (const int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(s.listener, SHUT_RDWR);
  s.acceptor.join();
  {
    std::lock_guard lock(s.mutex);
    tunnels.swap(s.tunnels);
  }
  for (std::thread& t : tunnels) t.join();
  for (const int fd : s.open_fds) ::close(fd);
  ::close(s.listener);
}

std::string TlsInspectingProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

const std::string& TlsInspectingProxy::authority_pem() const { return state_->pki.ca_pem; }

std::vector<std::string> TlsInspectingProxy::connects() const {
  std::lock_guard lock(state_->mutex);
  return state_->connects;
}

}  // namespace norva::inference::testing
