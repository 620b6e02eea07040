// Writing one JSON object of a record whose members keep a fixed order: each member is written
// when it is present and left out when it is absent (never null). The object opens when the
// writer is made and closes when it goes.
//
// One thread; the writer's buffer belongs to the caller. Cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/writer.hpp"

namespace norva::loan_tools {

class OrderedMembers {
 public:
  explicit OrderedMembers(json::Writer& out) : out_(out) { out_.begin_object(); }
  ~OrderedMembers() { out_.end_object(); }
  OrderedMembers(const OrderedMembers&) = delete;
  OrderedMembers& operator=(const OrderedMembers&) = delete;

  OrderedMembers& text(std::string_view key, const std::optional<std::string>& v) {
    if (v) {
      out_.key(key);
      out_.string_value(*v);
    }
    return *this;
  }
  OrderedMembers& number(std::string_view key, const std::optional<double>& v) {
    if (v) {
      out_.key(key);
      out_.f64_value(*v);
    }
    return *this;
  }
  OrderedMembers& whole(std::string_view key, const std::optional<int64_t>& v) {
    if (v) {
      out_.key(key);
      out_.i64_value(*v);
    }
    return *this;
  }
  OrderedMembers& flag(std::string_view key, const std::optional<bool>& v) {
    if (v) {
      out_.key(key);
      out_.bool_value(*v);
    }
    return *this;
  }
  // A nested record, written by `write(writer, value)`.
  template <class T, class F>
  OrderedMembers& nested(std::string_view key, const std::optional<T>& v, F write) {
    if (v) {
      out_.key(key);
      write(out_, *v);
    }
    return *this;
  }

 private:
  json::Writer& out_;
};

}  // namespace norva::loan_tools
