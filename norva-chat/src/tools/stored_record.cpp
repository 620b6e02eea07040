/*
 * Turns stored text into a JSON value, giving none for text over the size limit, unparsable text
 * or a wrong version.
 */
#include "norva-chat/src/tools/stored_record.hpp"

#include "norva-json/src/readers.hpp"

namespace norva::chat {

std::optional<json::Value> read_stored_record_object(std::string_view content, json::Input form) {
  if (content.size() > kStoredRecordMaxBytes) return std::nullopt;
  json::Value value;
  try {
    value = json::parse(content, form);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  const json::Value* version = value.find("v");
  // A record without "v" is refused like one with 2.
  if (!version || version->as_u64() != std::optional<uint64_t>(1)) return std::nullopt;
  return value;
}

}  // namespace norva::chat
