/*
 * Puts ordinary functions in front of the read<T> templates, one per concrete type. Except for
 * parse, which starts from the text, they pull one value from a Reader the caller holds, so calls
 * must follow the order of the input. Maps of free-form values are gathered in a std::map first,
 * then converted to Value::Object.
 */
#include "norva-json/src/readers.hpp"

#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"

namespace norva::json {

Value parse(std::string_view input, Input form) {
  return read_document(input, form, [](Reader& r) { return r.read_value(); });
}

std::string deserialize_json_string(Reader& r) { return read<std::string>(r); }
bool deserialize_json_bool(Reader& r) { return read<bool>(r); }
uint8_t deserialize_json_u8(Reader& r) { return read<uint8_t>(r); }
uint32_t deserialize_json_u32(Reader& r) { return read<uint32_t>(r); }
uint64_t deserialize_json_u64(Reader& r) { return read<uint64_t>(r); }
int64_t deserialize_json_i64(Reader& r) { return read<int64_t>(r); }
double deserialize_json_f64(Reader& r) { return read<double>(r); }
Value deserialize_json_value(Reader& r) { return read<Value>(r); }
std::vector<std::string> deserialize_vec_string(Reader& r) {
  return read<std::vector<std::string>>(r);
}
std::vector<uint8_t> deserialize_vec_u8(Reader& r) { return read<std::vector<uint8_t>>(r); }
std::vector<Value> deserialize_vec_json_value(Reader& r) { return read<std::vector<Value>>(r); }
StringMap deserialize_string_map(Reader& r) { return read<StringMap>(r); }

// Goes through kind_usize() rather than read<uint64_t>, although the result has the same C++ type.
uint64_t deserialize_json_u64_b(Reader& r) {
  uint64_t size = 0;
  kind_usize().read(r, &size);
  return size;
}

namespace {

using ValueMap = std::map<std::string, Value, std::less<>>;

Value::Object to_object(ValueMap&& map) {
  // Map keys are const, so the move iterators move each Value but still copy its key.
  std::vector<std::pair<std::string, Value>> members(std::make_move_iterator(map.begin()),
                                                     std::make_move_iterator(map.end()));
  return Value::Object::from_unordered(std::move(members));
}

}  // namespace

Value::Object deserialize_json_map_of_maps_inner(Reader& r) { return to_object(read<ValueMap>(r)); }

std::map<std::string, Value::Object, std::less<>> deserialize_json_map_of_maps(Reader& r) {
  std::map<std::string, Value::Object, std::less<>> out;
  for (auto& [key, inner] : read<std::map<std::string, ValueMap, std::less<>>>(r)) {
    // Keys are already unique here, so emplace drops nothing; `inner` is left moved-from in the
    // temporary map, which lives until the loop ends.
    out.emplace(key, to_object(std::move(inner)));
  }
  return out;
}

}  // namespace norva::json
