// The application's side of the native bridge: a Unix-domain socket that norva-native-host
// connects to, published in `native-bridge.json` in the application-data folder.
//
// BridgeServer::start binds the socket (mode 0600; see below), starts the server's thread and
// writes `native-bridge.json`. Every connecting program is checked (check_socket_client: the
// same user and, unless trust_unsigned_host, the installed native host). A refused program gets
// one status frame ("refused") written within 2 seconds and is disconnected; an accepted one
// gets a connection id (1, 2, ... in this server, refusals take none) and exchanges frames until
// either side closes. Everything is reported through the event sink:
//   open     {conn, peer, verified}   the connection passed its check and can be sent to
//   frame    {conn, body}             a whole frame arrived; body is its payload as UTF-8 text,
//                                     invalid sequences replaced by U+FFFD
//   close    {conn}                   an opened connection ended (read end, read or write error,
//                                     an over-limit frame either way, close_connection, close)
//   refused  {reason}                 a program failed its check; reason is the Refused text
//   error    {message}                "accept failed: {}" (once per run of accept failures, which
//                                     are retried after 0.1 s doubling up to 5 s) or
//                                     "the peer check failed: {}"
//                                     "connection {} closed: ..." when a queue went over its
//                                     bound (below)
// Each opened connection yields exactly one open and one close event, with its frame events
// between them.
//
// Bounds. Each connection holds at most kMaxQueuedBytes (16 MiB) of frames sent to it and not
// yet written to its socket (a peer that does not read), and at most kMaxUndeliveredBytes
// (16 MiB) of its frames reported through the sink and not yet let go of by the sink's receiver
// (a receiver that falls behind a flood). A connection that would pass either bound is closed:
// an error event says which bound, then its close event follows; send() answers false for it.
//
// Files. The socket is bound inside a fresh 0700 folder beside its path, set to 0600 there, and
// then renamed into place, so it is never reachable with wider rights and no process-wide umask
// is touched. Whatever is at the socket path beforehand is replaced only when it is a socket of
// this user; anything else fails the start. `native-bridge.json` is written to a
// temporary file of the writer's own beside it ("native-bridge.json.{pid}-{n}.tmp", created
// exclusively, 0600) and renamed over the old file. The server
// records the device and inode of both files; the socket is removed when the server's thread
// ends and `native-bridge.json` by close(), each only while the path still holds that very file
// (and the file still names this server's socket), so closing an older server never removes a
// newer server's files.
//
// Threads. Each server has one thread of its own, which accepts, checks peers, reads and
// writes all its connections through poll(2), and calls the event sink; the sink is called on
// that thread only, one event at a time, must not block for long and must not throw. send(),
// close_connection() and close() may be called from any thread; send() and close_connection()
// never block on I/O. The thread holds the server's state: a server whose handles are all gone
// without close() keeps running until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-platform/src/peer_trust.hpp"

namespace norva::platform {
class ProcessInfo;
class Env;
}  // namespace norva::platform

namespace norva::native_host {

struct BridgeEvent {
  enum class Type { Open, Frame, Close, Refused, Error };
  Type type = Type::Error;
  uint32_t conn = 0;  // open, frame, close
  std::string peer;   // open: the Peer text
  bool verified =
      false;           // open: the executable was checked (the server doesn't trust unsigned hosts)
  std::string body;    // frame
  std::string reason;  // refused
  std::string message;  // error
  // frame: keeps the frame counted against its connection's bound until the event is destroyed.
  std::shared_ptr<void> in_flight;
};

inline constexpr size_t kMaxQueuedBytes = 16u << 20;
inline constexpr size_t kMaxUndeliveredBytes = 16u << 20;

using BridgeEventSink = std::function<void(BridgeEvent)>;

struct BridgeServerOptions {
  std::string user_data_dir;           // where native-bridge.json goes
  std::optional<std::string> address;  // the socket path; default bridge.sock in user_data_dir
  bool trust_unsigned_host = false;    // check the user only, not the executable
  // The program that bridge clients must run.
  platform::ExecutableRequirement native_host =
      platform::PeerTrustSettings{}.native_host_requirement();
  // Where peer information comes from; the system when null. Must outlive the server.
  const platform::ProcessInfo* process_info = nullptr;
  // The clocks of the retry and refusal timers and the random source; not null. Must outlive the
  // server.
  platform::Env* env = nullptr;
};

// `user_data_dir` joined with "bridge.sock".
std::string bridge_socket_path(std::string_view user_data_dir);

// A handle on a running server; copies share the server.
class BridgeServer {
 public:
  // Binds, starts the server's thread, publishes. Blocks for the file work only. Throws
  // BridgeError: the socket path can't be used ("the socket path is {} bytes long; ...", a
  // path held by something else, or the system's text for a failed bind), or
  // "can't write {}: {}" when native-bridge.json can't be written (the socket is gone again).
  static BridgeServer start(BridgeServerOptions options, BridgeEventSink sink);

  // The socket path.
  const std::string& address() const noexcept;
  // The path of native-bridge.json.
  const std::string& published_path() const noexcept;

  // Queues `body` as one frame for connection `conn`. False when the body is over 1 MiB, or the
  // connection is unknown, closed or closing. True only means queued: should the connection end
  // right after, the frame is lost.
  bool send(uint32_t conn, std::string_view body) const;

  // Asks connection `conn` to close once the frames queued before have been written. Unknown or
  // ending connections are ignored.
  void close_connection(uint32_t conn) const;

  // Stops the server: every open connection ends (with its close event), the socket is removed,
  // then native-bridge.json if still its own. Returns when all of that is done (when called on
  // the server's own thread, from the sink, it only asks the thread to stop). Never throws;
  // calling it again does nothing visible.
  void close() const;

  struct State;

 private:
  explicit BridgeServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace norva::native_host
