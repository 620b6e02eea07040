// The shared value readers under the names the reading rules give them, and the document entry
// point.
//
// Each shared reader is the kind of its type (record.hpp): a record field, a list element and a
// map value of that type read exactly as the reader of that name does; optionals, lists and
// maps of any other kind read through json::read<T> (record.hpp). Each throws json::Error with
// the reading rules' texts. The "expected" name in messages is fixed per reader: "a string",
// "a boolean", "u8", "u32", "u64", "usize", "i64", "f64", "a sequence", "a map".
// Input form is a property of the Reader: the same readers serve byte input (UTF-8 checked) and
// text input (not re-checked), so text-form twins are these readers over an Input::Text reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

using StringMap = std::map<std::string, std::string, std::less<>>;

std::string deserialize_json_string(Reader& r);
bool deserialize_json_bool(Reader& r);
uint8_t deserialize_json_u8(Reader& r);
uint32_t deserialize_json_u32(Reader& r);
uint64_t deserialize_json_u64(Reader& r);
// A size ("usize" in messages), 64 bits wide.
uint64_t deserialize_json_u64_b(Reader& r);
int64_t deserialize_json_i64(Reader& r);
double deserialize_json_f64(Reader& r);
Value deserialize_json_value(Reader& r);
std::vector<std::string> deserialize_vec_string(Reader& r);
std::vector<uint8_t> deserialize_vec_u8(Reader& r);
std::vector<Value> deserialize_vec_json_value(Reader& r);
StringMap deserialize_string_map(Reader& r);
ValueObject deserialize_json_map_of_maps_inner(Reader& r);
std::map<std::string, ValueObject, std::less<>> deserialize_json_map_of_maps(Reader& r);

}  // namespace norva::json
