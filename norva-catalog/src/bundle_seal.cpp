#include "norva-catalog/src/bundle_seal.hpp"

#include <charconv>

#include "norva-json/src/escape.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::catalog {

namespace {

constexpr std::string_view kSealKey = "sha256";

// The seal text is written in one pass into one growing buffer: pieces are appended as they
// come, with no per-member writer, sizing walk or zero-filled room.
class SealText {
 public:
  explicit SealText(std::string& out) : out_(out) {}

  // The output the shared string escaper writes into; appending makes the room it needs.
  void ensure(size_t) noexcept {}
  void put(char c) { out_.push_back(c); }
  void put(const char* p, size_t n) { out_.append(p, n); }

  void value(const json::Value& v) {
    switch (v.kind()) {
      case json::Value::Kind::Null: out_.append("null", 4); return;
      case json::Value::Kind::Bool: *v.as_bool() ? put("true", 4) : put("false", 5); return;
      case json::Value::Kind::Number: number(v); return;
      case json::Value::Kind::String:
        json::detail::write_json_string(*this, v.as_string()->view());
        return;
      case json::Value::Kind::Array: {
        out_.push_back('[');
        bool first = true;
        for (const json::Value& item : *v.as_array()) {
          if (!first) out_.push_back(',');
          first = false;
          value(item);
        }
        out_.push_back(']');
        return;
      }
      case json::Value::Kind::Object: break;
    }
    object(*v.as_object(), false);
  }

  // Members in the object's own (ascending) key order; `skip_seal` leaves out the "sha256"
  // member of the top level.
  void object(const json::Value::Object& members, bool skip_seal) {
    out_.push_back('{');
    bool first = true;
    for (const auto& [key, item] : members) {
      if (skip_seal && key == kSealKey) continue;
      if (!first) out_.push_back(',');
      first = false;
      json::detail::write_json_string(*this, key);
      out_.push_back(':');
      value(item);
    }
    out_.push_back('}');
  }

 private:
  // Whole numbers that fit 64 bits in their shortest form; every other number as its text.
  void number(const json::Value& v) {
    char buf[24];
    if (auto u = v.as_u64()) {
      out_.append(buf, std::to_chars(buf, buf + sizeof buf, *u).ptr);
    } else if (auto i = v.as_i64()) {
      out_.append(buf, std::to_chars(buf, buf + sizeof buf, *i).ptr);
    } else {
      out_.append(v.kept_number_text());
    }
  }

  std::string& out_;
};

}  // namespace

std::string bundle_seal_text(const json::Value& bundle) {
  std::string out;
  out.reserve(4096);
  SealText text(out);
  if (const json::Value::Object* members = bundle.as_object()) {
    text.object(*members, true);
  } else {
    text.value(bundle);
  }
  return out;
}

std::string bundle_sha256(const json::Value& bundle) {
  return sdk::sha256_hex(bundle_seal_text(bundle));
}

}  // namespace norva::catalog
