#include "norva-json/src/value.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "norva-json/src/number.hpp"

namespace norva::json {

Value::Value(double v) {
  if (std::isfinite(v)) data_ = NumberText{format_f64(v)};
}

Value::Kind Value::kind() const noexcept {
  switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3:
    case 4: return Kind::Number;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
  }
}

std::optional<bool> Value::as_bool() const noexcept {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const noexcept {
  if (auto* u = std::get_if<uint64_t>(&data_)) return *u;
  if (auto* i = std::get_if<int64_t>(&data_); i && *i >= 0) return static_cast<uint64_t>(*i);
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const noexcept {
  if (auto* i = std::get_if<int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<uint64_t>(&data_); u && *u <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
  if (auto* u = std::get_if<uint64_t>(&data_)) return static_cast<double>(*u);
  if (auto* i = std::get_if<int64_t>(&data_)) return static_cast<double>(*i);
  if (auto* n = std::get_if<NumberText>(&data_)) return parse_f64(n->text);
  return std::nullopt;
}

std::optional<std::string> Value::number_text() const {
  if (auto* u = std::get_if<uint64_t>(&data_)) return std::to_string(*u);
  if (auto* i = std::get_if<int64_t>(&data_)) return std::to_string(*i);
  if (auto* n = std::get_if<NumberText>(&data_)) return n->text;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const noexcept {
  auto* obj = as_object();
  if (!obj) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  auto* obj = as_object();
  if (!obj) throw std::logic_error("json value is not an object");
  auto it = obj->find(key);
  if (it == obj->end()) it = obj->emplace(std::string(key), Value()).first;
  return it->second;
}

bool Value::operator==(const Value& other) const {
  // An integer is the same number whichever 64-bit form holds it.
  if (kind() == Kind::Number && other.kind() == Kind::Number) {
    return number_text() == other.number_text();
  }
  return data_ == other.data_;
}

}  // namespace norva::json
