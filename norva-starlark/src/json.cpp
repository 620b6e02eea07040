// The json module: encode, decode and indent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "norva-starlark/src/runtime.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::starlark {

namespace {

void encode_string(std::string& out, std::string_view s) {
  append_quoted(out, s, QuoteStyle::Json);
}

// The lists and dicts being written, outermost first: one met again contains itself, which has
// no JSON form.
using EncodePath = std::vector<const Object*>;

// Keeps one container on the path for the length of a scope; the destructor takes it off again on
// a return and on a throw alike. Finished containers are no longer on it, so [x, x] encodes x
// twice, while a list appended to itself is refused.
struct PathEntry {
  EncodePath& path;
  PathEntry(EncodePath& p, const Value& v) : path(p) {
    for (const Object* o : path) {
      if (o == v.obj()) {
        throw_error("cannot encode " + std::string(type_name(v)) + " that contains itself as JSON");
      }
    }
    path.push_back(v.obj());
  }
  ~PathEntry() { path.pop_back(); }
};

// Appends the JSON form of v to out and calls itself for elements, with path carrying the open
// containers. Text written before a throw stays in out, so the caller has to drop it.
void encode(Thread& th, std::string& out, const Value& v, EncodePath& path) {
  Thread::NestGuard guard(th);
  switch (v.tag()) {
    case Value::Tag::None: out += "null"; return;
    case Value::Tag::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Value::Tag::Int: out += std::to_string(v.as_small_int()); return;
    case Value::Tag::Float: {
      const double d = v.as_float();
      // JSON has no spelling for infinity or NaN, so these stop the encoding instead of producing
      // text that a decoder would refuse.
      if (!std::isfinite(d)) throw_error("cannot encode non-finite float " + format_float(d));
      out += format_float(d);
      return;
    }
    default: break;
  }
  if (v.is_object()) {
    switch (v.obj()->obj_type()) {
      case ObjType::BigInt:
        th.work_steps(int_text_steps(v));
        out += int_to_string(v);
        return;
      case ObjType::String:
        // Room is checked on top of what out already holds, because out is a plain string that the
        // heap has not been charged for.
        th.heap.require(out.size() + v.str().size());
        th.work_escaped(v.str().size());
        encode_string(out, v.str());
        return;
      case ObjType::List:
      case ObjType::Tuple:
      case ObjType::Range: {
        PathEntry entry(path, v);
        const std::vector<Value> items = iterate_all(th, v);
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
          th.work_item();
          if (i > 0) out += ',';
          try {
            encode(th, out, items[i], path);
          } catch (EvalError& e) {
            // Every level puts its place in front on the way out, so the message reads from the
            // outermost container inwards: {"a": [1, len]} gives: in dict key "a": at list index
            // 1: cannot encode builtin_function_or_method as JSON. The bare throw passes on the
            // same object, with its kind unchanged.
            e.message = "at " + std::string(type_name(v)) + " index " + std::to_string(i) + ": " +
                        e.message;
            throw;
          }
        }
        out += ']';
        return;
      }
      case ObjType::Dict: {
        PathEntry entry(path, v);
        // These are views and pointers into the dict's own entries, so the dict must not change
        // until the closing brace is written.
        std::vector<std::pair<std::string_view, const Value*>> entries;
        for (auto& e : v.as<DictObj>()->entries) {
          if (!e.live) continue;
          if (!e.key.is_string())
            throw_error("dict has " + std::string(type_name(e.key)) + " key, want string");
          entries.emplace_back(e.key.str(), &e.value);
        }
        // the keys sorted (n log n comparisons), then each written escaped
        uint64_t depth = 1, key_bytes = 0;
        while ((uint64_t(1) << depth) < entries.size()) ++depth;
        for (auto& [key, value] : entries) key_bytes += key.size();
        // Here depth is the smallest number, at least 1, with 2^depth no less than the number of
        // entries. Five entries give depth 3 and a charge of 5 * (3 + 2) = 25 items.
        th.work_items(entries.size() * (depth + 2));
        th.work_escaped(key_bytes);
        th.heap.require(out.size() + key_bytes);
        // Sorting makes the output independent of insertion order: {"b": 1, "a": 2} is written as
        // {"a":2,"b":1}. Keys are compared by bytes, so "B" comes before "a".
        std::sort(entries.begin(), entries.end(),
                  [](auto& a, auto& b) { return a.first < b.first; });
        out += '{';
        for (size_t i = 0; i < entries.size(); ++i) {
          if (i > 0) out += ',';
          encode_string(out, entries[i].first);
          out += ':';
          try {
            encode(th, out, *entries[i].second, path);
          } catch (EvalError& e) {
            e.message = "in dict key " + quote(entries[i].first) + ": " + e.message;
            throw;
          }
        }
        out += '}';
        return;
      }
      default: break;
    }
  }
  throw_error("cannot encode " + std::string(type_name(v)) + " as JSON");
}

// A recursive-descent parser with i_ as its shared cursor. value, literal, number and string start
// with i_ on the first byte of their token and leave it just past the last one; their callers skip
// the white space around them. The view is not a copy, so the text must outlive the decoder.
class Decoder {
 public:
  Decoder(Thread& th, std::string_view s) : th_(th), s_(s) {}

  Value run() {
    th_.work_escaped(s_.size());
    skip_space();
    Value v = value();
    skip_space();
    // One document holds one value: the text 1 2 stops here at offset 2 with the character '2'.
    if (i_ < s_.size()) fail("unexpected character " + quote_char(s_[i_]) + " after value");
    return v;
  }

 private:
  // Reports the cursor's position, so a caller that wants another byte blamed moves i_ first, as
  // number does.
  [[noreturn]] void fail(const std::string& msg) {
    throw_error("json.decode: at offset " + std::to_string(i_) + ", " + msg);
  }
  static std::string quote_char(char c) {
    if (c == '\'') return "'\\''";
    return std::string("'") + c + "'";
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // Looks without advancing and turns the end of the text into an error, which spares the callers
  // a bounds check.
  char peek() {
    if (i_ >= s_.size()) fail("unexpected end of file");
    return s_[i_];
  }

  Value value() {
    Thread::NestGuard guard(th_);
    const char c = peek();
    switch (c) {
      case 'n': return literal("null", Value());
      case 't': return literal("true", Value::boolean(true));
      case 'f': return literal("false", Value::boolean(false));
      case '"': return new_string_value(th_.heap, string());
      case '[': {
        ++i_;
        std::vector<Value> items;
        skip_space();
        if (peek() == ']') {
          ++i_;
          return new_list_value(th_.heap, std::move(items));
        }
        for (;;) {
          skip_space();
          // A comma commits the loop to another value, so a trailing comma is an error: in [1,]
          // value meets the bracket at offset 3 and refuses it.
          items.push_back(value());
          skip_space();
          const char d = peek();
          if (d == ',') {
            ++i_;
            continue;
          }
          if (d == ']') {
            ++i_;
            return new_list_value(th_.heap, std::move(items));
          }
          fail("got " + quote_char(d) + ", want ',' or ']'");
        }
      }
      case '{': {
        ++i_;
        auto* d = new DictObj(th_.heap);
        // The Value takes hold of the new dict at once, so that a failure further down releases
        // it.
        Value out = Value::object(d);
        skip_space();
        if (peek() == '}') {
          ++i_;
          return out;
        }
        for (;;) {
          skip_space();
          if (peek() != '"') fail("unexpected character " + quote_char(peek()));
          Value key = new_string_value(th_.heap, string());
          skip_space();
          if (peek() != ':') fail("after object key, got " + quote_char(peek()) + ", want ':'");
          ++i_;
          skip_space();
          Value v = value();
          // A repeated key overwrites the value and keeps its first place: {"a":1,"b":2,"a":3}
          // decodes to a = 3, then b = 2.
          d->set(th_, key, std::move(v));
          skip_space();
          const char e = peek();
          if (e == ',') {
            ++i_;
            continue;
          }
          if (e == '}') {
            ++i_;
            return out;
          }
          fail("in object, got " + quote_char(e) + ", want ',' or '}'");
        }
      }
      default:
        // A number starts with a minus sign or a digit, so +1 and .5 are refused by the line
        // below.
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("unexpected character " + quote_char(c));
    }
  }

  Value literal(std::string_view word, Value v) {
    // substr stops at the end of the text, so a cut-off word such as nul compares unequal and its
    // first letter is reported. In nullx the word matches, and the x is left for the caller to
    // refuse.
    if (s_.substr(i_, word.size()) != word) fail("unexpected character " + quote_char(s_[i_]));
    i_ += word.size();
    return v;
  }

  Value number() {
    const size_t start = i_;
    // Takes in letters too, wider than a number can be, so that the checks below see what follows
    // the number and can choose the message.
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                              s_[i_] == '-' || s_[i_] == '+'))
      ++i_;
    const std::string_view t = s_.substr(start, i_ - start);
    // JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    size_t k = 0;
    auto digit = [&](size_t j) { return j < t.size() && t[j] >= '0' && t[j] <= '9'; };
    bool ok = true, is_float = false;
    if (k < t.size() && t[k] == '-') ++k;
    if (!digit(k))
      ok = false;
    else if (t[k] == '0')
      ++k;
    else
      while (digit(k)) ++k;
    if (ok && k < t.size() && t[k] == '.') {
      is_float = true;
      ++k;
      if (!digit(k)) ok = false;
      while (digit(k)) ++k;
    }
    if (ok && k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
      is_float = true;
      ++k;
      if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
      if (!digit(k)) ok = false;
      while (digit(k)) ++k;
    }
    if (ok && k < t.size()) {
      // trailing letters after a valid number: report the character
      if (!std::isdigit(static_cast<unsigned char>(t[k])) && t[k] != '.' && t[k] != '-' &&
          t[k] != '+' && t[k] != 'e' && t[k] != 'E') {
        // For 12abc the grammar stops at k = 2, and the cursor moves there so that the offset
        // points at the a. A leftover that could belong to a number, as in 01 or 1.2.3, is
        // reported as an invalid number from its start instead.
        i_ = start + k;
        fail("unexpected character " + quote_char(t[k]) + " after value");
      }
      ok = false;
    }
    if (!ok) {
      // show the longest run of number characters
      size_t e = 0;
      while (e < t.size() && (std::isdigit(static_cast<unsigned char>(t[e])) || t[e] == '.' ||
                              t[e] == '-' || t[e] == '+' || t[e] == 'e' || t[e] == 'E'))
        ++e;
      i_ = start;
      fail("invalid number: " + std::string(t.substr(0, e)));
    }
    if (!is_float) {
      th_.work_steps(int_parse_steps(t.size()));
      auto v = int_parse(th_.heap, t, 10);
      if (v) return *v;
    }
    // strtod needs a terminated string and t is a view into the middle of the text, hence the
    // copy.
    return Value::real(std::strtod(std::string(t).c_str(), nullptr));
  }

  std::string string() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unclosed string literal");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      // The cast matters: bytes of 0x80 and up would be negative as a signed char and be taken for
      // control characters. They are copied through as they stand.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string literal");
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) fail("unclosed string literal");
      const char e = s_[i_ + 1];
      // Passes the backslash and the letter together, so hex4 starts on the first digit and escape
      // errors give the offset after the letter.
      i_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            const size_t save = i_;
            i_ += 2;
            const uint32_t lo = hex4();
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            // A half without its partner is no character and has no valid UTF-8 form, so the
            // replacement character stands in for it.
            cp = 0xFFFD;
          }
          append_utf8(out, cp);
          break;
        }
        default: {
          // Built in place: GCC 12 misreads the bounds of a temporary joined with operator+.
          std::string message = "invalid character '";
          message += e;
          message += "' in string escape code";
          fail(message);
        }
      }
    }
  }

  uint32_t hex4() {
    if (i_ + 4 > s_.size()) fail("incomplete \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + size_t(k)];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) fail("invalid \\u escape");
      v = v * 16 + uint32_t(d);
    }
    i_ += 4;
    return v;
  }

  Thread& th_;
  std::string_view s_;
  size_t i_ = 0;
};

// Re-indents valid JSON text, keeping numbers and strings as written.
std::string indent_text(std::string_view s, std::string_view prefix, std::string_view indent) {
  // Does no checking of its own: j_indent has decoded the text before, so brackets balance,
  // strings are closed and depth does not fall below zero.
  std::string out;
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (int k = 0; k < depth; ++k) out += indent;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      const size_t start = i;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // Steps over the escaped byte, so that \" does not end the string.
        if (s[i] == '\\') ++i;
      }
      out.append(s.substr(start, i - start + 1));
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '{' || c == '[') {
      // an empty object or array stays on one line
      size_t j = i + 1;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
      if (j < s.size() && (s[j] == '}' || s[j] == ']')) {
        out += c;
        out += s[j];
        i = j;
        continue;
      }
      out += c;
      ++depth;
      newline();
    } else if (c == '}' || c == ']') {
      // The depth drops before the line break, so the closing bracket lines up with the line that
      // opened it.
      --depth;
      newline();
      out += c;
    } else if (c == ',') {
      out += c;
      newline();
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
  return out;
}

Value j_encode(Thread& th, const Value&, const CallArgs& a) {
  if (a.positional.size() != 1 || !a.named.empty())
    throw_error("json.encode: got " + std::to_string(a.positional.size()) + " arguments, want 1");
  try {
    // to_json throws the public Error type, while builtins report EvalError, so the handler turns
    // it back and adds the json.encode prefix to evaluation errors.
    return new_string_value(th.heap, to_json(th, a.positional[0]));
  } catch (Error& e) {
    // a limit that ran out stays what it is
    if (e.kind() != ErrorKind::Eval) throw_error(e.kind(), e.message());
    throw_error("json.encode: " + e.message());
  }
}

Value j_decode(Thread& th, const Value&, const CallArgs& a) {
  if (a.positional.size() != 1 || !a.named.empty())
    throw_error("json.decode: got " + std::to_string(a.positional.size()) + " arguments, want 1");
  if (!a.positional[0].is_string())
    throw_error("json.decode: got " + std::string(type_name(a.positional[0])) + ", want string");
  Decoder d(th, a.positional[0].str());
  return d.run();
}

Value j_indent(Thread& th, const Value&, const CallArgs& a) {
  if (a.positional.size() != 1)
    throw_error("json.indent: got " + std::to_string(a.positional.size()) + " arguments, want 1");
  if (!a.positional[0].is_string())
    throw_error("json.indent: got " + std::string(type_name(a.positional[0])) + ", want string");
  std::string prefix, indent = "\t";
  for (auto& na : a.named) {
    if (!na.value.is_string())
      throw_error("json.indent: for parameter " + std::string(na.name) + ": got " +
                  std::string(type_name(na.value)) + ", want string");
    if (na.name == "prefix")
      prefix = std::string(na.value.str());
    else if (na.name == "indent")
      indent = std::string(na.value.str());
    else
      throw_error("json.indent: unexpected keyword argument \"" + std::string(na.name) + "\"");
  }
  const std::string_view text = a.positional[0].str();
  try {
    Decoder d(th, text);
    // Run for its errors alone; the decoded value is dropped, and indent_text then works on the
    // original text.
    d.run();
  } catch (EvalError& e) {
    if (e.kind != ErrorKind::Eval) throw;  // a limit, not the text
    throw_error("json.indent: invalid character or structure: " + e.message);
  }
  return new_string_value(th.heap, indent_text(text, prefix, indent));
}

}  // namespace

std::string to_json(Thread& thread, const Value& v) {
  std::string out;
  EncodePath path;
  try {
    encode(thread, out, v, path);
  } catch (const EvalError& e) {
    // Callers outside the interpreter get the public error type, with the module's name attached.
    throw to_public(e, thread.module.name);
  }
  return out;
}

Value from_json(Thread& thread, std::string_view text) {
  try {
    Decoder d(thread, text);
    return d.run();
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

Value json_module(Heap& heap) {
  std::vector<std::pair<std::string, Value>> members;
  auto add = [&](const char* name, BuiltinFn fn) {
    members.emplace_back(name, Value::object(new BuiltinObj(heap, name, fn)));
  };
  add("decode", j_decode);
  add("encode", j_encode);
  add("indent", j_indent);
  return new_module_value(heap, "json", std::move(members));
}

}  // namespace norva::starlark
