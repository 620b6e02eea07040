// Small builders of requests and blocks for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-inference/src/records.hpp"

namespace norva::inference::testing {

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
