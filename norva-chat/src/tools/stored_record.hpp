// Stored records: the JSON artifacts in which tools keep a typed record ("memberclose-order",
// "payment-quote", "loan-mod-request", ...): one JSON object with the record's keys and "v": 1,
// at most 2,621,440 bytes; longer content is not parsed at all.
//
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "norva-json/src/error.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

inline constexpr size_t kStoredRecordMaxBytes = 2621440;

// The object of a stored record: content within the size limit that is one JSON object (of
// repeated keys the last kept) whose "v" is the whole number 1; none otherwise.
std::optional<json::Value> read_stored_record_object(std::string_view content,
                                                     json::Input form = json::Input::Bytes);

// The stored record read as a T by its table (unknown keys, "v" among them, skipped); none for
// content that is no stored record or no T.
template <class T>
std::optional<T> read_stored_record(std::string_view content) {
  std::optional<json::Value> object = read_stored_record_object(content);
  if (!object) return std::nullopt;
  try {
    return json::read_from_value<T>(*object);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace norva::chat
