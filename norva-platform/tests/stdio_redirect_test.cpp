/*
 * Checks that two output descriptors can be switched to a log file once, and that a failed switch
 * leaves them as they were. Most tests give StdioRedirector two ordinary files in place of the
 * real streams, write through the descriptors and then read the files to see where the text went.
 * FailingDup2 makes one step fail on demand. The process-wide function is tried in a child
 * process, which reports its result as an exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "norva-platform/src/stdio_redirect.hpp"
#include "norva-platform/tests/child_process.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::platform {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty text, the same as an empty file.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes without a buffer, so the text can be read back at once. It returns void because ASSERT_EQ
// needs that, and a failure leaves only this helper, not the calling test.
void say(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The count includes the descriptor that the listing itself opens, so only the difference between
// two counts means anything.
int open_descriptors() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The real calls, except that making `failing_target` a duplicate fails with EIO.
class FailingDup2 final : public DescriptorCalls {
 public:
  explicit FailingDup2(int failing_target) : failing_target_(failing_target) {}
  int open_append(const char* path) const override {
    return system_descriptor_calls().open_append(path);
  }
  int dup(int fd) const override { return system_descriptor_calls().dup(fd); }
  int dup2(int from, int to) const override {
    // errno is set as the real call would set it, because the caller's message is expected to be
    // the text for EIO.
    if (to == failing_target_) {
      errno = EIO;
      return -1;
    }
    return system_descriptor_calls().dup2(from, to);
  }
  int close(int fd) const override { return system_descriptor_calls().close(fd); }

 private:
  int failing_target_;
};

// Two descriptors that stand for standard output and error, each first on a file of its own.
class StdioRedirectTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths and descriptors below are built from it in order, and
  // the folder is removed only after the destructor has closed both descriptors.
  norva::testing::TempDir tmp;
  fs::path out_file = tmp.path() / "out.txt";
  fs::path err_file = tmp.path() / "err.txt";
  int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  StdioTargets targets{out, err};

  ~StdioRedirectTest() override {
    ::close(out);
    ::close(err);
  }

  // A success returns a text too, so an unexpected one shows up as a mismatch in the caller's
  // comparison.
  std::string failure_text(StdioRedirector& redirector, const std::string& path) {
    try {
      redirector.redirect(path);
      return "redirected";
    } catch (const StdioRedirectError& e) {
      return e.what();
    }
  }
};

TEST_F(StdioRedirectTest, BothStreamsAppendToTheFileAndOnlyTheFirstRedirectionCounts) {
  const fs::path log = tmp.path() / "norva.log";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // redirection. It shows later that the log is appended to, not truncated.
  std::ofstream(log) << "earlier\n";
  StdioRedirector redirector(system_descriptor_calls(), targets);
  const int before = open_descriptors();

  EXPECT_EQ(redirector.redirect(log.string()), log.string());
  EXPECT_TRUE(redirector.redirected());
  EXPECT_EQ(open_descriptors(), before);  // nothing but the two targets keeps the file open
  say(out, "to out\n");
  say(err, "to err\n");

  const fs::path other = tmp.path() / "other.log";
  EXPECT_EQ(failure_text(redirector, other.string()), "stdio has already been redirected");
  // The refusal comes before the second file is opened, otherwise an empty one would be left
  // behind.
  EXPECT_FALSE(fs::exists(other));
  say(out, "still here\n");
  EXPECT_EQ(read_whole_file(log), "earlier\nto out\nto err\nstill here\n");
  EXPECT_EQ(read_whole_file(out_file), "");
}

TEST_F(StdioRedirectTest, AFileThatCannotBeOpenedChangesNothingAndMayBeRetried) {
  StdioRedirector redirector(system_descriptor_calls(), targets);
  EXPECT_EQ(failure_text(redirector, (tmp.path() / "missing" / "norva.log").string()),
            "No such file or directory");
  EXPECT_FALSE(redirector.redirected());
  say(out, "unchanged\n");
  EXPECT_EQ(read_whole_file(out_file), "unchanged\n");
  // A failed attempt doesn't use up the single redirection.
  EXPECT_EQ(redirector.redirect((tmp.path() / "norva.log").string()),
            (tmp.path() / "norva.log").string());
}

TEST_F(StdioRedirectTest, AFailureOnStandardErrorPutsStandardOutputBack) {
  // Only duplicating onto `err` fails, so duplicating onto `out` still works, both for the switch
  // and for undoing it.
  FailingDup2 calls(err);
  StdioRedirector redirector(calls, targets);
  const int before = open_descriptors();
  const fs::path log = tmp.path() / "norva.log";
  EXPECT_EQ(failure_text(redirector, log.string()), "Input/output error");
  EXPECT_FALSE(redirector.redirected());
  // Neither the log nor a saved copy of a stream may stay open after the failure.
  EXPECT_EQ(open_descriptors(), before);
  say(out, "out again\n");
  say(err, "err again\n");
  EXPECT_EQ(read_whole_file(out_file), "out again\n");
  EXPECT_EQ(read_whole_file(err_file), "err again\n");
  EXPECT_EQ(read_whole_file(log), "");
}

TEST(ProcessStdioRedirect, RedirectsTheProcessStreamsOnce) {
  norva::testing::TempDir tmp;
  const std::string log = (tmp.path() / "norva.log").string();
  const std::string second = (tmp.path() / "second.log").string();
  // In a child process, so that the test runner's own output stays where it is.
  const int code = norva::testing::run_in_child([&] {
    // The exit code tells which step went wrong: 1 for a wrong returned path, 2 for a second
    // redirection that was accepted, 3 for the wrong kind of error.
    if (redirect_stdio_to_file(log) != log) return 1;
    std::printf("printed\n");
    // Standard output is buffered when it leads to a file, while standard error isn't. Without the
    // flush "complained" would reach the log before "printed".
    std::fflush(stdout);
    std::fprintf(stderr, "complained\n");
    try {
      redirect_stdio_to_file(second);
      return 2;
    } catch (const StdioRedirectError& e) {
      // This line ends up in the first log, which shows that the refused call left the streams
      // alone.
      std::printf("second: %s\n", e.what());
      std::fflush(stdout);
      return e.kind() == StdioRedirectErrorKind::AlreadyRedirected ? 0 : 3;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_whole_file(log),
            "printed\ncomplained\nsecond: stdio has already been redirected\n");
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
}  // namespace norva::platform
