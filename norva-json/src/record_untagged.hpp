// Untagged choices: a value that may take one of several forms, none of which names itself, is
// read whole once and each form is tried on it in turn. In a header of its own because it holds
// the free-form value (value.hpp), which the rest of the record engine only names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norva-json/src/error.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::json {

// Reads the whole value ahead and tries each alternative on it in order; the first that reads
// wins; each is called with a reader over the value's text and the value itself. When none
// does, fails with "data did not match any variant of untagged enum {name}" (why each
// alternative failed is not reported).
template <class T, class... Alternatives>
T read_untagged(Reader& r, std::string_view name, Alternatives&&... alternatives) {
  const Value held = r.read_value();
  const std::string text = to_string(held);
  std::optional<T> out;
  auto attempt = [&](auto& alternative) {
    if (out) return;
    try {
      Reader inner = detail::value_reader(text);
      out.emplace(alternative(inner, held));
    } catch (const Error&) {
    }
  };
  (attempt(alternatives), ...);
  if (!out) detail::fail_untagged(name);
  return std::move(*out);
}

}  // namespace norva::json
