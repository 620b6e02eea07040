// How the sealed values reach a notebook file: through the kit's notebook resolution, which
// never makes a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>

#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/tests/support.hpp"

namespace norva::credentials_service {
namespace {

namespace fs = std::filesystem;
using platform::MemoryKeychain;
using testing::Workspace;

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A notebook file removed while it is being opened is either opened (before the removal) or
// reported missing: never made again, empty, at its path.
TEST(SealedNotebookOpening, AFileRemovedWhileItOpensIsNeverMadeAgain) {
  MemoryKeychain keychain;
  Workspace w(keychain);
  auto kit = w.kit();
  const fs::path file = w.dir() / "nb-race.norvanb";
  notebook_file::NotebookDb::open(file, platform::default_env())
      .insert_notebook_meta({"nb-race", "Race", "staging", 0, 0, 0, "2026-01-01T00:00:00.000Z",
                             "2026-01-01T00:00:00.000Z"});
  kit->notebook_index().insert_notebook_without_product("nb-race", file.string(), false);
  const std::string bytes = file_bytes(file);
  ASSERT_FALSE(bytes.empty());

  for (int round = 0; round < 1500; ++round) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::latch start(2);
    std::thread remover([&] {
      start.arrive_and_wait();
      fs::remove(file);
    });
    start.arrive_and_wait();
    try {
      open_registered_notebook(*kit, "nb-race", w.env());
    } catch (const sdk::SdkError&) {
      // Removed before it was found: not a notebook, which is the other good outcome.
    }
    remover.join();
    ASSERT_FALSE(fs::exists(file)) << "made again in round " << round;
  }
}

}  // namespace
}  // namespace norva::credentials_service
