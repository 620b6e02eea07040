// Reading the model requests that reach the fake provider, and answering them by what they ask:
// a segmentation chunk, a whole-file classification, a page-ladder read or an OCR window. Test
// code only.
//
// The kind of a request is read from its JSON schema (Anthropic's output_config.format.schema or
// an OpenAI-compatible response_format.json_schema.schema): properties "kind" and "text" make a
// ladder read, "document_type" a classification, "segments" or "pages" a chunk; a request
// without a schema that carries a document is an OCR call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/value.hpp"

namespace norva::inference::testing {

enum class ModelRequestKind { Chunk, Classification, Ladder, Ocr, Other };

// One attached image or document, decoded.
struct ModelAttachment {
  std::string media_type;
  std::string bytes;
};

struct ModelRequest {
  ModelRequestKind kind = ModelRequestKind::Other;
  json::Value body;
  std::string model;
  int64_t max_tokens = 0;
  // The text blocks of the messages joined with "\n" (a text message counts as one block).
  std::string text;
  std::vector<ModelAttachment> attachments;  // in message order
};

// Throws json::Error for a body that is not JSON.
ModelRequest read_model_request(const RecordedRequest& request);

// An Anthropic messages reply of one text block.
FakeReply model_text_reply(std::string_view text, std::string_view stop_reason = "end_turn",
                           std::string_view model = "fake-model");

// Answers each request with the function of its kind; a kind without one, or a body that is not
// JSON, gets HTTP 500 "no reply for this request". Each reply waits `delay` first. The functions
// run on the server's threads, several at once.
struct PickingResponder {
  std::function<FakeReply(const ModelRequest&)> chunk;
  std::function<FakeReply(const ModelRequest&)> classification;
  std::function<FakeReply(const ModelRequest&)> ladder;
  std::function<FakeReply(const ModelRequest&)> ocr;
  std::chrono::milliseconds delay{0};
};
FakeResponder picking_responder(PickingResponder picker);

}  // namespace norva::inference::testing
