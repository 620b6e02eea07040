#include "norva-json/src/value.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <algorithm>
#include <cstring>

#include "norva-json/src/number.hpp"

namespace norva::json {

Value::Value(double v) {
  if (!std::isfinite(v)) return;
  char buf[kF64TextMax];
  data_.emplace<NumberText>(std::string_view(buf, format_f64(v, buf)));
}

// ---- number texts ----------------------------------------------------------------------------

Value::NumberText::NumberText(std::string_view text) {
  if (text.size() <= kInline) {
    std::memcpy(inline_, text.data(), text.size());
    size_ = static_cast<uint8_t>(text.size());
    return;
  }
  heap_.data = new char[text.size()];
  heap_.size = text.size();
  std::memcpy(heap_.data, text.data(), text.size());
  size_ = kOnHeap;
}

Value::NumberText& Value::NumberText::operator=(const NumberText& other) {
  if (this != &other) *this = NumberText(other.text());
  return *this;
}

Value::NumberText& Value::NumberText::operator=(NumberText&& other) noexcept {
  if (this != &other) {
    if (size_ == kOnHeap) delete[] heap_.data;
    std::memcpy(static_cast<void*>(this), &other, sizeof(NumberText));
    other.size_ = 0;
  }
  return *this;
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
  if (auto* n = std::get_if<NumberText>(&data_)) {
    const double f = parse_f64(n->text());
    if (std::isinf(f)) return std::nullopt;
    return f;
  }
  return std::nullopt;
}

std::optional<std::string> Value::number_text() const {
  if (auto* u = std::get_if<uint64_t>(&data_)) return std::to_string(*u);
  if (auto* i = std::get_if<int64_t>(&data_)) return std::to_string(*i);
  if (auto* n = std::get_if<NumberText>(&data_)) return std::string(n->text());
  return std::nullopt;
}

// ---- objects ---------------------------------------------------------------------------------

namespace {
bool key_less(const ValueObject::value_type& a, std::string_view b) noexcept { return a.first < b; }
}  // namespace

ValueObject::iterator ValueObject::find(std::string_view key) noexcept {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, key_less);
  return it != items_.end() && it->first == key ? it : items_.end();
}

ValueObject::const_iterator ValueObject::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, key_less);
  return it != items_.end() && it->first == key ? it : items_.end();
}

size_t ValueObject::size() const noexcept { return items_.size(); }
bool ValueObject::empty() const noexcept { return items_.empty(); }

bool ValueObject::contains(std::string_view key) const noexcept { return find(key) != end(); }

Value& ValueObject::operator[](std::string_view key) {
  return emplace(std::string(key), Value()).first->second;
}

std::pair<ValueObject::iterator, bool> ValueObject::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, key_less);
  if (it != items_.end() && it->first == key) {
    it->second = std::move(value);
    return {it, false};
  }
  return {items_.emplace(it, std::move(key), std::move(value)), true};
}

std::pair<ValueObject::iterator, bool> ValueObject::emplace(std::string key, Value value) {
  auto it = std::lower_bound(items_.begin(), items_.end(), key, key_less);
  if (it != items_.end() && it->first == key) return {it, false};
  return {items_.emplace(it, std::move(key), std::move(value)), true};
}

size_t ValueObject::erase(std::string_view key) {
  auto it = find(key);
  if (it == items_.end()) return 0;
  items_.erase(it);
  return 1;
}

ValueObject::ValueObject(std::vector<value_type> sorted_unique) noexcept : items_(std::move(sorted_unique)) {}

ValueObject ValueObject::from_unordered(std::vector<value_type> members) {
  auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  if (!std::is_sorted(members.begin(), members.end(), by_key)) {
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  // Equal keys now stand together in input order: keep the last of each run.
  size_t out = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
  ValueObject o;
  o.items_ = std::move(members);
  return o;
}

bool ValueObject::operator==(const ValueObject& other) const { return items_ == other.items_; }

// ---- values --------------------------------------------------------------------------------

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
