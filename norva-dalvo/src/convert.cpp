/*
 * Converts between JSON values and script values. JSON to script walks the tree recursively and
 * allocates on the thread's heap. The other direction goes through text: the interpreter encodes
 * the value and the JSON reader parses the result, so both have to accept it. Its two overloads
 * share the parsing step and differ in how they encode and which error they raise.
 */
#include "norva-dalvo/src/convert.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "norva-dalvo/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::dalvo {

namespace sl = starlark;

sl::Value json_to_value(sl::Thread& thread, const json::Value& value) {
  sl::Heap& heap = sl::heap_of(thread);
  switch (value.kind()) {
    case json::Value::Kind::Null: return sl::Value::none();
    case json::Value::Kind::Bool: return sl::Value::boolean(*value.as_bool());
    case json::Value::Kind::Number: {
      // The integer reading is tried first, so 3 becomes an int while 9223372036854775808, one
      // past the signed 64-bit maximum, falls through to a float.
      if (const std::optional<int64_t> i = value.as_i64()) return sl::new_int(heap, *i);
      if (const std::optional<double> d = value.as_f64()) return sl::new_float(*d);
      // beyond the range of a double: the nearest the text reads as (an infinity)
      const std::string text = value.number_text().value_or("0");
      return sl::new_float(std::strtod(text.c_str(), nullptr));
    }
    case json::Value::Kind::String: return sl::new_string(heap, value.as_string()->view());
    case json::Value::Kind::Array: {
      std::vector<sl::Value> items;
      items.reserve(value.as_array()->size());
      for (const json::Value& item : *value.as_array()) {
        items.push_back(json_to_value(thread, item));
      }
      return sl::new_list(heap, std::move(items));
    }
    case json::Value::Kind::Object: {
      sl::Value dict = sl::new_dict(heap);
      for (const auto& member : *value.as_object()) {
        sl::dict_set(thread, dict, sl::new_string(heap, member.first.view()),
                     json_to_value(thread, member.second));
      }
      return dict;
    }
  }
  return sl::Value::none();
}

namespace {

// The JSON value of the interpreter's JSON text, or none when it does not read back (a number
// the JSON reader refuses, a value nested deeper than it reads).
std::optional<json::Value> read_back(const std::string& text, std::string& failure) {
  // The parser's exception becomes text here, so each caller can raise its own kind of error.
  // Encoding happens in the caller's argument, outside this try, so an encoding error passes
  // through unchanged.
  try {
    return json::parse(text);
  } catch (const std::exception& e) {
    failure = "cannot read the value back as JSON: " + std::string(e.what());
    return std::nullopt;
  }
}

}  // namespace

json::Value value_to_json(sl::Thread& thread, const sl::Value& value) {
  std::string failure;
  std::optional<json::Value> out = read_back(sl::to_json(thread, value), failure);
  // The dereference below relies on this call not returning.
  if (!out) sl::fail_call(failure);
  return std::move(*out);
}

json::Value value_to_json(sl::Module& module, const sl::Value& value) {
  std::string failure;
  std::optional<json::Value> out = read_back(module.to_json(value), failure);
  if (!out) throw DalvoError(DalvoErrorKind::Run, failure);
  return std::move(*out);
}

}  // namespace norva::dalvo
