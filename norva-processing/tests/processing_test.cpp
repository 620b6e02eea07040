// Processing errors, the file profile records, and the PDF jobs on their worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/src/renderer_probe.hpp"
#include "norva-quarn/src/pages.hpp"

namespace norva::processing {
namespace {

TEST(ProcessingError, DisplayTexts) {
  const std::exception_ptr db = std::make_exception_ptr(std::runtime_error("database is locked"));
  const std::pair<std::string, std::string> cases[] = {
      {ProcessingError::store(std::make_exception_ptr(ProcessingStoreError::norva_db(db))).what(),
       "database is locked"},
      {ProcessingError::no_staged_files().what(), "No files staged for analysis"},
      {ProcessingError::missing_file_content("f1").what(),
       "file content not found for staged file \"f1\""},
      {ProcessingError::invalid_chunk_config("chunk_pages must be greater than zero").what(),
       "invalid chunk config: chunk_pages must be greater than zero"},
      {ProcessingError::pdf_adapter("count pages", "PDF parse error: x").what(),
       "PDF count pages failed: PDF parse error: x"},
      {ProcessingError::split("boom").what(), "PDF split failed: boom"},
      {ProcessingStoreError::json(std::make_exception_ptr(std::runtime_error("bad"))).what(),
       "processing JSON error: bad"},
      {ProcessingStoreError::missing_staged_file("f2").what(), "staged file f2 not found"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(FileProfileJson, WritesOptionalFieldsOnlyWhenPresent) {
  PageProfile bare;
  bare.page_index = 2;
  bare.content_type = "vector";
  EXPECT_EQ(
      json::to_json(bare),
      R"({"pageIndex":2,"contentType":"vector","text":"","charCount":0,"hasImages":false,"signatureRegions":[]})");
  bare.signature_conf = std::nan("");
  EXPECT_EQ(
      json::to_json(bare),
      R"({"pageIndex":2,"contentType":"vector","text":"","charCount":0,"hasImages":false,"signatureConf":null,"signatureRegions":[]})");

  FileProfile file;
  EXPECT_EQ(
      json::to_json(file),
      R"({"producer":null,"creator":null,"createdDate":null,"isEncrypted":false,"hasForms":false,"dominantContentType":null,"pageProfiles":[]})");
  quarn::PdfSurvey survey;
  survey.repair = quarn::RepairKind::TrailingBytesTrimmed;
  EXPECT_EQ(
      json::to_json(file_profile_from_pdf(survey)),
      R"({"producer":null,"creator":null,"createdDate":null,"isEncrypted":false,"hasForms":false,"dominantContentType":null,"pageProfiles":[],"repair":"trailing-bytes-trimmed"})");
}

TEST(FileProfileJson, ReadsPageProfiles) {
  const std::vector<PageProfile> read = parse_page_profiles(
      R"([{"pageIndex":0,"contentType":"scanned","signatureConfidence":0.5,"signatureConf":1,"extra":[1,{}]},)"
      R"([1,"vector","t",3,null,null,true]])");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].signature_conf, 1.0);
  EXPECT_EQ(read[0].text, "");
  EXPECT_TRUE(read[1].has_images);
  const quarn::PageSurvey s = page_survey_from_profile(read[0]);
  EXPECT_EQ(s.word_count, 0u);
  EXPECT_EQ(s.signature_conf, 1.0f);

  const std::pair<const char*, const char*> failures[] = {
      {R"([{"pageIndex":0}])", "missing field `contentType` at line 1 column 16"},
      {R"([[0]])",
       "invalid length 1, expected struct PageProfile with 13 elements at line 1 column 4"},
      {R"([{"pageIndex":0,"contentType":"x","signatureConf":"high"}])",
       "invalid type: string \"high\", expected f64 at line 1 column 56"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& [text, message] : failures) {
    try {
      parse_page_profiles(text);
      ADD_FAILURE() << text;
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

TEST(QuarnJobs, FailuresCarryTheActionAndTheEngineText) {
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
  platform::MapEnvironment vars{{"NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB}};
  const quarn::Context ctx{&vars, platform::default_env(), ""};
  try {
    run_page_count(junk, ctx);
    FAIL();
  } catch (const ProcessingError& e) {
    EXPECT_EQ(e.kind(), ProcessingErrorKind::PdfAdapter);
    EXPECT_EQ(e.action(), "count pages");
    EXPECT_STREQ(e.what(), "PDF count pages failed: PDF parse error: can't find startxref");
  }
}

// Threads of this process with the given name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

TEST(QuarnJobs, RunOnNamedThreadsThatAreKeptForTheNextJobs) {
  const std::string_view text = probe_pdf();
  const std::vector<uint8_t> pdf(text.begin(), text.end());
  platform::MapEnvironment vars;
  const quarn::Context ctx{&vars, platform::default_env(), ""};
  EXPECT_EQ(run_page_count(pdf, ctx), 1u);
  const int kept = threads_named("norva-pdf-job");
  EXPECT_GE(kept, 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(run_page_count(pdf, ctx), 1u);
  EXPECT_EQ(threads_named("norva-pdf-job"), kept);  // one after another, no thread is added

  // Jobs at once never wait for each other's threads: every one is answered.
  std::vector<std::jthread> callers;
  std::atomic<int> counted{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 5; ++j) counted += static_cast<int>(run_page_count(pdf, ctx));
    });
  }
  callers.clear();
  EXPECT_EQ(counted, 80);
}

}  // namespace
}  // namespace norva::processing
