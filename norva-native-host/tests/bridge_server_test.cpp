#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "norva-native-host/src/address.hpp"
#include "norva-native-host/src/bridge_error.hpp"
#include "norva-native-host/src/bridge_server.hpp"
#include "norva-native-host/src/frame.hpp"
#include "norva-native-host/src/status.hpp"
#include "norva-native-host/src/unix_socket.hpp"
#include "norva-native-host/tests/support.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/tests/peer_fake_process_info.hpp"

namespace norva::native_host {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::EventLog;
using testing::host_env;
using testing::receive_frame;
using testing::send_frame;
using testing::TempDir;
using Type = BridgeEvent::Type;

const std::string kBuiltHost = NORVA_TEST_NATIVE_HOST_PATH;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string header(uint32_t length) {
  std::string h(4, '\0');
  std::memcpy(h.data(), &length, 4);
  return h;
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string refusal_frame() { return status_frame(STATUS_REFUSED, MESSAGE_REFUSED); }

class BridgeServerTest : public ::testing::Test {
 protected:
  BridgeServerOptions options(bool trust_unsigned_host = false) {
    BridgeServerOptions o;
    o.user_data_dir = dir_.path();
    o.trust_unsigned_host = trust_unsigned_host;
    o.native_host = platform::ExecutableRequirement{{kBuiltHost}, false};
    o.env = &platform::default_env();
    return o;
  }
  static void skip_unless_developer_build() {
    if (!NORVA_TEST_NATIVE_HOST_DEVELOPER_BUILD)
      GTEST_SKIP() << "norva-native-host isn't a developer build";
  }
  // The built host, started by this test with the development switch on.
  static std::unique_ptr<Child> start_host(const std::string& address) {
    return std::make_unique<Child>(
        kBuiltHost, std::vector<std::string>{kBuiltHost},
        host_env({"NORVA_NATIVE_HOST_TRUST_ANY_CALLER=1", "NORVA_NATIVE_BRIDGE=" + address}));
  }

  TempDir dir_;
  EventLog log_;  // outlives every server of a test
};

TEST_F(BridgeServerTest, PublishesAPrivateSocketAndRemovesItsFilesOnClose) {
  // Leftovers of an earlier run: a stale socket of this user and a temporary file.
  {
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un addr = unix_address(dir_ / "bridge.sock");
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  { std::ofstream(dir_ / "native-bridge.json.tmp") << "half"; }

  auto server = BridgeServer::start(options(), log_.sink());
  const std::string socket_path = dir_ / "bridge.sock";
  EXPECT_EQ(server.address(), socket_path);
  EXPECT_EQ(server.published_path(), dir_ / "native-bridge.json");
  EXPECT_EQ(file_text(dir_ / "native-bridge.json"), R"({"address":")" + socket_path + R"("})");
  EXPECT_EQ(read_published_address(dir_ / "native-bridge.json"),
            (BridgeAddress{BridgeAddress::Kind::Found, socket_path}));

  struct stat st {};
  ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat((dir_ / "native-bridge.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"bridge.sock", "native-bridge.json"}));

  server.close();
  EXPECT_TRUE(names_in(dir_.path()).empty());
  server.close();  // again: nothing more happens
  EXPECT_TRUE(log_.snapshot().empty());
}

TEST_F(BridgeServerTest, RelaysFramesThroughTheRealHost) {
  skip_unless_developer_build();
  // The layout of an installation: the host beside its native-host.json, the application's data
  // folder under the configuration folder.
  const std::string host = dir_ / "bin/norva-native-host";
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "config/Norva");
  fs::copy_file(kBuiltHost, host);
  { std::ofstream(dir_ / "bin/native-host.json") << R"({"appName":"Norva"})"; }
  auto o = options();
  o.user_data_dir = dir_ / "config/Norva";
  o.native_host = platform::ExecutableRequirement{{host}, false};
  auto server = BridgeServer::start(o, log_.sink());
  EXPECT_EQ(read_published_address(dir_ / "config/Norva/native-bridge.json").text,
            dir_ / "config/Norva/bridge.sock");

  Child child(
      host, {host},
      host_env({"NORVA_NATIVE_HOST_TRUST_ANY_CALLER=1", "XDG_CONFIG_HOME=" + (dir_ / "config")}));
  auto events = log_.wait_for(1);
  ASSERT_EQ(events[0].type, Type::Open);
  EXPECT_EQ(events[0].conn, 1u);
  EXPECT_TRUE(events[0].verified);
  EXPECT_EQ(events[0].peer, fmt::format("pid {} ({})", child.pid(), fs::canonical(host).string()));

  // Browser to application: a small frame, an empty one, the largest one.
  const std::string up_largest(MAX_FRAME_BYTES, 'u');
  send_frame(child.in(), "hello");
  send_frame(child.in(), "");
  send_frame(child.in(), up_largest);
  events = log_.wait_for(4);
  ASSERT_EQ(events[1].type, Type::Frame);
  EXPECT_EQ(events[1].body, "hello");
  EXPECT_EQ(events[2].body, "");
  EXPECT_EQ(events[3].body, up_largest);

  // Application to browser.
  const std::string down_largest(MAX_FRAME_BYTES, 'd');
  EXPECT_TRUE(server.send(1, "to the browser"));
  EXPECT_TRUE(server.send(1, down_largest));
  EXPECT_FALSE(server.send(1, down_largest + "!"));
  EXPECT_EQ(receive_frame(child.out()), "to the browser");
  EXPECT_EQ(receive_frame(child.out()), down_largest);

  // One byte over the limit: the host drops the connection; the server reports only its close.
  const std::string over = header(MAX_FRAME_BYTES + 1) + "x";
  ASSERT_EQ(::write(child.in(), over.data(), over.size()), static_cast<ssize_t>(over.size()));
  EXPECT_EQ(receive_frame(child.out()),
            status_frame(STATUS_ERROR, "a 1048577-byte frame is over the limit"));
  EXPECT_EQ(child.wait(), 1);
  events = log_.wait_for(5);
  EXPECT_EQ(events[4].type, Type::Close);
  EXPECT_EQ(events[4].conn, 1u);
  server.close();
  EXPECT_EQ(log_.snapshot().size(), 5u);
}

TEST_F(BridgeServerTest, ClientFramesAtAndOverTheLimit) {
  auto server = BridgeServer::start(options(true), log_.sink());
  UniqueFd client = connect_unix(server.address());
  auto events = log_.wait_for(1);
  ASSERT_EQ(events[0].type, Type::Open);
  EXPECT_FALSE(events[0].verified);
  EXPECT_EQ(events[0].peer, fmt::format("pid {}", ::getpid()));

  const std::string largest(MAX_FRAME_BYTES, 'z');
  send_frame(client.get(), largest);
  send_frame(client.get(), "");
  send_frame(client.get(), "\xff\xfeok\xe2\x82");
  events = log_.wait_for(4);
  EXPECT_EQ(events[1].body, largest);
  EXPECT_EQ(events[2].type, Type::Frame);
  EXPECT_EQ(events[2].body, "");
  EXPECT_EQ(events[3].body, "\xEF\xBF\xBD\xEF\xBF\xBDok\xEF\xBF\xBD");

  const std::string over = header(MAX_FRAME_BYTES + 1) + std::string(100, 'x');
  ASSERT_EQ(::send(client.get(), over.data(), over.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(over.size()));
  events = log_.wait_for(5);
  EXPECT_EQ(events[4].type, Type::Close);
  char byte;
  EXPECT_LE(::recv(client.get(), &byte, 1, 0),
            0);  // the server closed its end (reset: data was left unread)
  server.close();
  EXPECT_EQ(log_.snapshot().size(), 5u);
}

TEST_F(BridgeServerTest, RefusedClientGetsTheStatusFrameAndTakesNoId) {
  auto server = BridgeServer::start(options(), log_.sink());
  UniqueFd client = connect_unix(server.address());  // this test program isn't the native host
  EXPECT_EQ(receive_frame(client.get()), refusal_frame());
  EXPECT_EQ(receive_frame(client.get()), std::nullopt);
  auto events = log_.wait_for(1);
  ASSERT_EQ(events[0].type, Type::Refused);
  EXPECT_EQ(
      events[0].reason,
      fmt::format(R"(pid {} ({}): its executable doesn't satisfy executable "{}": it isn't "{}")",
                  ::getpid(), self_exe(), kBuiltHost, kBuiltHost));

  if (!NORVA_TEST_NATIVE_HOST_DEVELOPER_BUILD) {
    server.close();
    GTEST_SKIP() << "norva-native-host isn't a developer build";
  }
  // The host that passes is the first to get an id; closing the server ends its relay.
  auto child = start_host(server.address());
  events = log_.wait_for(2);
  ASSERT_EQ(events[1].type, Type::Open);
  EXPECT_EQ(events[1].conn, 1u);
  server.close();
  events = log_.snapshot();
  ASSERT_EQ(events.size(), 3u);  // the close event came before close() returned
  EXPECT_EQ(events[2].type, Type::Close);
  EXPECT_EQ(receive_frame(child->out()), status_frame(STATUS_APP_CLOSED, MESSAGE_APP_CLOSED));
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(BridgeServerTest, HostPassesTheRefusalToTheBrowserBeforeItsOwnStatus) {
  skip_unless_developer_build();
  auto o = options();
  o.native_host = platform::ExecutableRequirement{{"/nonexistent/norva-native-host"}, false};
  auto server = BridgeServer::start(o, log_.sink());
  auto child = start_host(server.address());
  EXPECT_EQ(receive_frame(child->out()), refusal_frame());
  EXPECT_EQ(receive_frame(child->out()), status_frame(STATUS_APP_CLOSED, MESSAGE_APP_CLOSED));
  EXPECT_EQ(child->wait(), 0);
  auto events = log_.wait_for(1);
  EXPECT_EQ(events[0].type, Type::Refused);
  EXPECT_TRUE(events[0].reason.starts_with(fmt::format("pid {} (", child->pid())))
      << events[0].reason;
  server.close();
}

TEST_F(BridgeServerTest, ProgramOfAnotherUserIsRefused) {
  platform::testing::FakeProcessInfo fake;
  fake.credentials = {1001, 4321};
  auto o = options(true);
  o.process_info = &fake;
  auto server = BridgeServer::start(o, log_.sink());
  UniqueFd refused = connect_unix(server.address());
  EXPECT_EQ(receive_frame(refused.get()), refusal_frame());
  auto events = log_.wait_for(1);
  EXPECT_EQ(events[0].reason, "pid 4321: it runs as uid 1001, not this user (1000)");

  fake.credentials = {1000, 4321};  // the server thread is done with it until the next connect
  UniqueFd accepted = connect_unix(server.address());
  events = log_.wait_for(2);
  EXPECT_EQ(events[1].type, Type::Open);
  EXPECT_EQ(events[1].conn, 1u);
  EXPECT_EQ(events[1].peer, "pid 4321");
  server.close();
}

TEST_F(BridgeServerTest, SendAndCloseConnection) {
  auto server = BridgeServer::start(options(true), log_.sink());
  UniqueFd first = connect_unix(server.address());
  log_.wait_for(1);
  UniqueFd second = connect_unix(server.address());
  log_.wait_for(2);

  EXPECT_FALSE(server.send(99, "nobody"));
  EXPECT_FALSE(server.send(1, std::string(MAX_FRAME_BYTES + 1, 'x')));
  for (const char* body : {"a", "b", "c"}) EXPECT_TRUE(server.send(1, body));
  server.close_connection(1);
  server.close_connection(42);  // unknown: ignored
  EXPECT_EQ(receive_frame(first.get()), "a");
  EXPECT_EQ(receive_frame(first.get()), "b");
  EXPECT_EQ(receive_frame(first.get()), "c");
  EXPECT_EQ(receive_frame(first.get()), std::nullopt);
  auto events = log_.wait_for(3);
  EXPECT_EQ(events[2].type, Type::Close);
  EXPECT_EQ(events[2].conn, 1u);
  EXPECT_FALSE(server.send(1, "late"));

  // The peer closing its end ends the connection too.
  second.reset();
  events = log_.wait_for(4);
  EXPECT_EQ(events[3].type, Type::Close);
  EXPECT_EQ(events[3].conn, 2u);
  server.close();
  EXPECT_EQ(log_.snapshot().size(), 4u);
}

TEST_F(BridgeServerTest, ClosingAnOlderServerLeavesTheNewerOnesFiles) {
  EventLog newer_log;
  auto older = BridgeServer::start(options(true), log_.sink());
  auto newer = BridgeServer::start(options(true), newer_log.sink());  // same socket path, same file
  older.close();
  ASSERT_TRUE(fs::exists(dir_ / "bridge.sock"));
  EXPECT_EQ(read_published_address(dir_ / "native-bridge.json").text, newer.address());
  UniqueFd client = connect_unix(newer.address());
  EXPECT_EQ(newer_log.wait_for(1)[0].type, Type::Open);
  newer.close();
  EXPECT_TRUE(names_in(dir_.path()).empty());

  // A published file that another program replaced stays, whatever it names.
  auto server = BridgeServer::start(options(true), log_.sink());
  { std::ofstream(dir_ / "other.json") << published_address_json(server.address()); }
  fs::rename(dir_ / "other.json", dir_ / "native-bridge.json");
  server.close();
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"native-bridge.json"}));
}

TEST_F(BridgeServerTest, StartFailsWithoutTouchingWhatIsNotItsOwn) {
  { std::ofstream(dir_ / "bridge.sock") << "keep me"; }
  try {
    BridgeServer::start(options(), log_.sink());
    ADD_FAILURE() << "started over a regular file";
  } catch (const BridgeError& e) {
    EXPECT_EQ(e.kind(), BridgeErrorKind::PathInUse);
    EXPECT_EQ(std::string(e.what()),
              "won't replace " + (dir_ / "bridge.sock") + ": it isn't a socket of this user");
  }
  EXPECT_EQ(file_text(dir_ / "bridge.sock"), "keep me");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"bridge.sock"}));

  auto o = options();
  o.address = dir_ / "missing/bridge.sock";
  try {
    BridgeServer::start(o, log_.sink());
    ADD_FAILURE();
  } catch (const BridgeError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }

  o.address = dir_.path() + "/" + std::string(108 - dir_.path().size(), 's');
  try {
    BridgeServer::start(o, log_.sink());
    ADD_FAILURE();
  } catch (const BridgeError& e) {
    EXPECT_EQ(e.kind(), BridgeErrorKind::BadAddress);
  }

  // The socket elsewhere binds, native-bridge.json can't be written: nothing stays behind.
  fs::create_directories(dir_ / "sockets");
  o.address = dir_ / "sockets/b.sock";
  o.user_data_dir = dir_ / "missing";
  try {
    BridgeServer::start(o, log_.sink());
    ADD_FAILURE();
  } catch (const BridgeError& e) {
    EXPECT_EQ(e.kind(), BridgeErrorKind::Publish);
    EXPECT_EQ(std::string(e.what()), "can't write " + (dir_ / "missing/native-bridge.json") +
                                         ": No such file or directory");
  }
  EXPECT_TRUE(names_in(dir_ / "sockets").empty());
  EXPECT_TRUE(log_.snapshot().empty());
}

// Lowers the limit of open descriptors so that the next new descriptor fails with EMFILE. Other
// threads of the test process (a previous test's host children being reaped) may close a low
// descriptor at any moment; every hole below the limit is filled and held until restore().
class DescriptorLimit {
 public:
  DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() { restore(); }
  void exhaust() {
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    fill();
    // A descriptor that another thread of this process (an earlier test's server winding down)
    // closes a little later would let an accept through: take those too as they come free.
    for (int round = 0; round < 10; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fill();
    }
  }
  // Takes every descriptor still free below the limit.
  void fill() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  void restore() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST_F(BridgeServerTest, AcceptFailuresAreReportedOncePerRun) {
  auto server = BridgeServer::start(options(true), log_.sink());
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un addr = unix_address(server.address());
  auto connect_client = [&](int i) {
    ASSERT_EQ(::connect(clients[i].get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr),
              0);
  };

  DescriptorLimit limit;
  limit.exhaust();
  connect_client(0);
  connect_client(1);
  auto events = log_.wait_for(1);
  limit.restore();
  events = log_.wait_for(3);
  EXPECT_EQ(events[0].type, Type::Error);
  EXPECT_EQ(events[0].message, "accept failed: Too many open files");
  EXPECT_EQ(events[1].type, Type::Open);
  EXPECT_EQ(events[2].type, Type::Open);

  limit.exhaust();
  connect_client(2);
  events = log_.wait_for(4);
  limit.restore();
  EXPECT_EQ(events[3].type, Type::Error);
  events = log_.wait_for(5);
  EXPECT_EQ(events[4].type, Type::Open);
  EXPECT_EQ(events[4].conn, 3u);
  server.close();
}

}  // namespace
}  // namespace norva::native_host

namespace norva::native_host {
namespace {

// A client that never reads: frames sent to it are held up to the bound, then the connection
// is closed with an error event saying why, and memory stays bounded.
TEST_F(BridgeServerTest, AClientThatNeverReadsIsClosedAtTheQueueBound) {
  auto server = BridgeServer::start(options(true), log_.sink());
  UniqueFd client = connect_unix(server.address());
  log_.wait_for(1);
  const std::string mib(MAX_FRAME_BYTES, 'x');
  int accepted = 0;
  while (accepted < 64 && server.send(1, mib)) ++accepted;
  EXPECT_LT(accepted, 64);  // refused before 64 MiB were held
  EXPECT_GE(accepted, 16);  // everything up to the bound was taken
  auto events = log_.wait_for(3);
  EXPECT_EQ(events[1].type, Type::Error);
  EXPECT_EQ(events[1].message,
            fmt::format("connection 1 closed: more than {} bytes were waiting to be sent to it",
                        kMaxQueuedBytes));
  EXPECT_EQ(events[2].type, Type::Close);
  EXPECT_EQ(events[2].conn, 1u);
  EXPECT_FALSE(server.send(1, "late"));
  server.close();
}

// A receiver that keeps every frame event (the log here) stands for one that falls behind: the
// flooding connection is closed at the bound.
TEST_F(BridgeServerTest, AFloodOfFramesThatNobodyTakesIsClosedAtTheDeliveryBound) {
  auto server = BridgeServer::start(options(true), log_.sink());
  UniqueFd client = connect_unix(server.address());
  log_.wait_for(1);
  std::thread flood([fd = client.get()] {
    std::string frame = header(MAX_FRAME_BYTES) + std::string(MAX_FRAME_BYTES, 'y');
    for (int i = 0; i < 40; ++i) {
      size_t offset = 0;
      while (offset < frame.size()) {
        const ssize_t n = ::send(fd, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server closed the connection
        offset += static_cast<size_t>(n);
      }
    }
  });
  const size_t frames = kMaxUndeliveredBytes / MAX_FRAME_BYTES;
  auto events = log_.wait_for(1 + frames + 2);
  flood.join();
  for (size_t i = 1; i <= frames; ++i) EXPECT_EQ(events[i].type, Type::Frame) << i;
  EXPECT_EQ(events[frames + 1].type, Type::Error);
  EXPECT_EQ(events[frames + 1].message,
            fmt::format("connection 1 closed: more than {} bytes of its frames were waiting to be "
                        "delivered",
                        kMaxUndeliveredBytes));
  EXPECT_EQ(events[frames + 2].type, Type::Close);
  server.close();
}

// Two servers started together on one folder each write their own temporary file: both start,
// the published file names one of them, and no temporary file is left behind.
TEST_F(BridgeServerTest, TwoServersStartedTogetherBothPublishWhole) {
  for (int round = 0; round < 20; ++round) {
    EventLog a_log, b_log;
    BridgeServerOptions a = options(true), b = options(true);
    a.address = dir_ / "a.sock";
    b.address = dir_ / "b.sock";
    std::optional<BridgeServer> first, second;
    std::thread ta([&] { first.emplace(BridgeServer::start(a, a_log.sink())); });
    std::thread tb([&] { second.emplace(BridgeServer::start(b, b_log.sink())); });
    ta.join();
    tb.join();
    const std::string published = read_published_address(dir_ / "native-bridge.json").text;
    EXPECT_TRUE(published == *a.address || published == *b.address) << published;
    EXPECT_EQ(names_in(dir_.path()),
              (std::set<std::string>{"a.sock", "b.sock", "native-bridge.json"}));
    first->close();
    second->close();
  }
}

}  // namespace
}  // namespace norva::native_host
