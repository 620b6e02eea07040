// Small builders of requests and blocks for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-inference/src/records.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference::testing {

// A JSON text read as a value, and a value's compact text.
inline json::Value parse(std::string_view text) { return json::parse(text, json::Input::Text); }
inline std::string str(const json::Value& v) { return json::to_string(v); }

inline DocumentBlock document_block(std::string media_type,
                                    std::optional<std::string> title = std::nullopt,
                                    std::string data = "QUJD") {
  return DocumentBlock{
      InferenceDocumentSource{Base64Tag::Base64, std::move(media_type), std::move(data)},
      std::move(title)};
}

inline InferenceMessage user_message(std::vector<InferenceContentBlock> blocks) {
  return InferenceMessage{InferenceRole::User, std::move(blocks)};
}
inline InferenceMessage user_text(std::string text) {
  return InferenceMessage{InferenceRole::User, std::move(text)};
}
inline InferenceMessage assistant_message(std::vector<InferenceContentBlock> blocks) {
  return InferenceMessage{InferenceRole::Assistant, std::move(blocks)};
}

// A request of one user text.
inline CompleteRequest text_request(std::string model = "m", std::string text = "hello") {
  CompleteRequest r;
  r.model = std::move(model);
  r.max_tokens = 1024;
  r.messages.push_back(user_text(std::move(text)));
  return r;
}

}  // namespace norva::inference::testing
