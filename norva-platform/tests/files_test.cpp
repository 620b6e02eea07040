/*
 * Checks that read_regular_file returns a file's whole content or a failure with a kind, a text
 * and, for system errors, the errno value. The cases cover the size limit, missing files, symbolic
 * links, special files and files whose reported size is wrong. Each test works in its own
 * temporary directory, and some read device and kernel files of Linux directly.
 */
#include "norva-platform/src/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace norva::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // Process id and test name keep runs that happen at the same time out of each other's directory.
  fs::path dir =
      fs::temp_directory_path() / ("norva-files-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FilesTest, ReadsARegularFileUpToItsLimit) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // read.
  std::ofstream(dir / "a.json") << "{\"x\":1}";
  // The content is exactly 7 bytes, so the limit is inclusive; 6 below is one too few.
  FileRead read = read_regular_file(dir / "a.json", 7);
  ASSERT_TRUE(read.ok()) << read.failure_text();
  EXPECT_EQ(read.bytes, "{\"x\":1}");
  fs::create_symlink(dir / "a.json", dir / "link.json");
  EXPECT_EQ(read_regular_file(dir / "link.json", 100).bytes, "{\"x\":1}");

  FileRead big = read_regular_file(dir / "a.json", 6);
  EXPECT_EQ(big.failure, FileReadFailure::TooLarge);
  EXPECT_EQ(big.failure_text(), "larger than 6 bytes");
  EXPECT_TRUE(big.bytes.empty());

  FileRead missing = read_regular_file(dir / "none.json", 100);
  EXPECT_TRUE(missing.missing());
  EXPECT_EQ(missing.error, ENOENT);
}

// Special files answer at once instead of blocking or streaming without end.
TEST_F(FilesTest, RefusesEverythingButARegularFile) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link is followed, so its target decides: a link to a regular file is read, this one is
  // refused.
  fs::create_symlink("/dev/zero", dir / "zero");
  for (const char* name : {"fifo", "zero"}) {
    FileRead read = read_regular_file(dir / name, 1 << 20);
    EXPECT_EQ(read.failure, FileReadFailure::NotRegular) << name;
    EXPECT_EQ(read.failure_text(), "not a regular file") << name;
  }
  EXPECT_EQ(read_regular_file("/dev/null", 10).failure, FileReadFailure::NotRegular);
  fs::create_directories(dir / "folder");
  FileRead folder = read_regular_file(dir / "folder", 10);
  // A directory is reported as a system error with EISDIR, not as NotRegular like the others.
  EXPECT_EQ(folder.failure, FileReadFailure::System);
  EXPECT_EQ(folder.error, EISDIR);
}

// A file that holds more than its size said when it was checked (as one that grew does): kernel
// files report size 0 and still read text.
TEST_F(FilesTest, RefusesAFileThatTurnsOutLargerThanItsCheckedSize) {
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  FileRead grown = read_regular_file("/proc/self/status", 10);
  EXPECT_EQ(grown.failure, FileReadFailure::TooLarge);
  EXPECT_TRUE(grown.bytes.empty());
  // The same file passes with a large limit, so the refusal above came from the bytes read.
  EXPECT_TRUE(read_regular_file("/proc/self/status", 1 << 20).ok());
}

}  // namespace
}  // namespace norva::platform
