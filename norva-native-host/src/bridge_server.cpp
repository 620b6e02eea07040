#include "norva-native-host/src/bridge_server.hpp"

#include "norva-json/src/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "norva-native-host/src/address.hpp"
#include "norva-native-host/src/bridge_error.hpp"
#include "norva-native-host/src/frame.hpp"
#include "norva-native-host/src/peer.hpp"
#include "norva-native-host/src/status.hpp"
#include "norva-native-host/src/unix_socket.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/process.hpp"

namespace norva::native_host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRefusalDeadline = std::chrono::seconds(2);
constexpr auto kFirstRetryDelay = std::chrono::milliseconds(100);
constexpr auto kLongestRetryDelay = std::chrono::milliseconds(5000);
constexpr size_t kReadBudget = 4 * MAX_FRAME_BYTES;  // bytes read from one connection per turn

// Serialises, within this process, the renames that publish a server's files with the checks
// that withdraw them, so that no check sees a file that is replaced before it is removed.
std::mutex& files_mutex() {
  static std::mutex m;
  return m;
}

platform::FileIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// True when `path` (not followed if a link) is the file `identity`.
bool still_at(const std::string& path, const platform::FileIdentity& identity) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && identity_of(st) == identity;
}

struct Outgoing {
  bool close = false;
  std::string payload;
};

// A connection's outgoing queue. Guarded by State::table_mutex.
struct Queue {
  std::deque<Outgoing> items;
  size_t bytes = 0;            // payload bytes sent and not yet written to the socket
  bool over_limit = false;     // send() found more than kMaxQueuedBytes waiting
  bool sender_gone = false;    // the table entry was replaced: the connection must end
  bool receiver_gone = false;  // the connection has ended
};

}  // namespace

struct BridgeServer::State {
  BridgeEventSink sink;
  std::string address;
  std::string published_path;
  bool trust_unsigned_host = false;
  platform::ExecutableRequirement native_host;
  const platform::ProcessInfo* info = nullptr;
  platform::Env* env = nullptr;

  UniqueFd listener;  // owned by the server thread once it runs
  platform::FileIdentity socket_identity;
  UniqueFd wake;  // eventfd that wakes the server thread
  std::atomic<bool> shutdown{false};

  std::mutex table_mutex;
  std::map<uint32_t, std::shared_ptr<Queue>> table;

  std::mutex publish_mutex;
  UniqueFd
      published_pin;  // keeps the published file's inode from being reused while we may compare it
  std::optional<platform::FileIdentity> published_identity;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopped = false;
  std::thread::id thread_id;

  void emit(BridgeEvent event) noexcept { sink(std::move(event)); }
  void notify() const noexcept {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
  void request_stop() {
    shutdown = true;
    notify();
  }
  void wait_stopped() {
    std::unique_lock lock(stop_mutex);
    stop_cv.wait(lock, [&] { return stopped; });
  }
};

namespace {

using State = BridgeServer::State;

// The server thread: accepts, checks, relays, and on shutdown ends everything.
class ServerLoop {
 public:
  explicit ServerLoop(std::shared_ptr<State> state)
      : s_(std::move(state)), rng_(static_cast<uint32_t>(s_->env->random_below(UINT32_MAX))) {}

  void run() {
    {
      std::lock_guard lock(s_->stop_mutex);
      s_->thread_id = std::this_thread::get_id();
    }
    try {
      while (!s_->shutdown) {
        for (auto& c : conns_) {
          if (!pull(*c) || !write_some(*c)) end(*c);
        }
        for (auto& c : conns_) {
          if (!c->ended && over_limit(*c)) end(*c);
        }
        drop_ended();
        poll_once();
      }
    } catch (const std::exception& e) {
      // Out of memory or the like: stop serving, say why, and still clean up below.
      BridgeEvent ev;
      ev.type = BridgeEvent::Type::Error;
      ev.message = fmt::format("the bridge server stopped: {}", e.what());
      s_->emit(std::move(ev));
    }
    finish();
  }

 private:
  struct Connection {
    UniqueFd fd;
    uint32_t id = 0;
    std::shared_ptr<Queue> queue;
    FrameDecoder decoder;
    std::deque<Outgoing> pending;
    std::string out;  // the encoded frame being written
    size_t out_offset = 0;
    size_t out_payload = 0;  // the payload size of `out`, counted in queue->bytes until written
    // Bytes of this connection's frame events that the sink's receiver still holds.
    std::shared_ptr<std::atomic<size_t>> undelivered = std::make_shared<std::atomic<size_t>>(0);
    bool ended = false;
  };
  struct Refusal {
    UniqueFd fd;
    std::string out;
    size_t offset = 0;
    Clock::time_point deadline;
  };

  void poll_once() {
    std::vector<pollfd> fds;
    fds.push_back({s_->wake.get(), POLLIN, 0});
    const bool accepting = !retry_at_;
    fds.push_back({accepting ? s_->listener.get() : -1, POLLIN, 0});
    for (auto& c : conns_) {
      fds.push_back({c->fd.get(), static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    }
    for (auto& r : refusals_) fds.push_back({r.fd.get(), POLLOUT, 0});

    if (::poll(fds.data(), fds.size(), timeout_ms()) < 0) {
      if (errno == EINTR) return;
      throw BridgeError::system(errno);  // only a lack of memory gets here
    }
    if (s_->shutdown) return;
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(s_->wake.get(), &count, sizeof count);
    }
    const auto now = s_->env->monotonic_now();
    if (retry_at_ && now >= *retry_at_) retry_at_.reset();

    // Connections first: the accept below may add more, which the poll set doesn't cover.
    const size_t conn_count = conns_.size();
    for (size_t i = 0; i < conn_count; ++i) {
      Connection& c = *conns_[i];
      const short revents = fds[2 + i].revents;
      if (revents == 0 || c.ended) continue;
      const bool readable = (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
      const bool writable = (revents & POLLOUT) != 0;
      bool alive = true;
      if (coin_(rng_)) {
        if (readable) alive = read_some(c);
        if (alive && writable) alive = write_some(c);
      } else {
        if (writable) alive = write_some(c);
        if (alive && readable) alive = read_some(c);
      }
      if (!alive) end(c);
    }
    for (size_t i = 0; i < refusals_.size(); ++i) {
      auto& r = refusals_[i];
      const bool writable = fds[2 + conn_count + i].revents != 0;
      if ((writable && refusal_written(r)) || now >= r.deadline) r.fd.reset();
    }
    std::erase_if(refusals_, [](const Refusal& r) { return !r.fd; });
    drop_ended();
    if (accepting && fds[1].revents != 0) accept_ready();
  }

  int timeout_ms() const {
    std::optional<Clock::time_point> next = retry_at_;
    for (const auto& r : refusals_) {
      if (!next || r.deadline < *next) next = r.deadline;
    }
    if (!next) return -1;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - s_->env->monotonic_now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
  }

  void accept_ready() {
    for (int k = 0; k < 64 && !s_->shutdown; ++k) {
      int fd = ::accept4(s_->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR) continue;
        accept_failed(errno);
        return;
      }
      delay_ = kFirstRetryDelay;
      reported_ = false;
      accepted(UniqueFd(fd));
    }
  }

  void accept_failed(int err) {
    if (!reported_) {
      BridgeEvent e;
      e.type = BridgeEvent::Type::Error;
      e.message = fmt::format("accept failed: {}", platform::system_error_text(err));
      s_->emit(std::move(e));
      reported_ = true;
    }
    retry_at_ = s_->env->monotonic_now() + delay_;
    delay_ = std::min(delay_ * 2, std::chrono::milliseconds(kLongestRetryDelay));
  }

  void accepted(UniqueFd fd) {
    PeerCheck check;
    try {
      check = check_socket_client(fd.get(), s_->native_host, s_->trust_unsigned_host, *s_->info);
    } catch (const std::exception& e) {
      BridgeEvent ev;
      ev.type = BridgeEvent::Type::Error;
      ev.message = fmt::format("the peer check failed: {}", e.what());
      s_->emit(std::move(ev));
      return;  // the socket closes with `fd`
    }
    if (auto* refused = std::get_if<Refused>(&check)) {
      BridgeEvent ev;
      ev.type = BridgeEvent::Type::Refused;
      ev.reason = refused->text();
      s_->emit(std::move(ev));
      Refusal r{std::move(fd), encode_frame(status_frame(STATUS_REFUSED, MESSAGE_REFUSED)), 0,
                s_->env->monotonic_now() + kRefusalDeadline};
      if (!refusal_written(r)) refusals_.push_back(std::move(r));
      return;
    }
    if (s_->shutdown) return;
    const Peer& peer = std::get<Peer>(check);
    auto c = std::make_unique<Connection>();
    c->fd = std::move(fd);
    c->id = next_id_++;
    c->queue = std::make_shared<Queue>();
    {
      std::lock_guard lock(s_->table_mutex);
      auto& slot = s_->table[c->id];
      if (slot) slot->sender_gone = true;
      slot = c->queue;
    }
    BridgeEvent ev;
    ev.type = BridgeEvent::Type::Open;
    ev.conn = c->id;
    ev.peer = peer.text();
    ev.verified = !s_->trust_unsigned_host;
    s_->emit(std::move(ev));
    conns_.push_back(std::move(c));
  }

  // Writes what it can of the refusal frame; true when done with it (written, then the sending
  // direction shut down, or failed), false when the socket can take no more for now.
  static bool refusal_written(Refusal& r) {
    while (r.offset < r.out.size()) {
      ssize_t n = ::send(r.fd.get(), r.out.data() + r.offset, r.out.size() - r.offset,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) break;
      r.offset += static_cast<size_t>(n);
    }
    ::shutdown(r.fd.get(), SHUT_WR);
    return true;
  }

  // Reports and answers true when more than kMaxQueuedBytes waited to be sent to the connection.
  bool over_limit(Connection& c) {
    {
      std::lock_guard lock(s_->table_mutex);
      if (!c.queue->over_limit) return false;
    }
    error(fmt::format("connection {} closed: more than {} bytes were waiting to be sent to it",
                      c.id, kMaxQueuedBytes));
    return true;
  }

  void error(std::string message) {
    BridgeEvent ev;
    ev.type = BridgeEvent::Type::Error;
    ev.message = std::move(message);
    s_->emit(std::move(ev));
  }

  // Takes the frames that send() queued; false when the table entry was replaced.
  bool pull(Connection& c) {
    std::lock_guard lock(s_->table_mutex);
    if (c.queue->sender_gone) return false;
    while (!c.queue->items.empty()) {
      c.pending.push_back(std::move(c.queue->items.front()));
      c.queue->items.pop_front();
    }
    return true;
  }

  // Writes queued frames until the socket is full; false when the connection must end (a close
  // request, an over-limit payload, a failed write).
  bool write_some(Connection& c) {
    for (;;) {
      if (c.out.empty()) {
        if (c.pending.empty()) return true;
        Outgoing next = std::move(c.pending.front());
        c.pending.pop_front();
        if (next.close || next.payload.size() > MAX_FRAME_BYTES) return false;
        c.out = encode_frame(next.payload);
        c.out_offset = 0;
        c.out_payload = next.payload.size();
      }
      ssize_t n = ::send(c.fd.get(), c.out.data() + c.out_offset, c.out.size() - c.out_offset,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (n == 0) return false;
      c.out_offset += static_cast<size_t>(n);
      if (c.out_offset == c.out.size()) {
        c.out.clear();
        std::lock_guard lock(s_->table_mutex);
        c.queue->bytes -= std::min(c.queue->bytes, c.out_payload);
      }
    }
  }

  // Reads what has arrived and reports whole frames; false when the connection must end (end of
  // stream, a read error, an over-limit length).
  bool read_some(Connection& c) {
    size_t budget = kReadBudget;
    while (budget > 0) {
      auto space = c.decoder.space();
      ssize_t n = ::recv(c.fd.get(), space.data(), space.size(), MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (n == 0) return false;
      budget -= std::min(budget, static_cast<size_t>(n));
      std::optional<std::string> payload;
      try {
        payload = c.decoder.advance(static_cast<size_t>(n));
      } catch (const FrameError&) {
        return false;  // over the limit: the connection ends with its close event alone
      }
      if (payload) {
        const size_t size = payload->size();
        if (c.undelivered->load() + size > kMaxUndeliveredBytes) {
          error(
              fmt::format("connection {} closed: more than {} bytes of its frames were waiting "
                          "to be delivered",
                          c.id, kMaxUndeliveredBytes));
          return false;
        }
        BridgeEvent ev;
        ev.type = BridgeEvent::Type::Frame;
        ev.conn = c.id;
        ev.body = json::utf8_lossy(*payload);
        // Counted until the receiver lets go of the event.
        c.undelivered->fetch_add(size);
        ev.in_flight = std::shared_ptr<void>(
            nullptr, [counter = c.undelivered, size](void*) { counter->fetch_sub(size); });
        s_->emit(std::move(ev));
      }
    }
    return true;
  }

  void end(Connection& c) {
    if (c.ended) return;
    c.ended = true;
    {
      std::lock_guard lock(s_->table_mutex);
      auto it = s_->table.find(c.id);
      if (it != s_->table.end() && it->second == c.queue) s_->table.erase(it);
      c.queue->receiver_gone = true;
      c.queue->items.clear();
    }
    c.fd.reset();
    BridgeEvent ev;
    ev.type = BridgeEvent::Type::Close;
    ev.conn = c.id;
    s_->emit(std::move(ev));
  }

  void drop_ended() {
    std::erase_if(conns_, [](const std::unique_ptr<Connection>& c) { return c->ended; });
  }

  void finish() {
    for (auto& c : conns_) end(*c);
    conns_.clear();
    refusals_.clear();
    {
      std::lock_guard lock(files_mutex());
      if (still_at(s_->address, s_->socket_identity)) ::unlink(s_->address.c_str());
    }
    s_->listener.reset();
    {
      std::lock_guard lock(s_->stop_mutex);
      s_->stopped = true;
    }
    s_->stop_cv.notify_all();
  }

  std::shared_ptr<State> s_;
  std::vector<std::unique_ptr<Connection>> conns_;
  std::vector<Refusal> refusals_;
  uint32_t next_id_ = 1;
  std::chrono::milliseconds delay_ = kFirstRetryDelay;
  bool reported_ = false;
  std::optional<Clock::time_point> retry_at_;
  std::minstd_rand rng_;
  std::bernoulli_distribution coin_;
};

// Removes the folder made for binding, and the socket in it if it is still there.
struct BindFolder {
  std::string path;
  UniqueFd fd;
  ~BindFolder() {
    if (fd) ::unlinkat(fd.get(), "s", 0);
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

void bind_listener(State& s) {
  (void)unix_address(s.address);  // the path must fit a socket address
  struct stat st {};
  if (::lstat(s.address.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      throw BridgeError(BridgeErrorKind::PathInUse,
                        fmt::format("won't replace {}: it isn't a socket of this user", s.address));
    }
  } else if (errno != ENOENT) {
    throw BridgeError::system(errno);
  }

  // Bind inside a fresh folder that only this user can enter, narrow the socket to 0600 there,
  // then move it into place: no one else can reach it before its mode is final.
  std::filesystem::path parent = std::filesystem::path(s.address).parent_path();
  if (parent.empty()) parent = ".";
  BindFolder folder;
  std::string pattern = (parent / ".norva-bridge-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw BridgeError::system(errno);
  folder.path = pattern;
  folder.fd.reset(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.fd) throw BridgeError::system(errno);

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) throw BridgeError::system(errno);
  // Through the folder's descriptor the bind address stays short whatever the folder's path.
  const sockaddr_un addr = unix_address(fmt::format("/proc/self/fd/{}/s", folder.fd.get()));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    throw BridgeError::system(errno);
  }
  if (::fchmodat(folder.fd.get(), "s", 0600, 0) != 0) throw BridgeError::system(errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) throw BridgeError::system(errno);
  if (::fstatat(folder.fd.get(), "s", &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw BridgeError::system(errno);
  {
    std::lock_guard lock(files_mutex());
    if (::renameat(folder.fd.get(), "s", AT_FDCWD, s.address.c_str()) != 0)
      throw BridgeError::system(errno);
  }
  s.socket_identity = identity_of(st);
  s.listener = std::move(listener);
}

void write_published_address(State& s) {
  // A name of this writer's own: two servers starting at once on one folder must not write
  // into each other's temporary file.
  static std::atomic<uint64_t> counter{0};
  ::unlink((s.published_path + ".tmp").c_str());  // the fixed name an earlier release used
  const std::string tmp =
      fmt::format("{}.{}-{}.tmp", s.published_path, ::getpid(), counter.fetch_add(1));
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw BridgeError::system(errno);
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return BridgeError::system(err);
  };
  const std::string text = published_address_json(s.address);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fail(n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw fail(errno);
  {
    std::lock_guard lock(files_mutex());
    if (::rename(tmp.c_str(), s.published_path.c_str()) != 0) throw fail(errno);
  }
  std::lock_guard lock(s.publish_mutex);
  s.published_identity = identity_of(st);
  s.published_pin = std::move(fd);
}

void remove_own_published_address(State& s) {
  std::lock_guard lock(s.publish_mutex);
  if (!s.published_identity) return;
  {
    std::lock_guard files(files_mutex());
    if (still_at(s.published_path, *s.published_identity)) {
      const BridgeAddress named = read_published_address(s.published_path);
      if (named.kind == BridgeAddress::Kind::Found && named.text == s.address)
        ::unlink(s.published_path.c_str());
    }
  }
  s.published_identity.reset();
  s.published_pin.reset();
}

}  // namespace

std::string bridge_socket_path(std::string_view user_data_dir) {
  return (std::filesystem::path(user_data_dir) / "bridge.sock").string();
}

BridgeServer BridgeServer::start(BridgeServerOptions options, BridgeEventSink sink) {
  auto s = std::make_shared<State>();
  s->sink = std::move(sink);
  s->address = options.address ? *options.address : bridge_socket_path(options.user_data_dir);
  s->published_path = (std::filesystem::path(options.user_data_dir) / PUBLISHED_FILE_NAME).string();
  s->trust_unsigned_host = options.trust_unsigned_host;
  s->native_host = std::move(options.native_host);
  s->info =
      options.process_info != nullptr ? options.process_info : &platform::system_process_info();
  if (options.env == nullptr) throw std::logic_error("a bridge server needs the Env of its timers");
  s->env = options.env;

  s->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s->wake) throw BridgeError::system(errno);
  bind_listener(*s);
  try {
    std::thread([s] { ServerLoop(s).run(); }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(files_mutex());
    if (still_at(s->address, s->socket_identity)) ::unlink(s->address.c_str());
    throw BridgeError(BridgeErrorKind::System, e.what(), e.code().value());
  }

  try {
    write_published_address(*s);
  } catch (const BridgeError& e) {
    s->request_stop();
    s->wait_stopped();
    throw BridgeError(BridgeErrorKind::Publish,
                      fmt::format("can't write {}: {}", s->published_path, e.what()),
                      e.error_number(), std::current_exception());
  }
  return BridgeServer(std::move(s));
}

const std::string& BridgeServer::address() const noexcept { return state_->address; }

const std::string& BridgeServer::published_path() const noexcept { return state_->published_path; }

bool BridgeServer::send(uint32_t conn, std::string_view body) const {
  if (body.size() > MAX_FRAME_BYTES) return false;
  Outgoing frame{false, std::string(body)};
  bool queued = false;
  {
    std::lock_guard lock(state_->table_mutex);
    auto it = state_->table.find(conn);
    if (it == state_->table.end() || it->second->receiver_gone) return false;
    Queue& queue = *it->second;
    if (queue.over_limit) return false;
    if (queue.bytes + body.size() > kMaxQueuedBytes) {
      // The peer does not read: the server thread closes the connection and says why.
      queue.over_limit = true;
      queue.items.clear();
    } else {
      queue.bytes += body.size();
      queue.items.push_back(std::move(frame));
      queued = true;
    }
  }
  state_->notify();
  return queued;
}

void BridgeServer::close_connection(uint32_t conn) const {
  {
    std::lock_guard lock(state_->table_mutex);
    auto it = state_->table.find(conn);
    if (it == state_->table.end() || it->second->receiver_gone) return;
    it->second->items.push_back(Outgoing{true, {}});
  }
  state_->notify();
}

void BridgeServer::close() const {
  state_->request_stop();
  bool on_server_thread;
  {
    std::lock_guard lock(state_->stop_mutex);
    on_server_thread = std::this_thread::get_id() == state_->thread_id;
  }
  if (!on_server_thread) state_->wait_stopped();
  remove_own_published_address(*state_);
}

}  // namespace norva::native_host
