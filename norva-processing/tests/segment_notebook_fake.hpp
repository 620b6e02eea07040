// A notebook in memory for the detection steps, and a fake provider set up to answer them.
#pragma once

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "norva-inference/testing/fake_provider.hpp"
#include "norva-inference/testing/model_requests.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-processing/src/segment_notebook.hpp"
#include "norva-processing/src/segment_reply.hpp"

namespace norva::processing::testing {

class FakeSegmentNotebook final : public SegmentNotebook {
 public:
  const std::string& notebook_id() const override { return id_; }

  SegmentDetectionPlan prepare(const SegmentDetectionPrepareRequest& request) override {
    prepared.push_back(request);
    return plan;
  }
  // Each file's chunk segments as staged segments; a failed file one whole-file "document".
  std::vector<FileSegments> finalize(const SegmentDetectionFinalizeRequest& request) override {
    finalized.push_back(request);
    std::vector<FileSegments> out;
    for (const SegmentDetectionFinalizeFile& file : request.files) {
      FileSegments result{file.file_id, file.file_name, {}, std::nullopt, std::nullopt};
      if (file.failed) {
        result.segments.push_back({.id = file.file_id + "-whole",
                                   .file_id = file.file_id,
                                   .file_name = file.file_name,
                                   .end_page = file.total_file_pages - 1,
                                   .document_type = "document"});
      }
      for (const SegmentDetectionChunkResult& chunk : file.chunks) {
        for (const RawChunkSegment& s : chunk.segments) {
          result.segments.push_back({.id = fmt::format("{}-{}", file.file_id, s.start_page),
                                     .file_id = file.file_id,
                                     .file_name = file.file_name,
                                     .start_page = s.start_page,
                                     .end_page = s.end_page,
                                     .document_type = s.document_type});
        }
      }
      out.push_back(std::move(result));
    }
    return out;
  }
  std::vector<StagedFileEntry> staged_files() override { return files; }
  std::vector<StagedSegment> staged_segments(std::string_view file_id) override {
    auto it = segments.find(std::string(file_id));
    return it == segments.end() ? std::vector<StagedSegment>{} : it->second;
  }
  std::optional<std::vector<uint8_t>> file_bytes(std::string_view file_id) override {
    auto it = bytes.find(std::string(file_id));
    if (it == bytes.end()) return std::nullopt;
    return it->second;
  }
  void apply_classification(std::string_view segment_id,
                            const SegmentClassification& classification) override {
    classified[std::string(segment_id)] = classification;
  }
  std::optional<std::string> cached_ladder_text(std::string_view file_id,
                                                uint32_t page_number) override {
    auto it = ladder.find({std::string(file_id), page_number});
    if (it == ladder.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<uint8_t>> page_render(std::string_view file_id,
                                                  uint32_t page_number) override {
    if (fail_renders) throw std::runtime_error("render store unavailable");
    auto it = renders.find({std::string(file_id), page_number});
    if (it == renders.end()) return std::nullopt;
    return it->second;
  }
  void store_ladder_text(std::string_view file_id, uint32_t page_number,
                         std::string_view text) override {
    if (fail_ladder_writes) throw std::runtime_error("disk full");
    ladder[{std::string(file_id), page_number}] = std::string(text);
  }

  // Renders "page-{n}" for pages 1 to `pages` of the file.
  void render_pages(const std::string& file_id, uint32_t pages) {
    for (uint32_t p = 1; p <= pages; ++p) {
      const std::string image = fmt::format("page-{}", p);
      renders[{file_id, p}] = std::vector<uint8_t>(image.begin(), image.end());
    }
  }

  std::string id_ = "nb-1";
  SegmentDetectionPlan plan;
  std::vector<SegmentDetectionPrepareRequest> prepared;
  std::vector<SegmentDetectionFinalizeRequest> finalized;
  std::vector<StagedFileEntry> files;
  std::map<std::string, std::vector<StagedSegment>> segments;
  std::map<std::string, std::vector<uint8_t>> bytes;
  std::map<std::string, SegmentClassification> classified;
  std::map<std::pair<std::string, uint32_t>, std::string> ladder;
  std::map<std::pair<std::string, uint32_t>, std::vector<uint8_t>> renders;
  bool fail_renders = false;
  bool fail_ladder_writes = false;
};

// Provider options that reach `server` as the anthropic default.
inline ProcessingInference inference_for(const inference::testing::FakeProviderServer& server) {
  ProcessingInference pi;
  pi.services.env = &platform::default_env();
  pi.registry.anthropic = inference::AnthropicSettings{"sk-ant-test-0123456789",
                                                       server.base_url() + "/v1", std::nullopt};
  return pi;
}

// A ladder reply: {"kind": kind, "text": text}.
inline inference::testing::FakeReply ladder_reply(std::string_view kind, std::string_view text,
                                                  std::string_view stop = "end_turn") {
  json::Value v = json::Value::object();
  v["kind"] = kind;
  v["text"] = text;
  return inference::testing::model_text_reply(json::to_string(v), stop);
}

}  // namespace norva::processing::testing
