/*
 * Runs relay_frames against real descriptors and checks what crosses, in which order, and which
 * outcome ends the relay. The fixture holds both ends of two pipes and a socket pair; the relay
 * works on its three ends in another thread while the test writes and reads the opposite ones.
 * Closing browser_in_ or app_ is how a test ends a stream, and outcome_ then tells how the relay
 * took it.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "norva-native-host/src/frame.hpp"
#include "norva-native-host/src/relay.hpp"
#include "norva-native-host/tests/support.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::native_host {
namespace {

using testing::receive_frame;
using testing::send_frame;

// Standard input and output as pipes and the connection as a socket pair; the relay runs on a
// thread of its own while the test plays browser and application.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int in[2], out[2], conn[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, conn), 0);
    input_read_.reset(in[0]);
    browser_in_.reset(in[1]);
    browser_out_.reset(out[0]);
    output_write_.reset(out[1]);
    relay_side_.reset(conn[0]);
    app_.reset(conn[1]);
    // Starts last, because the thread reads the descriptors through this and they must be in place
    // by then.
    outcome_ = std::async(std::launch::async, [this] {
      return relay_frames(input_read_.get(), output_write_.get(), relay_side_.get(),
                          platform::default_env());
    });
  }
  void TearDown() override {
    // Closing both far ends makes the relay finish, so the wait below can't hang. A test that has
    // called get leaves the future invalid, and there is nothing left to wait for.
    browser_in_.reset();
    app_.reset();
    if (outcome_.valid()) outcome_.wait();
  }
  static std::string header(uint32_t length) {
    std::string h(4, '\0');
    // The length goes out in the machine's own byte order, so 5 becomes 05 00 00 00 on a
    // little-endian machine.
    std::memcpy(h.data(), &length, 4);
    return h;
  }
  void raw(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  UniqueFd input_read_, browser_in_, browser_out_, output_write_, relay_side_, app_;
  std::future<RelayOutcome> outcome_;
};

TEST_F(RelayTest, FramesCrossBothWaysWholeAndInOrder) {
  const std::string largest(MAX_FRAME_BYTES, 'u');
  send_frame(browser_in_.get(), "first");
  send_frame(browser_in_.get(), "");
  // At 1048576 bytes this exceeds a default pipe buffer, so the send returns only because the
  // relay drains the pipe meanwhile.
  send_frame(browser_in_.get(), largest);
  EXPECT_EQ(receive_frame(app_.get()), "first");
  EXPECT_EQ(receive_frame(app_.get()), "");
  EXPECT_EQ(receive_frame(app_.get()), largest);

  const std::string down(MAX_FRAME_BYTES, 'd');
  send_frame(app_.get(), down);
  send_frame(app_.get(), "last words");
  // Frames already sent must still reach the browser before the relay reports the end of the
  // connection.
  app_.reset();  // the application closes right after writing
  EXPECT_EQ(receive_frame(browser_out_.get()), down);
  EXPECT_EQ(receive_frame(browser_out_.get()), "last words");
  auto outcome = outcome_.get();
  EXPECT_EQ(outcome.kind, RelayOutcome::Kind::ConnectionEnded);
}

TEST_F(RelayTest, OverLimitFrameEndsTheRelayAndNothingOfItPasses) {
  // The length alone, 1048577, triggers the failure; the three bytes after it are never waited on.
  raw(browser_in_.get(), header(MAX_FRAME_BYTES + 1) + "xyz");
  auto outcome = outcome_.get();
  EXPECT_EQ(outcome.kind, RelayOutcome::Kind::Failed);
  EXPECT_EQ(outcome.error, "a 1048577-byte frame is over the limit");
  char byte;
  // The fixture still holds the relay's end open, so an empty connection gives EAGAIN; a closed
  // one would give 0.
  EXPECT_EQ(::recv(app_.get(), &byte, 1, MSG_DONTWAIT), -1);  // nothing arrived
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(RelayTest, InputEndingInsideALengthIsACleanEnd) {
  // Two of the four length bytes arrive. No frame has begun yet, so this counts as ended input.
  raw(browser_in_.get(), header(5).substr(0, 2));
  browser_in_.reset();
  EXPECT_EQ(outcome_.get().kind, RelayOutcome::Kind::InputEnded);
}

TEST_F(RelayTest, InputEndingInsideAPayloadIsEarlyEof) {
  // Here the length promises 5 bytes and only 2 follow, so a frame is lost and the relay fails.
  raw(browser_in_.get(), header(5) + "ab");
  browser_in_.reset();
  auto outcome = outcome_.get();
  EXPECT_EQ(outcome.kind, RelayOutcome::Kind::Failed);
  EXPECT_EQ(outcome.error, "early eof");
}

}  // namespace
}  // namespace norva::native_host
