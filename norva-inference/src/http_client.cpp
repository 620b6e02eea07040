/*
 * Runs HTTP requests over libcurl and hands replies back piece by piece. Sending checks the
 * request, fills a heap-allocated State, and drives the transfer until the final headers are in;
 * the returned response owns that State, and each read drives the same transfer further. Curl's
 * callbacks only record into the State, while pump watches for cancellation, the deadline and
 * silence. When the response dies, its multi handle returns to the client's pool if the body was
 * read to its end, and is closed otherwise. The last functions turn HttpError into the errors that
 * providers report.
 */
#include "norva-inference/src/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/redaction.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-platform/src/stop_signal.hpp"

namespace norva::inference {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

void global_init() {
  // Once per process and never cleaned up: other threads may still use curl while exit() runs.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast matters: passing a negative char to tolower is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A parsed URL: what the checks and the error texts need.
struct UrlParts {
  std::string scheme;
  std::string host;  // without brackets for IPv6
  std::string text;  // scheme://host[:port]/path: no user info, no query
};

// Uses curl's own parser, so that the scheme and host the checks see are read the way the transfer
// will read them. With no flags given, a URL without a scheme is refused.
UrlParts parse_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) throw HttpError(HttpErrorKind::Build, "cannot parse a URL: out of memory");
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free_u{u};
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw HttpError(HttpErrorKind::Build, "the provider address is not a valid URL");
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    // A part the URL lacks, such as a port, comes back as empty text and not as an error.
    if (curl_url_get(u, which, &value, 0) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
    return out;
  };
  UrlParts p;
  p.scheme = ascii_lower(part(CURLUPART_SCHEME));
  p.host = part(CURLUPART_HOST);
  const std::string port = part(CURLUPART_PORT);
  const std::string path = part(CURLUPART_PATH);
  // Built before the brackets are removed below, so an IPv6 host stays readable next to its port
  // in error texts, while the address checks get the bare "::1" from "[::1]".
  p.text = p.scheme + "://" + p.host + (port.empty() ? "" : ":" + port) + path;
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
    p.host = p.host.substr(1, p.host.size() - 2);
  return p;
}

// Whether two header names are the same, ignoring ASCII case.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A carriage return or line feed in a value would end the header line and start another one. A tab
// is allowed inside a value.
bool has_control_character(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// The proxy for a request, from the proxy variables (curl's reading of them): the scheme's
// variable (only the lower-case http_proxy for http), else all_proxy. Loopback hosts never go
// through a proxy.
std::string proxy_for(const UrlParts& url, const platform::Environment& environment) {
  // An empty result means a direct connection.
  if (is_loopback_host(url.host)) return {};
  auto first = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* n : names) {
      if (auto v = environment.get_nonempty(n)) return *v;
    }
    return {};
  };
  std::string proxy =
      url.scheme == "https" ? first({"https_proxy", "HTTPS_PROXY"}) : first({"http_proxy"});
  if (proxy.empty()) proxy = first({"all_proxy", "ALL_PROXY"});
  return proxy;
}

// Curl's error buffer usually names the host or the cause, so it is preferred; the general text
// for the code stands in when the buffer is empty.
std::string curl_detail(CURLcode code, const char* errbuf) {
  if (errbuf != nullptr && errbuf[0] != '\0') {
    std::string detail(errbuf);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return detail;
  }
  return curl_easy_strerror(code);
}

}  // namespace

bool is_loopback_host(std::string_view host) noexcept {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Nine is the length of "localhost", so the whole name must match, in either case; a longer name
  // that begins with it does not.
  if (host.size() == 9) {
    bool same = true;
    for (size_t i = 0; i < 9; ++i) {
      same = same && std::tolower(static_cast<unsigned char>(host[i])) == "localhost"[i];
    }
    if (same) return true;
  }
  char text[INET6_ADDRSTRLEN + 1] = {};
  // Text this long cannot be an address literal. The check also leaves a zero byte at the end of
  // the buffer, which inet_pton needs.
  if (host.size() >= sizeof(text)) return false;
  std::memcpy(text, host.data(), host.size());
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  return false;
}

namespace {

bool is_public_v4(uint32_t a) noexcept {
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) ||   // "this network"
           in(0x0A000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared (carrier-grade NAT)
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // private
           in(0xC0000000, 24) ||  // protocol assignments
           in(0xC0A80000, 16) ||  // private
           in(0xC6120000, 15) ||  // benchmarking
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4));    // reserved and broadcast
}

bool is_public_v6(const in6_addr& a) noexcept {
  const uint8_t* b = a.s6_addr;
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return false;
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
    return is_public_v4((uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) |
                        b[15]);
  }
  // The mask drops the lowest bit, so both 0xFC and 0xFD match. In the next two lines the top two
  // bits of the second byte decide: 0x9A masks to 0x80 and is link-local, 0xD0 masks to 0xC0 and
  // is site-local.
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local (deprecated)
  if (b[0] == 0xFF) return false;                           // multicast
  return true;
}

bool is_public_sockaddr(const sockaddr* address) noexcept {
  if (address->sa_family == AF_INET) {
    return is_public_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6)
    return is_public_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  // A family that is neither IPv4 nor IPv6 counts as not public.
  return false;
}

// Gives empty text for other families, which on_open_socket treats as an address it cannot vouch
// for.
std::string sockaddr_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
              sizeof(text));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof(text));
  }
  return text;
}

}  // namespace

// Judges the text alone and looks nothing up. A DNS name other than localhost answers false here;
// for a direct PublicOnly request the addresses it resolves to are checked in on_open_socket.
bool is_non_public_host(std::string_view host) noexcept {
  if (is_loopback_host(host)) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  char text[INET6_ADDRSTRLEN + 1] = {};
  if (host.size() >= sizeof(text)) return false;
  std::memcpy(text, host.data(), host.size());
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) return !is_public_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) == 1) return !is_public_v6(v6);
  return false;
}

// ---- the client ------------------------------------------------------------------------------

struct HttpClient::Impl {
  HttpClientOptions options;
  // Both pointers are borrowed and are used by every request, so what they point to must outlive
  // the client.
  const platform::Environment* environment = nullptr;
  platform::Env* env = nullptr;
  CURLSH* share = nullptr;  // DNS cache and TLS sessions, shared by every request
  // One mutex for each kind of shared data, picked by curl's own index, so that DNS lookups and
  // TLS sessions do not wait for each other.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  // Idle multi handles, each holding the connections it opened: taking one reuses them.
  mutable std::mutex pool_mutex;
  mutable std::vector<CURLM*> idle;
  static constexpr size_t kMaxIdle = 8;

  // No exchange is running by now, since each one holds a shared_ptr to the client. The idle
  // handles and their connections go before the share object.
  ~Impl() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    if (share != nullptr) curl_share_cleanup(share);
  }

  // The caller owns the handle until it gives it back or cleans it up. The most recently returned
  // one is taken first; when none is idle a new one is made, outside the lock.
  CURLM* take_multi() const {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (m == nullptr)
      throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request: out of memory");
    return m;
  }

  // With eight handles already idle, a ninth is closed along with its connections, outside the
  // lock so that other requests need not wait.
  void give_back(CURLM* m) const {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }
};

namespace {

// Curl's hint of shared or single access is ignored: every access takes the mutex exclusively.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Impl*>(user)->share_locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Impl*>(user)->share_locks[static_cast<size_t>(data)].unlock();
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const noexcept { return impl_->options; }

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options,
                                               const platform::Environment& environment,
                                               platform::Env& env) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->environment = &environment;
  impl->env = &env;
  impl->share = curl_share_init();
  if (impl->share == nullptr) throw HttpError(HttpErrorKind::Build, "curl_share_init failed");
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // The raw pointer stays valid after the unique_ptr is moved into the client, because the Impl
  // itself does not move.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  // Connections are not shared here; they belong to the multi handles, each of which serves one
  // exchange at a time.
  if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    throw HttpError(HttpErrorKind::Build,
                    "the HTTP library cannot share its DNS cache and TLS sessions");
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// Sets up no share object, so the steps that can fail in create are absent and requests do their
// own lookups and TLS handshakes. The zero values turn off the idle check and keep-alive and leave
// the connect limit to curl's default.
std::shared_ptr<HttpClient> HttpClient::create_untimed(std::string user_agent,
                                                       const platform::Environment& environment,
                                                       platform::Env& env) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options.user_agent = std::move(user_agent);
  impl->options.connect_timeout = milliseconds(0);
  impl->options.read_timeout = milliseconds(0);
  impl->options.keepalive = std::chrono::seconds(0);
  impl->environment = &environment;
  impl->env = &env;
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::shared_ptr<HttpClient> build_inference_client(std::string user_agent,
                                                   const platform::Environment& environment,
                                                   platform::Env& env,
                                                   std::chrono::milliseconds read_timeout) {
  HttpClientOptions options;
  // Copied, not moved, because the fallback below still needs the text.
  options.user_agent = user_agent;
  options.read_timeout = read_timeout;
  try {
    return HttpClient::create(std::move(options), environment, env);
  } catch (const HttpError& e) {
    platform::log_line(platform::LineLevel::Warn, "norva_inference",
                       "[inference] untimed HTTP client fallback: {}", e.what());
    return HttpClient::create_untimed(std::move(user_agent), environment, env);
  }
}

// ---- one exchange ------------------------------------------------------------------------------

struct HttpResponse::State {
  // Runs on whichever thread requests the stop. curl_multi_wakeup may be called from another
  // thread, and it ends the wait in pump, so cancellation is noticed at once.
  struct Waker {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
  };

  // The client of the exchange, kept alive while the exchange lasts (its members die first).
  std::shared_ptr<const HttpClient> owner;
  const HttpClient::Impl* client = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string method;
  std::shared_ptr<const std::string> extra_ca_pem;
  std::shared_ptr<const std::string> client_ca_pem;
  std::function<bool(std::string_view)> address_allowed;
  // What the request sent, for the redaction of what its peer says.
  std::vector<HttpHeader> request_headers;
  std::string request_url;
  bool body_from_file = false;
  // Built by redaction() on its first call, so an exchange whose replies are never quoted does not
  // pay for it.
  mutable std::optional<Redaction> redaction;
  std::string request_body;
  // A body streamed from a file: its descriptor, the bytes still to send, and what ended it.
  int body_fd = -1;
  uint64_t body_left = 0;
  std::string body_error;
  std::vector<std::pair<std::string, std::string>> response_headers;
  // A body in pieces, and where its reading stands: the piece and the offset in it.
  std::vector<std::string> request_pieces;
  // The position never rests at the end of a piece: on_read and on_seek both step on to the next
  // one, at offset 0.
  size_t read_piece = 0;
  size_t read_offset = 0;
  std::string url_text;
  std::stop_token stop;
  const platform::StopSignal* stop_signal = nullptr;
  // Holds a pointer to the multi handle, so it must be gone before that handle is given back or
  // closed.
  std::optional<std::stop_callback<Waker>> wake_on_stop;
  std::optional<Clock::time_point> deadline;
  std::string deadline_text;  // what passing the deadline fails with
  // PublicOnly: the address of a connection refused for not being public, when one was.
  bool public_only = false;
  std::string refused_address;

  // The reply's limit, the body bytes received so far, and whether a piece passed the limit.
  std::optional<uint64_t> max_reply;
  // Never passes max_reply, so the subtraction in on_body cannot wrap around.
  uint64_t received = 0;
  bool length_checked = false;
  bool too_large = false;
  std::string pending;  // received, not yet handed out
  std::string current;  // handed out by the last next_piece
  long line_status = 0;
  bool headers_done = false;
  bool done = false;
  // Set when the reader has been told of the end, which is later than done: a finished transfer
  // may still have bytes in pending.
  bool body_complete = false;
  CURLcode result = CURLE_OK;
  // Curl writes here during the transfer, which is one reason the State must keep its address.
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point last_activity;
  curl_off_t last_upload = 0;

  ~State() {
    wake_on_stop.reset();  // waits for a callback running on another thread
    if (easy != nullptr) {
      // The easy handle must leave the multi handle before it is cleaned up, and the lists below
      // are freed after it because curl uses them without copying.
      if (multi != nullptr) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (body_fd >= 0) ::close(body_fd);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (resolve_list != nullptr) curl_slist_free_all(resolve_list);
    if (multi != nullptr) {
      // A multi whose transfer ended cleanly keeps its connection for the next request; one that
      // was abandoned is discarded with its connection.
      if (body_complete)
        client->give_back(multi);
      else
        curl_multi_cleanup(multi);
    }
  }

  // The deadline is compared with this clock, so a caller must set it from the same one.
  Clock::time_point now() const { return client->env->monotonic_now(); }
  void touch() { last_activity = now(); }

  // Curl calls this once for each header line. Returning anything but the line's length aborts the
  // transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    s->touch();
    if (line.starts_with("HTTP/")) {
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        long code = 0;
        // Reads the digits after the first space: "HTTP/1.1 200 OK" and "HTTP/2 200" both give
        // 200.
        for (size_t i = space + 1;
             i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
          code = code * 10 + (line[i] - '0');
        }
        s->line_status = code;
      }
      s->response_headers.clear();  // a new status line starts a new set (after a 1xx)
    } else if ((line == "\r\n" || line == "\n") && s->line_status >= 200) {
      // The blank line ends the headers only for a final status. After a 1xx it is passed over,
      // and the real status line is still to come.
      s->headers_done = true;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() &&
               (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
          v.remove_suffix(1);
        return v;
      };
      // An exception must not travel through curl's C code, so running out of memory becomes an
      // aborted transfer.
      try {
        s->response_headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
      } catch (...) {
        return 0;
      }
    }
    return n;
  }

  // Hands curl the next piece of a file body, at most 1,048,576 bytes at a time.
  static size_t on_read_body(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    constexpr size_t kPiece = 1'048'576;
    // Bounded by body_left as well, so a file that grows after it was opened still sends exactly
    // the size announced.
    const size_t room = std::min({size * count, kPiece, static_cast<size_t>(s->body_left)});
    if (room == 0) return 0;
    for (;;) {
      const ssize_t got = ::read(s->body_fd, buffer, room);
      if (got > 0) {
        s->body_left -= static_cast<uint64_t>(got);
        s->touch();
        return static_cast<size_t>(got);
      }
      if (got < 0 && errno == EINTR) continue;
      // Reaching the end while bytes are still owed means the file shrank. The reason is stored
      // because curl itself would report no more than an aborted read.
      s->body_error =
          got == 0 ? std::string("the request body file ended early")
                   : fmt::format("cannot read the request body file: {}", std::strerror(errno));
      return CURL_READFUNC_ABORT;
    }
  }

  // Fills the buffer across piece borders. With pieces "abc" and "defg" and room for 5, it writes
  // "abcde" and stands at piece 1, offset 2. An empty piece is stepped over, and a result of 0
  // tells curl that the body has ended.
  static size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && s->read_piece < s->request_pieces.size()) {
      const std::string& piece = s->request_pieces[s->read_piece];
      const size_t n = std::min(room - written, piece.size() - s->read_offset);
      std::memcpy(buffer + written, piece.data() + s->read_offset, n);
      written += n;
      s->read_offset += n;
      if (s->read_offset == piece.size()) {
        ++s->read_piece;
        s->read_offset = 0;
      }
    }
    return written;
  }

  // A rewind (a request sent again on a new connection) to any offset of the body.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* s = static_cast<State*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<size_t>(offset);
    s->read_piece = 0;
    s->read_offset = 0;
    // With pieces of 3 and 4 bytes, offset 5 leaves 2 in the second piece. Offset 7 uses up both
    // and is accepted as the end of the body; offset 8 leaves 1 over and fails below.
    while (s->read_piece < s->request_pieces.size() &&
           left >= s->request_pieces[s->read_piece].size()) {
      left -= s->request_pieces[s->read_piece].size();
      ++s->read_piece;
    }
    if (s->read_piece == s->request_pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
    s->read_offset = left;
    return CURL_SEEKFUNC_OK;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t n = size * count;
    // Written as a subtraction so that no sum can overflow. With a limit of 100 and 90 received,
    // 10 more bytes pass and 11 stop the transfer before any of them is stored.
    if (s->max_reply && n > *s->max_reply - s->received) {
      s->too_large = true;
      return 0;  // aborts the transfer
    }
    s->received += n;
    try {
      s->pending.append(data, n);
    } catch (...) {
      return 0;  // aborts the transfer; reported as a body failure
    }
    s->touch();
    return n;
  }

  // Opens a socket for curl, unless the request is PublicOnly and the address is not public.
  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* s = static_cast<State*>(user);
    // The test is on the numeric address about to be connected, after name resolution, so a
    // public-looking name that points to a private address is stopped here. Curl may then try the
    // name's next address.
    if (s->public_only && purpose == CURLSOCKTYPE_IPCXN && !is_public_sockaddr(&address->addr)) {
      s->refused_address = sockaddr_text(&address->addr);
      return CURL_SOCKET_BAD;
    }
    if (s->address_allowed && purpose == CURLSOCKTYPE_IPCXN) {
      const std::string text = sockaddr_text(&address->addr);
      if (text.empty() || !s->address_allowed(text)) {
        s->refused_address = text.empty() ? std::string("an unknown address") : text;
        return CURL_SOCKET_BAD;
      }
    }
    return ::socket(address->family, address->socktype, address->protocol);
  }

  // Adds the request's and the client's further certificates to the trusted roots of its TLS
  // context.
  static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
    auto* s = static_cast<State*>(user);
    // The store already holds the roots curl loaded, so these certificates are added beside them.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
    for (const auto* pem : {s->extra_ca_pem.get(), s->client_ca_pem.get()}) {
      if (pem == nullptr) continue;
      BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
      if (bio == nullptr) return CURLE_SSL_CERTPROBLEM;
      while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);  // a certificate already there is no failure
        X509_free(cert);
      }
      // The loop ends by leaving a missing-start-line error on this thread's queue, where later
      // TLS calls could mistake it for their own failure.
      ERR_clear_error();
      BIO_free(bio);
    }
    return CURLE_OK;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* s = static_cast<State*>(user);
    // Bytes sent count as activity. Without this, a long upload during which the peer says nothing
    // would run into the read time-out.
    if (ulnow != s->last_upload) {
      s->last_upload = ulnow;
      s->touch();
    }
    return 0;
  }

  // Drives the transfer until `ready` holds or it ends. Throws on cancellation, the deadline or
  // the read time-out.
  template <class Ready>
  void pump(Ready ready) {
    const milliseconds read_timeout = client->options.read_timeout;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        throw HttpError(HttpErrorKind::Io, "the HTTP library failed while driving the request");
      }
      int left = 0;
      // The queue is emptied each round; the message for this handle carries the transfer's final
      // result code.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          done = true;
          result = msg->data.result;
        }
      }
      // Tested before cancellation and the deadline, so data that has already arrived is still
      // handed out.
      if (ready() || done) return;
      if (stop.stop_requested() || (stop_signal != nullptr && stop_signal->requested())) {
        throw HttpError(HttpErrorKind::Cancelled, "the request was cancelled");
      }
      const Clock::time_point t = now();
      if (deadline && t >= *deadline) throw HttpError(HttpErrorKind::Deadline, deadline_text);
      // A stop token wakes the wait through Waker, but a stop signal has to be polled, hence the
      // shorter interval.
      milliseconds wait(stop_signal != nullptr ? 50 : 200);
      if (read_timeout.count() > 0) {
        // The transfer was driven just above, so data that came in while the caller was busy has
        // already renewed last_activity.
        const auto idle = std::chrono::duration_cast<milliseconds>(t - last_activity);
        if (idle >= read_timeout) throw idle_timeout(read_timeout);
        // With a limit of 30,000 ms and 29,900 ms idle, the wait is 100 ms, so the time-out is
        // noticed when due and not up to a full interval late.
        wait = std::min(wait, read_timeout - idle);
      }
      if (deadline) wait = std::min(wait, std::chrono::duration_cast<milliseconds>(*deadline - t));
      // The casts round down, so less than a millisecond left would give 0 and make the loop spin.
      wait = std::max(wait, milliseconds(1));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  HttpError idle_timeout(milliseconds limit) const {
    const std::string what = fmt::format("no data received for {} ms", limit.count());
    // Before the headers this is a failed send; after them it is a broken body, with the detail
    // kept as a nested cause for body_read_failure to quote.
    if (!headers_done) {
      return HttpError(
          HttpErrorKind::Send,
          fmt::format("error sending request to {}: operation timed out: {}", url_text, what));
    }
    return HttpError(
        HttpErrorKind::BodyRead, "error reading a response body",
        std::make_exception_ptr(HttpError(HttpErrorKind::Io, "operation timed out: " + what)));
  }

  HttpError too_large_error() const {
    return HttpError(
        HttpErrorKind::TooLarge,
        fmt::format("the reply from {} is larger than {} bytes", url_text, max_reply.value_or(0)));
  }

  // The failure of a finished transfer.
  HttpError failure() const {
    // The order matters: when one of our callbacks aborts the transfer, curl's code says little
    // more than that, so the reasons the callbacks recorded come first.
    if (too_large) return too_large_error();
    // A refused address counts only while no headers have come, since curl may have gone on to
    // another address of the same host that was accepted.
    if (!refused_address.empty() && !headers_done) {
      return HttpError(HttpErrorKind::Refused,
                       fmt::format("refusing to connect to {}: {} is not a public address",
                                   url_text, refused_address));
    }
    if (!body_error.empty()) {
      return HttpError(HttpErrorKind::Send,
                       fmt::format("error sending request to {}: {}", url_text, body_error));
    }
    const std::string detail = curl_detail(result, errbuf);
    if (result == CURLE_BAD_CONTENT_ENCODING) {
      return HttpError(HttpErrorKind::BodyDecode, "error decoding response body: " + detail);
    }
    if (!headers_done) {
      HttpErrorKind kind = HttpErrorKind::Send;
      switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        // The one time limit given to curl is the connect limit, so its time-out code means that
        // the connection was not made in time.
        case CURLE_OPERATION_TIMEDOUT: kind = HttpErrorKind::Connect; break;
        default: break;
      }
      return HttpError(kind, fmt::format("error sending request to {}: {}", url_text, detail));
    }
    return HttpError(HttpErrorKind::BodyRead, "error reading a response body",
                     std::make_exception_ptr(HttpError(HttpErrorKind::Io, detail)));
  }
};

HttpResponse::HttpResponse(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

uint16_t HttpResponse::status() const noexcept {
  long code = 0;
  curl_easy_getinfo(state_->easy, CURLINFO_RESPONSE_CODE, &code);
  // Falls back to the status that on_header read when curl reports none.
  if (code == 0) code = state_->line_status;
  return static_cast<uint16_t>(code);
}

std::optional<std::string_view> HttpResponse::next_piece() {
  State& s = *state_;
  // An announced length over the limit fails on the first read, before more of the body is
  // fetched, while the status and headers stay available. A reply without a length is limited by
  // on_body alone.
  if (!s.length_checked) {
    s.length_checked = true;
    if (const auto announced = announced_length();
        announced && s.max_reply && *announced > *s.max_reply)
      throw s.too_large_error();
  }
  s.current.clear();
  // Bytes already received are handed out first, even when the transfer has since failed; the
  // failure is thrown by the call that finds nothing left.
  if (s.pending.empty() && !s.done) s.pump([&] { return !s.pending.empty(); });
  if (!s.pending.empty()) {
    // The view points into current, which on_body never touches, so it holds until the next call.
    // Swapping also lets both buffers keep their memory.
    std::swap(s.current, s.pending);
    return std::string_view(s.current);
  }
  if (s.result != CURLE_OK) throw s.failure();
  // A caller that stops reading before it gets nullopt gives up the connection, even if the last
  // byte has arrived.
  s.body_complete = true;
  return std::nullopt;
}

// Redirects are not followed, so this is where a caller learns the target. The text is copied
// because it belongs to the easy handle.
std::optional<std::string> HttpResponse::redirect_url() const {
  char* url = nullptr;
  if (curl_easy_getinfo(state_->easy, CURLINFO_REDIRECT_URL, &url) != CURLE_OK || url == nullptr)
    return std::nullopt;
  return std::string(url);
}

std::optional<uint64_t> HttpResponse::announced_length() const {
  curl_off_t length = -1;
  // Curl reports -1 when the reply gave no length.
  if (curl_easy_getinfo(state_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return std::nullopt;
  return static_cast<uint64_t>(length);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : state_->response_headers) {
    // Names were stored in lower case, so the match ignores case. If a header came more than once,
    // the first value is returned.
    if (key == wanted) return value;
  }
  return std::nullopt;
}

std::chrono::milliseconds HttpResponse::read_timeout() const noexcept {
  return state_->client->options.read_timeout;
}

std::chrono::steady_clock::time_point HttpResponse::monotonic_now() const { return state_->now(); }

std::string HttpResponse::redact(std::string text) const {
  return redaction().apply(std::move(text));
}

std::string HttpResponse::redact_head(std::string text) const {
  return redaction().apply_to_head(std::move(text));
}

const Redaction& HttpResponse::redaction() const {
  const State& s = *state_;
  if (!s.redaction) {
    Redaction r;
    for (const HttpHeader& h : s.request_headers) r.add_header(h.name, h.value, h.secret);
    r.add_url(s.request_url);
    // A body sent from a file was never held in memory, so there is nothing to add for it.
    if (!s.body_from_file) {
      if (s.request_pieces.empty()) {
        r.add_body(s.request_body);
      } else {
        size_t size = 0;
        for (const std::string& piece : s.request_pieces) size += piece.size();
        // add_body takes one text, so the pieces are joined; checking the sum first means a body
        // over the limit costs no copy.
        if (size <= kLargestSearchedBody) {
          std::string joined;
          joined.reserve(size);
          for (const std::string& piece : s.request_pieces) joined += piece;
          r.add_body(joined);
        }
      }
    }
    s.redaction = std::move(r);
  }
  return *s.redaction;
}

std::string HttpResponse::read_to_end() {
  std::string out;
  while (auto piece = next_piece()) out.append(*piece);
  return out;
}

HttpResponse HttpClient::post(const HttpRequest& request) const {
  return send(request, request.body, request.body_pieces, "POST", true);
}
HttpResponse HttpClient::post(HttpRequest&& request) const {
  // The body is moved into the parameters while the request still supplies everything else, so
  // send must take the body from its own arguments and never from the request.
  return send(request, std::move(request.body), std::move(request.body_pieces), "POST", true);
}
HttpResponse HttpClient::get(const HttpRequest& request) const {
  return send(request, {}, {}, "GET", false);
}
HttpResponse HttpClient::put(const HttpRequest& request) const {
  return send(request, request.body, request.body_pieces, "PUT", true);
}
HttpResponse HttpClient::send_method(std::string_view method, const HttpRequest& request,
                                     bool with_body) const {
  // A POST always takes its body along, even when with_body is false; send tests the same
  // condition when it sets up the upload.
  const bool body = with_body || method == "POST";
  return send(request, body ? request.body : std::string(),
              body ? request.body_pieces : std::vector<std::string>(), method, with_body);
}

HttpResponse HttpClient::send(const HttpRequest& request, std::string body,
                              std::vector<std::string> body_pieces, std::string_view method,
                              bool with_body) const {
  const Impl& c = *impl_;
  // All checks run before a handle is taken or a connection opened, so a refused request costs
  // nothing and sends nothing.
  const UrlParts url = parse_url(request.url);
  if (url.scheme != "https" && url.scheme != "http") {
    throw HttpError(HttpErrorKind::Build,
                    fmt::format("unsupported URL scheme \"{}\" in {}", url.scheme, url.text));
  }
  const bool carries_secret = std::any_of(request.headers.begin(), request.headers.end(),
                                          [](const HttpHeader& h) { return h.secret; });
  // Plain http to a loopback host passes, since that traffic does not leave the machine.
  if (carries_secret && url.scheme != "https" && !is_loopback_host(url.host)) {
    throw HttpError(
        HttpErrorKind::Refused,
        fmt::format(
            "refusing to send the provider key over plain http to {}; the provider address must "
            "start with https:// (plain http is accepted only for loopback addresses)",
            url.host));
  }
  const bool public_only = request.addresses == AddressRule::PublicOnly;
  // Catches address literals and localhost early, also for requests that will go through a proxy.
  if (public_only && is_non_public_host(url.host)) {
    throw HttpError(HttpErrorKind::Refused,
                    fmt::format("refusing to connect to {}: it is not a public address", url.text));
  }
  for (const HttpHeader& h : request.headers) {
    // A colon in the name would move the point where the peer splits the name from the value.
    if (has_control_character(h.name) || has_control_character(h.value) ||
        h.name.find(':') != std::string::npos) {
      throw HttpError(HttpErrorKind::Build,
                      fmt::format("the {} header holds a control character", h.name));
    }
  }

  if (request.stop.stop_requested() ||
      (request.stop_signal != nullptr && request.stop_signal->requested())) {
    throw HttpError(HttpErrorKind::Cancelled, "the request was cancelled");
  }

  // Curl is given pointers to this object and its members. It lives on the heap, so moving the
  // unique_ptr into the response leaves them valid, and any throw from here on releases everything
  // through its destructor.
  auto state = std::make_unique<HttpResponse::State>();
  HttpResponse::State& s = *state;
  // Works because both create functions return the client in a shared_ptr.
  s.owner = shared_from_this();
  s.client = &c;
  s.url_text = url.text;
  s.request_body = std::move(body);
  s.request_pieces = std::move(body_pieces);
  s.stop = request.stop;
  s.stop_signal = request.stop_signal;
  s.deadline = request.deadline;
  s.deadline_text = "the request ran past its deadline";
  // Used when the caller set no deadline. It covers the reading of the body too, since next_piece
  // drives the transfer under the same deadline. A limit of 180 s gives "did not finish within 180
  // s".
  if (!s.deadline && c.options.total_limit.count() > 0) {
    s.deadline = s.now() + c.options.total_limit;
    s.deadline_text = fmt::format("{} did not finish within {} s", url.text,
                                  std::chrono::duration<double>(c.options.total_limit).count());
  }
  s.public_only = public_only;
  s.max_reply = request.max_reply_bytes;
  // Copied because the redaction may be built long after the caller's request is gone.
  s.request_headers = request.headers;
  s.request_url = request.url;
  s.body_from_file = request.body_file.has_value();
  s.multi = c.take_multi();
  s.easy = curl_easy_init();
  if (s.easy == nullptr)
    throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request: out of memory");

  for (const HttpHeader& h : request.headers) {
    // Curl takes "Name:" as an order to remove a header and "Name;" as one to send it with an
    // empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(s.header_list, line.c_str());
    if (next == nullptr)
      throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request: out of memory");
    s.header_list = next;
  }
  if (request.bare_headers) {
    // An empty "Name:" line takes out libcurl's own header of that name.
    for (const char* name : {"Accept", "Content-Type"}) {
      const bool given = std::any_of(request.headers.begin(), request.headers.end(),
                                     [name](const HttpHeader& h) { return iequals(h.name, name); });
      if (given) continue;
      curl_slist* next = curl_slist_append(s.header_list, (std::string(name) + ":").c_str());
      if (next == nullptr)
        throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request: out of memory");
      s.header_list = next;
    }
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  curl_slist* expect = curl_slist_append(s.header_list, "Expect:");
  if (expect == nullptr)
    throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request: out of memory");
  s.header_list = expect;

  CURL* e = s.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (request.body_file && (with_body || method == "POST")) {
    auto unreadable = [](std::string_view reason) {
      return HttpError(HttpErrorKind::Build,
                       fmt::format("cannot read the request body file: {}", reason));
    };
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer, which the
    // regular-file test then rejects. Testing the open descriptor, not the path, means the file
    // checked is the file sent.
    s.body_fd = ::open(request.body_file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (s.body_fd < 0) throw unreadable(std::strerror(errno));
    struct stat st {};
    if (::fstat(s.body_fd, &st) != 0) throw unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw unreadable("not a regular file");
    s.body_left = static_cast<uint64_t>(st.st_size);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpResponse::State::on_read_body);
    curl_easy_setopt(e, CURLOPT_READDATA, &s);
    if (method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    } else {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    }
  } else if (with_body || method == "POST") {
    // Any body held in memory is set up as a POST, whatever the method; the method's own name is
    // put in place further down.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (s.request_pieces.empty()) {
      // Curl keeps this pointer without copying the text, so request_body must stay unchanged
      // until the transfer is over. The explicit size lets the body hold zero bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.request_body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(s.request_body.size()));
    } else {
      curl_off_t size = 0;
      for (const std::string& piece : s.request_pieces)
        size += static_cast<curl_off_t>(piece.size());
      // With no POSTFIELDS set, curl draws the body from on_read, so this sum must equal what the
      // pieces deliver.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpResponse::State::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, &s);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &HttpResponse::State::on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &s);
    }
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  // CUSTOMREQUEST changes the word in the request line and nothing else: a DELETE without a body
  // is a GET under another name. A GET with a body was set up as a POST and gets its name back
  // below.
  if (method != "POST" && method != "GET") {
    s.method = std::string(method);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, s.method.c_str());
  } else if (method == "GET" && with_body) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.header_list);
  curl_easy_setopt(e, CURLOPT_USERAGENT, c.options.user_agent.c_str());
  // A redirect comes back as an ordinary reply, so the secret headers are not sent on to an
  // address that the checks above have not seen.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::State::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::State::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  // Curl calls on_progress only when this is 0.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpResponse::State::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
  const std::string proxy = request.direct ? std::string() : proxy_for(url, *c.environment);
  // An empty string, unlike leaving the option unset, stops curl from reading the proxy variables
  // itself.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // Through a proxy's tunnel, the proxy's own answer to CONNECT ("200 Connection established")
  // is no part of the reply: only the server's status line and headers are.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!request.resolved.empty()) {
    for (const std::string& entry : request.resolved) {
      curl_slist* next = curl_slist_append(s.resolve_list, entry.c_str());
      if (next == nullptr)
        throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request: out of memory");
      // Curl does not copy this list, so the State keeps it until the easy handle is gone.
      s.resolve_list = next;
    }
    curl_easy_setopt(e, CURLOPT_RESOLVE, s.resolve_list);
  }
  if (request.extra_ca_pem || c.options.extra_ca_pem) {
    s.extra_ca_pem = request.extra_ca_pem;
    s.client_ca_pem = c.options.extra_ca_pem;
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &HttpResponse::State::on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &s);
  }
  s.address_allowed = request.address_allowed;
  // Through a proxy, the socket goes to the proxy, whose address says nothing about the target, so
  // PublicOnly by itself then installs no check. The caller's own address rule is installed in
  // either case.
  if ((public_only && proxy.empty()) || s.address_allowed) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &HttpResponse::State::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &s);
  }
  // A PublicOnly request that goes through a proxy always does (the proxy is what it connects
  // to; the direct connection that an exemption would open is not checked).
  if (!request.direct && (!public_only || proxy.empty())) {
    if (auto no_proxy = c.environment->get_nonempty("no_proxy")) {
      curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy->c_str());
    } else if (auto upper = c.environment->get_nonempty("NO_PROXY")) {
      curl_easy_setopt(e, CURLOPT_NOPROXY, upper->c_str());
    }
  }
  if (c.share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, c.share);
  if (c.options.connect_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(c.options.connect_timeout.count()));
  }
  if (c.options.keepalive.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(c.options.keepalive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(c.options.keepalive.count()));
  }
  if (curl_multi_add_handle(s.multi, e) != CURLM_OK) {
    throw HttpError(HttpErrorKind::Build, "cannot start an HTTP request");
  }
  // If a stop was requested meanwhile, the callback runs right here, and the wake-up ends the
  // first wait in pump.
  s.wake_on_stop.emplace(s.stop, HttpResponse::State::Waker{s.multi});
  // Without this, last_activity would still be the clock's zero point and the idle check could
  // fail the request at once.
  s.touch();
  // Body bytes that arrive together with the headers wait in pending for the first next_piece.
  s.pump([&] { return s.headers_done; });
  if (!s.headers_done) {
    if (s.result != CURLE_OK) throw s.failure();
    throw HttpError(HttpErrorKind::Send,
                    fmt::format("error sending request to {}: the reply had no status", url.text));
  }
  return HttpResponse(std::move(state));
}

// ---- mapping to InferenceError
// -------------------------------------------------------------------

InferenceError map_client_error(const HttpError& e) {
  // A reply too large to read is no failure worth a retry either.
  if (e.kind() == HttpErrorKind::BodyDecode || e.kind() == HttpErrorKind::TooLarge)
    return InferenceError::decode(e.what());
  // Our own refusal to send a key in the clear: a fault of the settings, never worth a retry.
  if (e.kind() == HttpErrorKind::Refused) return InferenceError::invalid_request(e.what());
  return InferenceError::transport(e.what());
}

InferenceError body_read_failure(const HttpError& e) {
  std::string text;
  // The outer text just says that reading failed, so the nested cause is quoted where there is
  // one. The flag true stands for output already produced; mark_no_output turns it to false.
  const std::exception* cause = next_cause(e);
  if (cause == nullptr) {
    text = e.what();
  } else {
    text = chain_text(*cause);
  }
  return InferenceError::truncated("reading the response body failed: " + text, true);
}

void throw_client_error(const HttpError& e) {
  // Cancellation and the deadline get exceptions of their own, so callers can tell them from a
  // failure of the provider.
  switch (e.kind()) {
    case HttpErrorKind::Cancelled: throw InferenceCancelled();
    case HttpErrorKind::Deadline: throw CallDeadlineReached();
    case HttpErrorKind::BodyRead: throw body_read_failure(e);
    default: throw map_client_error(e);
  }
}

InferenceError mark_no_output(const InferenceError& e) {
  // Other kinds are returned unchanged, since the flag is set only on a truncated reply.
  if (e.kind() != InferenceErrorKind::TruncatedResponse) return e;
  return InferenceError::truncated(e.message(), false);
}

}  // namespace norva::inference
