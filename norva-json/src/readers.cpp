#include "norva-json/src/readers.hpp"

namespace norva::json {

Value parse(std::string_view input, Input form) {
  return read_document(input, form, [](Reader& r) { return r.read_value(); });
}

std::vector<std::string> deserialize_vec_string(Reader& r) {
  return deserialize_vec(r, deserialize_json_string);
}

std::vector<uint8_t> deserialize_vec_u8(Reader& r) { return deserialize_vec(r, deserialize_json_u8); }

std::vector<Value> deserialize_vec_json_value(Reader& r) {
  return deserialize_vec(r, deserialize_json_value);
}

StringMap deserialize_string_map(Reader& r) { return deserialize_map(r, deserialize_json_string); }

Value::Object deserialize_json_map_of_maps_inner(Reader& r) {
  std::vector<Value::Object::value_type> members;
  for (auto& [key, value] : deserialize_map(r, deserialize_json_value)) {
    members.emplace_back(key, std::move(value));
  }
  return Value::Object::from_unordered(std::move(members));
}

std::map<std::string, Value::Object, std::less<>> deserialize_json_map_of_maps(Reader& r) {
  return deserialize_map(r, deserialize_json_map_of_maps_inner);
}

}  // namespace norva::json
