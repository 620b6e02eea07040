// The shared value readers that record readers call, and the document entry point.
//
// Each reader pulls one value from a Reader (after whitespace) and throws json::Error with the
// reading rules' texts. The "expected" name in messages is fixed per reader: "a string",
// "a boolean", "u8", "u32", "u64", "usize", "i64", "f64", "a sequence", "a map".
// Input form is a property of the Reader: the same readers serve byte input (UTF-8 checked) and
// text input (not re-checked), so text-form twins are these readers over an Input::Text reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "norva-json/src/reader.hpp"

namespace norva::json {

// Reads one whole document: whitespace, the value (by `read`), then only whitespace.
template <class F>
auto read_document(std::string_view input, Input form, F&& read) {
  Reader reader(input, form);
  auto value = read(reader);
  reader.finish();
  return value;
}

// A free-form value read from a whole document.
Value parse(std::string_view input, Input form = Input::Bytes);

inline std::string deserialize_json_string(Reader& r) { return r.read_string(); }
inline bool deserialize_json_bool(Reader& r) { return r.read_bool(); }
inline uint8_t deserialize_json_u8(Reader& r) {
  return static_cast<uint8_t>(r.read_unsigned(UINT8_MAX, "u8"));
}
inline uint32_t deserialize_json_u32(Reader& r) {
  return static_cast<uint32_t>(r.read_unsigned(UINT32_MAX, "u32"));
}
inline uint64_t deserialize_json_u64(Reader& r) { return r.read_unsigned(UINT64_MAX, "u64"); }
// A size ("usize" in messages), 64 bits wide.
inline uint64_t deserialize_json_u64_b(Reader& r) { return r.read_unsigned(UINT64_MAX, "usize"); }
inline int64_t deserialize_json_i64(Reader& r) { return r.read_i64(); }
inline double deserialize_json_f64(Reader& r) { return r.read_f64(); }
inline Value deserialize_json_value(Reader& r) { return r.read_value(); }

// `null` gives an absent value; anything else is read by `read`.
template <class F>
auto deserialize_optional(Reader& r, F&& read) -> std::optional<std::invoke_result_t<F&, Reader&>> {
  if (r.read_null_if_present()) return std::nullopt;
  return read(r);
}

// A JSON array whose elements are read by `read`.
template <class F>
auto deserialize_vec(Reader& r, F&& read) -> std::vector<std::invoke_result_t<F&, Reader&>> {
  std::vector<std::invoke_result_t<F&, Reader&>> out;
  r.begin_array("a sequence");
  bool first = true;
  while (r.next_element(first)) out.push_back(read(r));
  r.end_array();
  return out;
}

// A JSON object whose values are read by `read`, ordered by key bytes; a repeated key keeps
// its last value.
template <class F>
auto deserialize_map(Reader& r, F&& read)
    -> std::map<std::string, std::invoke_result_t<F&, Reader&>, std::less<>> {
  std::map<std::string, std::invoke_result_t<F&, Reader&>, std::less<>> out;
  r.begin_object("a map");
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (r.next_key(first, scratch, key)) {
    std::string owned(key);
    r.read_colon();
    out.insert_or_assign(std::move(owned), read(r));
  }
  r.end_object();
  return out;
}

using StringMap = std::map<std::string, std::string, std::less<>>;

std::vector<std::string> deserialize_vec_string(Reader& r);
std::vector<uint8_t> deserialize_vec_u8(Reader& r);
std::vector<Value> deserialize_vec_json_value(Reader& r);
StringMap deserialize_string_map(Reader& r);
Value::Object deserialize_json_map_of_maps_inner(Reader& r);
std::map<std::string, Value::Object, std::less<>> deserialize_json_map_of_maps(Reader& r);

}  // namespace norva::json
