// A fake model provider for the Markdown OCR tests: each OCR call is answered by a function of
// the pages of the PDF it was sent, and the pages sent are recorded.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/model_requests.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/src/quarn_jobs.hpp"

namespace norva::processing::testing {

using inference::testing::FakeReply;
using inference::testing::ModelRequest;

// "<!-- page n -->\nPage n text" for n in `numbers`.
inline std::string marked(const std::vector<uint32_t>& numbers) {
  std::string out;
  for (uint32_t n : numbers) out += fmt::format("<!-- page {} -->\nPage {} text\n", n, n);
  return out;
}
inline std::vector<uint32_t> one_to(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

class OcrProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("NORVA_PDFIUM_LIB_PATH", NORVA_PDFIUM_TEST_LIB, 1); }

  // Answers each OCR call with `reply(pages sent, call number)`; records the pages sent.
  void answer(std::function<FakeReply(uint32_t pages, size_t call)> reply) {
    inference::testing::PickingResponder picker;
    picker.ocr = [this, reply = std::move(reply)](const ModelRequest& r) {
      const std::string& bytes = r.attachments.at(0).bytes;
      const uint32_t pages =
          r.attachments.at(0).media_type == "application/pdf"
              ? run_page_count({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                               {.env = platform::default_env()})
              : 0;
      size_t call = 0;
      {
        std::lock_guard lock(mutex_);
        call = sent_.size();
        sent_.push_back(pages);
      }
      return reply(pages, call);
    };
    server_.set_responder(inference::testing::picking_responder(std::move(picker)));
  }

  inference::testing::FakeProviderServer server_;
  ProcessingInference inference_{
      .registry = {.anthropic =
                       inference::AnthropicSettings{"sk-ant-test-0123456789",
                                                    server_.base_url() + "/v1", std::nullopt}},
      .services = {.env = &platform::default_env()}};
  std::mutex mutex_;
  std::vector<uint32_t> sent_;
};

}  // namespace norva::processing::testing
