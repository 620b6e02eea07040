#include "norva-json/src/writer.hpp"

#include <charconv>
#include <cmath>

#include "norva-json/src/number.hpp"
#include "norva-json/src/text.hpp"

namespace norva::json {

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
  if (pretty_ && depth_ > 0) newline_indent();
  need_comma_ = true;
}

void Writer::null_value() {
  before_value();
  out_.append("null");
}

void Writer::bool_value(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::u64_value(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64_value(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64_value(double v) {
  if (!std::isfinite(v)) {
    null_value();
    return;
  }
  before_value();
  char buf[kF64TextMax];
  out_.append(buf, format_f64(v, buf));
}

void Writer::string_value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void Writer::number_text(std::string_view text) {
  before_value();
  out_.append(text);
}

void Writer::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_array() {
  --depth_;
  if (pretty_ && need_comma_) newline_indent();
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_object() {
  --depth_;
  if (pretty_ && need_comma_) newline_indent();
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::key(std::string_view k) {
  if (need_comma_) out_.push_back(',');
  if (pretty_) newline_indent();
  need_comma_ = true;
  append_json_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void Writer::value(const Value& v) {
  struct Visit {
    Writer& w;
    void operator()(std::monostate) const { w.null_value(); }
    void operator()(bool b) const { w.bool_value(b); }
    void operator()(uint64_t u) const { w.u64_value(u); }
    void operator()(int64_t i) const { w.i64_value(i); }
    void operator()(const Value::NumberText& n) const { w.number_text(n.text); }
    void operator()(const std::string& s) const { w.string_value(s); }
    void operator()(const Value::Array& a) const {
      w.begin_array();
      for (const Value& item : a) w.value(item);
      w.end_array();
    }
    void operator()(const Value::Object& o) const {
      w.begin_object();
      for (const auto& [k, item] : o) {
        w.key(k);
        w.value(item);
      }
      w.end_object();
    }
  };
  std::visit(Visit{*this}, v.data());
}

std::string to_string(const Value& v) {
  std::string out;
  out.reserve(128);
  Writer(out).value(v);
  return out;
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  out.reserve(128);
  Writer(out, Writer::Style::Pretty).value(v);
  return out;
}

}  // namespace norva::json
