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

namespace {

// Room the compact text of `v` needs, not counting the escapes of its strings.
size_t compact_size(const Value& v) {
  struct Visit {
    size_t operator()(std::monostate) const { return 4; }
    size_t operator()(bool b) const { return b ? 4 : 5; }
    size_t operator()(uint64_t) const { return 20; }
    size_t operator()(int64_t) const { return 20; }
    size_t operator()(const Value::NumberText& n) const { return n.text().size(); }
    size_t operator()(const std::string& s) const { return s.size() + 2; }
    size_t operator()(const Value::Array& a) const {
      size_t size = 2 + a.size();
      for (const Value& item : a) size += compact_size(item);
      return size;
    }
    size_t operator()(const Value::Object& o) const {
      size_t size = 2 + o.size();
      for (const auto& [k, item] : o) size += k.size() + 3 + compact_size(item);
      return size;
    }
  };
  return std::visit(Visit{}, v.data());
}

// Appends the compact text of `v`: no writer state to consult inside it.
void append_compact(std::string& out, const Value& v) {
  struct Visit {
    std::string& out;
    void operator()(std::monostate) const { out.append("null", 4); }
    void operator()(bool b) const { b ? out.append("true", 4) : out.append("false", 5); }
    void operator()(uint64_t u) const {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
    }
    void operator()(int64_t i) const {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
    }
    void operator()(const Value::NumberText& n) const { out.append(n.text()); }
    void operator()(const std::string& s) const { append_json_string(out, s); }
    void operator()(const Value::Array& a) const {
      out.push_back('[');
      bool first = true;
      for (const Value& item : a) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, item);
      }
      out.push_back(']');
    }
    void operator()(const Value::Object& o) const {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, item] : o) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        append_compact(out, item);
      }
      out.push_back('}');
    }
  };
  std::visit(Visit{out}, v.data());
}

}  // namespace

void Writer::value(const Value& v) {
  if (!pretty_) {
    before_value();
    out_.reserve(out_.size() + compact_size(v));
    append_compact(out_, v);
    return;
  }
  struct Visit {
    Writer& w;
    void operator()(std::monostate) const { w.null_value(); }
    void operator()(bool b) const { w.bool_value(b); }
    void operator()(uint64_t u) const { w.u64_value(u); }
    void operator()(int64_t i) const { w.i64_value(i); }
    void operator()(const Value::NumberText& n) const { w.number_text(n.text()); }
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
