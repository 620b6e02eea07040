// Finding and binding PDFium: the candidate search, the debug switch, the unconditional notice,
// and handles used from several threads at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "norva-platform/src/log_line.hpp"
#include "norva-quarn/src/diagnostics.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/pdfium.hpp"
#include "norva-quarn/tests/pdf_fixtures.hpp"

namespace norva::quarn {
namespace {

using platform::MapEnvironment;
using testing::TempDir;

// The context receives the address of vars, so the map must outlive it; the tests therefore pass
// named maps. The default module folder does not exist, which keeps that step of the search from
// finding a library.
Context context_of(const MapEnvironment& vars,
                   std::optional<std::string> module_dir = "/nonexistent") {
  return {&vars, platform::default_env(), std::move(module_dir)};
}

TEST(PdfiumSearch, CandidatesInOrderOnlyAbsolutePaths) {
  MapEnvironment vars{{"NORVA_PDFIUM_LIB_PATH", "/opt/a/libpdfium.so"},
                      {"NORVA_PDFIUM_LIB_DIR", "/opt/b"}};
  // The expected order is the explicit path, the configured folder, then the module's folder, with
  // the system search left as a last resort.
  PdfiumSearch s = pdfium_candidates(vars, std::string("/opt/addon"));
  EXPECT_EQ(s.candidates, (std::vector<std::string>{"/opt/a/libpdfium.so", "/opt/b/libpdfium.so",
                                                    "/opt/addon/libpdfium.so"}));
  EXPECT_TRUE(s.system_search);

  // Relative values would resolve against the working directory: they are no candidates.
  MapEnvironment relative{{"NORVA_PDFIUM_LIB_PATH", "libpdfium.so"},
                          {"NORVA_PDFIUM_LIB_DIR", "lib"}};
  s = pdfium_candidates(relative, std::nullopt);
  EXPECT_TRUE(s.candidates.empty());
  // Refused entries keep the search order and carry their reason. The folder value is joined with
  // the library's file name before it is judged.
  EXPECT_EQ(s.refused, (std::vector<std::string>{"libpdfium.so (not an absolute path)",
                                                 "lib/libpdfium.so (not an absolute path)"}));

  MapEnvironment dir_only{{"NORVA_PDFIUM_LIB_DIR_ONLY", ""},
                          {"NORVA_PDFIUM_LIB_DIR", "/opt/b"},
                          {"NORVA_PDFIUM_LIB_PATH", "/opt/a/libpdfium.so"}};
  // Folder-only mode drops the explicit path and the module's folder even though both are
  // absolute, and turns the system search off.
  s = pdfium_candidates(dir_only, std::string("/opt/addon"));
  EXPECT_EQ(s.candidates, std::vector<std::string>{"/opt/b/libpdfium.so"});
  EXPECT_FALSE(s.system_search);
}

TEST(PdfiumSearch, ModuleDirectoryIsAbsolute) {
  const std::optional<std::string> dir = module_directory();
  // An assertion rather than an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(std::filesystem::path(*dir).is_absolute());
}

TEST(PdfiumLoad, PathWinsOverAnotherCopyInTheFolder) {
  TempDir dir;
  // The copy has the same content under another path, so only the path reported by library() shows
  // which candidate won.
  std::filesystem::copy_file(NORVA_PDFIUM_TEST_LIB, dir.path() + "/libpdfium.so");
  MapEnvironment vars{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB},
                      {"NORVA_PDFIUM_LIB_DIR", dir.path()}};
  EXPECT_EQ(load_pdfium(context_of(vars)).library(), NORVA_PDFIUM_TEST_LIB);

  MapEnvironment folder{{"NORVA_PDFIUM_LIB_DIR", dir.path()}};
  EXPECT_EQ(load_pdfium(context_of(folder)).library(), dir.path() + "/libpdfium.so");
  // Beside the module that holds the engine.
  MapEnvironment none;
  EXPECT_EQ(load_pdfium(context_of(none, dir.path())).library(), dir.path() + "/libpdfium.so");
}

TEST(PdfiumLoad, DirOnlyWithoutDirFailsAtOnceWithTheNotice) {
  // The explicit path names a library that loads, so a failure here proves that folder-only mode
  // ignores it.
  MapEnvironment vars{{"NORVA_PDFIUM_LIB_DIR_ONLY", ""},
                      {"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  // The capture must exist before the load, since both expected lines are written during it.
  const platform::LogLineCapture lines;
  try {
    load_pdfium(context_of(vars));
    FAIL() << "bound a library";
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnErrorKind::Process);
    EXPECT_STREQ(e.what(), "PDF process error: PDF engine unavailable");
  }
  // The notice, then the warning event with its field.
  EXPECT_EQ(
      lines.text(),
      "[quarn/pdfium] bundled library failed to load; not trying others (NORVA_PDFIUM_LIB_DIR "
      "is unset)\nbundled pdfium failed to load; not trying others detail=NORVA_PDFIUM_LIB_DIR "
      "is unset\n");
}

// A scoped change of the working directory.
class InDirectory {
 public:
  // The old directory is saved in the initialiser, before the body changes it. The working
  // directory belongs to the whole process, so no other thread may depend on it meanwhile.
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Each case runs in a fresh copy of the test program (a death test re-executes it), where no
// PDFium is loaded yet, so that the system search sees only what the system holds.
class FreshProcess : public ::testing::Test {
 protected:
  // The style has to be set before EXPECT_EXIT runs; the threadsafe one starts the program anew
  // instead of only forking the current process with its loaded libraries.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshProcess, NeverBindsALibraryInTheWorkingDirectory) {
  TempDir dir;
  // Copies go both into the working directory itself and into a nested folder, so a lookup
  // relative to either place would find a library that loads.
  std::filesystem::create_directories(dir.path() + "/packages/quarn/native");
  std::filesystem::copy_file(NORVA_PDFIUM_TEST_LIB, dir.path() + "/libpdfium.so");
  std::filesystem::copy_file(NORVA_PDFIUM_TEST_LIB,
                             dir.path() + "/packages/quarn/native/libpdfium.so");
  // The cases cover no settings, a relative folder, a relative file and folder-only mode with a
  // relative folder. All must be refused, which for the system search also requires that the
  // machine itself offers no PDFium.
  const MapEnvironment cases[] = {
      MapEnvironment{}, MapEnvironment{{"NORVA_PDFIUM_LIB_DIR", "."}},
      MapEnvironment{{"NORVA_PDFIUM_LIB_PATH", "./libpdfium.so"}},
      MapEnvironment{{"NORVA_PDFIUM_LIB_DIR_ONLY", "1"}, {"NORVA_PDFIUM_LIB_DIR", "."}}};
  for (const MapEnvironment& vars : cases) {
    // The child runs this test again from its start and ends with _Exit, so it removes the copy
    // it made itself before it leaves.
    EXPECT_EXIT(
        {
          bool refused = false;
          {
            InDirectory cwd(dir.path());
            try {
              load_pdfium(context_of(vars));
            } catch (const QuarnError&) {
              // Only noted here, not acted on: _Exit runs no destructors, so the block must first
              // end and restore the working directory, and the folder must be removed, before the
              // child leaves.
              refused = true;
            }
          }
          std::error_code ec;
          std::filesystem::remove_all(dir.path(), ec);
          std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(FreshProcess, NothingAnywhereFailsTheSystemSearchToo) {
  // The debug switch is on because the expected output includes the line about the failed system
  // bind.
  MapEnvironment nothing{{"NORVA_QUARN_DEBUG_PDFIUM", "YES"}};
  EXPECT_EXIT(
      {
        try {
          load_pdfium(context_of(nothing, ""));
        } catch (const QuarnError& e) {
          // EXPECT_EXIT matches only what the child writes to standard error, so the message is
          // printed there to be checked with the debug line. That stream is unbuffered, so the
          // text gets out even though _Exit need not flush.
          std::fputs(e.what(), stderr);
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0),
      "\\[quarn/pdfium\\] system library bind failed \\(.*\\); no candidate paths succeeded\n"
      "PDF process error: PDF engine unavailable");
}

TEST(PdfiumLoad, DebugLinesNameEachAttempt) {
  // The first candidate does not exist and the second is the real folder, so one load yields both
  // a failure line and a success line. The folder lookup appends libpdfium.so, so the test library
  // must have that file name.
  MapEnvironment vars{
      {"NORVA_PDFIUM_LIB_PATH", "/nonexistent/libpdfium.so"},
      {"NORVA_PDFIUM_LIB_DIR", std::filesystem::path(NORVA_PDFIUM_TEST_LIB).parent_path().string()},
      {"NORVA_QUARN_DEBUG_PDFIUM", "1"}};
  ::testing::internal::CaptureStderr();
  load_pdfium(context_of(vars));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The match stops at the parenthesis because the text after it is the loader's own and differs
  // between systems.
  EXPECT_NE(err.find("[quarn/pdfium] bind failed /nonexistent/libpdfium.so ("), std::string::npos)
      << err;
  EXPECT_NE(err.find(std::string("[quarn/pdfium] bound ") + NORVA_PDFIUM_TEST_LIB + "\n"),
            std::string::npos)
      << err;
}

TEST(PdfiumDebug, SwitchValues) {
  // Only exact spellings switch it on: YES and yes count, Yes does not. Bytes that are not valid
  // UTF-8 must simply read as off.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},    {"yes", true},         {"YES", true},       {"true", true},
      {"TRUE", true}, {"Yes", false},        {"on", false},       {"", false},
      {"0", false},   {std::nullopt, false}, {"\xff\xfe", false},
  };
  for (const auto& [value, on] : cases) {
    MapEnvironment vars;
    // A case without a value leaves the variable unset, which is tested apart from one set to an
    // empty value.
    if (value) vars.set("NORVA_QUARN_DEBUG_PDFIUM", *value);
    EXPECT_EQ(pdfium_debug_enabled(vars), on) << value.value_or("(unset)");
  }
}

// One thread keeps rendering while others bind and drop handles: the library stays initialised
// for as long as any handle lives.
TEST(PdfiumLoad, HandlesOnManyThreadsShareOneInitialisedLibrary) {
  // The context from with_pdfium points into this object, so it must stay alive until the threads
  // are joined.
  testing::Contexts contexts;
  const Context ctx = contexts.with_pdfium();
  const testing::Bytes pdf = testing::text_pdf(2);
  std::atomic<bool> stop{false};
  std::atomic<int> renders{0};
  std::thread renderer([&] {
    // This handle is held for the whole loop, so handles dropped by the other threads must not
    // shut the library down under it. The document is declared after the handle and is therefore
    // destroyed first.
    PdfiumHandle handle = load_pdfium(ctx);
    PdfiumDocument doc(handle, pdf);
    while (!stop) {
      Pixels px = doc.render(0, 120, 155, ctx);
      // Three bytes a pixel without row padding: 120 by 155 gives 55,800. A failed assertion
      // returns from this lambda only, so the thread ends and can still be joined.
      ASSERT_EQ(px.data.size(), size_t{120} * 155 * 3);
      ++renders;
    }
  });
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t) {
    churn.emplace_back([&] {
      // Four threads with 40 rounds each bind and drop 160 handles while the renderer works.
      for (int i = 0; i < 40; ++i) {
        PdfiumHandle handle = load_pdfium(ctx);
        PdfiumDocument doc(handle, pdf);
        EXPECT_EQ(doc.page_count(), 2);
        // Page indexes start at 0 while the drawn numbers start at 1, so index 1 holds Page 2.
        EXPECT_NE(doc.page_text(1).find("Page 2"), std::string::npos);
      }
    });
  }
  // The churn threads are joined first, so rendering goes on through all their work. The stop flag
  // must then be set before the renderer is joined, or its loop would not end.
  for (auto& t : churn) t.join();
  stop = true;
  renderer.join();
  // Without a finished render the test would say nothing about drawing during the churn.
  EXPECT_GT(renders.load(), 0);
}

}  // namespace
}  // namespace norva::quarn
