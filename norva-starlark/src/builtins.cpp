// The universe (built-in functions), the methods of strings, lists and dicts, string
// formatting, and the binding of host functions' arguments.
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unordered_map>

#include "norva-error/src/error.hpp"
#include "norva-starlark/src/runtime.hpp"
#include "norva-starlark/src/search.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::starlark {

namespace {

// ---------------------------------------------------------------- argument helpers

std::string fn_prefix(std::string_view fn) { return std::string(fn) + ": "; }

// Keyword arguments are refused here for functions that take none, because the code behind them
// reads a.positional and would otherwise ignore the names silently.
void no_named(std::string_view fn, const CallArgs& a) {
  if (!a.named.empty()) throw_error(fn_prefix(fn) + "unexpected keyword arguments");
}

// Positional-only arguments: between min and max of them.
void positional(std::string_view fn, const CallArgs& a, size_t min, size_t max) {
  // Names are checked before the count, so a call with both mistakes reports the keyword. Once
  // this helper returns, the caller may index a.positional up to min - 1 without a further check.
  no_named(fn, a);
  const size_t n = a.positional.size();
  if (n < min || n > max) {
    // The wording follows the bounds: abs with two arguments says "got 2 arguments, want 1", while
    // range with none says "got 0 arguments, want at least 1".
    if (min == max) {
      throw_error(fn_prefix(fn) + "got " + std::to_string(n) + " arguments, want " +
                  std::to_string(min));
    }
    if (n < min)
      throw_error(fn_prefix(fn) + "got " + std::to_string(n) + " arguments, want at least " +
                  std::to_string(min));
    throw_error(fn_prefix(fn) + "got " + std::to_string(n) + " arguments, want at most " +
                std::to_string(max));
  }
}

// One parameter for unpack: the name accepted as a keyword, the caller's variable that receives
// the value, and whether it may be left out. The out pointer must stay valid for the whole call to
// unpack.
struct P {
  const char* name;
  Value* out;
  bool optional;
};

// Parameters that may be given by position or by name; slots left out stay unbound.
void unpack(std::string_view fn, const CallArgs& a, std::initializer_list<P> params) {
  const size_t n = a.positional.size();
  // Surplus positional arguments are refused before any slot is written, so the loop below never
  // drops one.
  if (n > params.size()) {
    throw_error(fn_prefix(fn) + "got " + std::to_string(n) + " arguments, want at most " +
                std::to_string(params.size()));
  }
  size_t i = 0;
  // The slots are overwritten whatever they held before: the first n get the positional values and
  // the rest become unbound, which is how the later passes tell a missing argument from one passed
  // as None.
  for (auto& p : params) {
    *p.out = i < n ? a.positional[i] : Value::unbound();
    ++i;
  }
  for (auto& na : a.named) {
    bool found = false;
    for (auto& p : params) {
      if (na.name == p.name) {
        // A slot that is already bound was filled by position or by an earlier keyword of the same
        // name. enumerate("ab", x="c") fails here, because "ab" already took x.
        if (!p.out->is_unbound())
          throw_error(fn_prefix(fn) + "got multiple values for parameter \"" +
                      std::string(na.name) + "\"");
        *p.out = na.value;
        found = true;
        break;
      }
    }
    if (!found)
      throw_error(fn_prefix(fn) + "unexpected keyword argument \"" + std::string(na.name) + "\"");
  }
  // Required parameters are checked last, when positions and names have both had their chance to
  // fill the slot.
  for (auto& p : params) {
    if (p.out->is_unbound() && !p.optional)
      throw_error(fn_prefix(fn) + "missing argument for " + p.name);
  }
}

// Builds the common type error, for example "abs: got string, want int or float"; with `what` set,
// "for name: " goes in before "got". It does not return, so callers need no value after it.
[[noreturn]] void want(std::string_view fn, const Value& v, std::string_view type,
                       std::string_view what = "") {
  std::string msg = fn_prefix(fn);
  if (!what.empty()) msg += "for " + std::string(what) + ": ";
  throw_error(msg + "got " + std::string(type_name(v)) + ", want " + std::string(type));
}

std::string_view want_string(std::string_view fn, const Value& v, std::string_view what = "") {
  if (!v.is_string()) want(fn, v, "string", what);
  return v.str();
}

// Language integers can be wider than 64 bits. One that does not fit is reported as out of range,
// not cut down, so callers can use the result directly as a count or an index.
int64_t want_int(std::string_view fn, const Value& v, std::string_view what = "") {
  if (!v.is_int()) want(fn, v, "int", what);
  int64_t i;
  if (!int_fits_int64(v, i)) throw_error(fn_prefix(fn) + "int out of range");
  return i;
}

// Unbound means the argument was not passed. None counts as given, so a function that treats None
// like an absent argument has to test for it separately.
bool given(const Value& v) { return !v.is_unbound(); }

void want_iterable(std::string_view fn, const Value& v) {
  if (!is_iterable(v))
    throw_error(fn_prefix(fn) + "got " + std::string(type_name(v)) + ", want iterable");
}

Value str_value(Thread& th, std::string s) { return new_string_value(th.heap, std::move(s)); }

// The bytes a list of `n` new strings holding `text` bytes in all is charged for.
uint64_t strings_cost(uint64_t n, uint64_t text) {
  // Besides the text itself, each string costs its object header and one Value slot in the list
  // that holds it.
  return text + n * (sizeof(StringObj) + sizeof(Value));
}
// The bytes a list of `n` new pairs is charged for, with room for the tuples' own storage.
uint64_t pairs_cost(uint64_t n) { return n * (sizeof(TupleObj) + 3 * sizeof(Value)); }

// The number of elements `v` will yield when that is known before iterating it.
std::optional<uint64_t> known_length(const Value& v) {
  // Used to charge work and memory before a loop starts. For a dict it is the live count, since
  // entries can also hold erased items. Other iterables give nullopt, and a caller that needs a
  // number falls back to 0.
  if (v.is(ObjType::List)) return v.as<ListObj>()->items.size();
  if (v.is(ObjType::Tuple)) return v.as<TupleObj>()->items.size();
  if (v.is(ObjType::Dict)) return v.as<DictObj>()->live;
  if (v.is(ObjType::Range)) return uint64_t(v.as<RangeObj>()->len());
  return std::nullopt;
}

Value list_of(Thread& th, std::vector<Value> items) {
  return new_list_value(th.heap, std::move(items));
}

// ---------------------------------------------------------------- universe functions

Value b_abs(Thread& th, const Value&, const CallArgs& a) {
  positional("abs", a, 1, 1);
  const Value& x = a.positional[0];
  if (x.is_float()) return Value::real(std::fabs(x.as_float()));
  // int_neg gets the heap because a negated integer may need more room than its source: the
  // negative of -2^63 is 2^63, one past the int64_t range. A value that is not negative is
  // returned as it is.
  if (x.is_int()) return int_sign(x) < 0 ? int_neg(th.heap, x) : x;
  want("abs", x, "int or float");
}

Value b_all(Thread& th, const Value&, const CallArgs& a) {
  positional("all", a, 1, 1);
  want_iterable("all", a.positional[0]);
  // The callback's result tells for_each whether to go on, so the first false element ends the
  // walk. An empty iterable leaves r at true.
  bool r = true;
  for_each(th, a.positional[0], [&](const Value& x) {
    th.work_item();
    if (!truth(x)) r = false;
    return r;
  });
  return Value::boolean(r);
}

Value b_any(Thread& th, const Value&, const CallArgs& a) {
  positional("any", a, 1, 1);
  want_iterable("any", a.positional[0]);
  // The mirror of all(): it starts at false and stops at the first true element, so an empty
  // iterable gives False.
  bool r = false;
  for_each(th, a.positional[0], [&](const Value& x) {
    th.work_item();
    if (truth(x)) r = true;
    return !r;
  });
  return Value::boolean(r);
}

Value b_bool(Thread&, const Value&, const CallArgs& a) {
  positional("bool", a, 0, 1);
  return Value::boolean(!a.positional.empty() && truth(a.positional[0]));
}

Value b_chr(Thread& th, const Value&, const CallArgs& a) {
  positional("chr", a, 1, 1);
  if (!a.positional[0].is_int()) want("chr", a.positional[0], "int");
  int64_t i;
  if (!int_fits_int64(a.positional[0], i) || i > 0x10FFFF) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "chr: Unicode code point U+%llX out of range (>0x10FFFF)",
                  (unsigned long long)i);
    throw_error(buf);
  }
  if (i < 0) throw_error("chr: Unicode code point " + std::to_string(i) + " out of range (<0)");
  std::string s;
  // Code points from U+D800 to U+DFFF are surrogate halves with no valid UTF-8 form, so they
  // become U+FFFD. The %c conversion in string_format does the same.
  append_utf8(s, i >= 0xD800 && i < 0xE000 ? 0xFFFD : uint32_t(i));
  return str_value(th, std::move(s));
}

void dict_update(Thread& th, DictObj* d, std::string_view fn, const CallArgs& a) {
  if (a.positional.size() > 1)
    throw_error(fn_prefix(fn) + "got " + std::to_string(a.positional.size()) +
                " arguments, want at most 1");
  if (!a.positional.empty()) {
    const Value& src = a.positional[0];
    // The work is charged up front when the source's length is known, before the first entry is
    // inserted.
    if (const std::optional<uint64_t> n = known_length(src)) th.work_objects(*n);
    if (src.is(ObjType::Dict)) {
      // The source's entries are copied out before any insertion. With d.update(d) source and
      // target are the same dict, and inserting while walking its entries would change what is
      // being walked.
      std::vector<std::pair<Value, Value>> items;
      src.as<DictObj>()->for_each_live(
          [&](const DictObj::Entry& e) { items.emplace_back(e.key, e.value); });
      for (auto& [k, v] : items) d->set(th, k, v);
    } else {
      if (!is_iterable(src))
        throw_error(fn_prefix(fn) + "got " + std::string(type_name(src)) + ", want iterable");
      int64_t i = 0;
      for (auto& pair : iterate_all(th, src)) {
        std::vector<Value> kv;
        // Only a tuple or a list is accepted as a pair. A two-character string is refused although
        // it has two parts. The element number in the messages counts from 0.
        if (pair.is(ObjType::Tuple) || pair.is(ObjType::List))
          kv = iterate_all(th, pair);
        else
          throw_error(fn_prefix(fn) + "dictionary update sequence element #" + std::to_string(i) +
                      " is not iterable (" + std::string(type_name(pair)) + ")");
        if (kv.size() != 2) {
          throw_error(fn_prefix(fn) + "dictionary update sequence element #" + std::to_string(i) +
                      " has length " + std::to_string(kv.size()) + ", want 2");
        }
        d->set(th, kv[0], kv[1]);
        ++i;
      }
    }
  }
  // Keyword arguments are applied after the positional source, so dict([("a", 1)], a=2) ends with
  // a equal to 2.
  for (auto& na : a.named) d->set(th, str_value(th, std::string(na.name)), na.value);
}

Value b_dict(Thread& th, const Value&, const CallArgs& a) {
  auto* d = new DictObj(th.heap);
  Value out = Value::object(d);
  // Compares each name with the ones before it, because set() on a repeated key would otherwise
  // let the later value replace the earlier one without an error. The cost grows with the square
  // of the number of names.
  for (size_t i = 0; i < a.named.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (a.named[i].name == a.named[j].name)
        throw_error("dict: duplicate keyword arg: " + quote(a.named[i].name));
    }
  }
  dict_update(th, d, "dict", a);
  return out;
}

Value b_dir(Thread& th, const Value&, const CallArgs& a) {
  positional("dir", a, 1, 1);
  const std::vector<std::string> names = attr_names(th, a.positional[0]);
  th.work_objects(names.size());
  std::vector<Value> out;
  for (auto& n : names) out.push_back(str_value(th, n));
  return list_of(th, std::move(out));
}

Value b_enumerate(Thread& th, const Value&, const CallArgs& a) {
  Value x, start;
  unpack("enumerate", a, {{"x", &x, false}, {"start", &start, true}});
  want_iterable("enumerate", x);
  // The first index defaults to 0 and may be negative. i is raised once per element, so a start of
  // 5 numbers the elements 5, 6, 7.
  int64_t i = given(start) ? want_int("enumerate", start) : 0;
  // With an unknown length this is 0, so nothing is checked or reserved up front and the vector
  // grows as the elements arrive. With a known length the memory check comes before reserve, so a
  // very large range is refused before the allocation.
  const uint64_t n = known_length(x).value_or(0);
  th.heap.require(pairs_cost(n));
  th.work_objects(n);
  std::vector<Value> out;
  out.reserve(n);
  for_each(th, x, [&](const Value& v) {
    out.push_back(new_tuple_value(th.heap, {Value::integer(i++), v}));
    return true;
  });
  return list_of(th, std::move(out));
}

// The text of print() or fail(): the arguments' str() joined by `sep`, of which at most `room`
// bytes are kept; `cut` counts the bytes left out. A string argument is never copied past the
// room.
struct JoinedText {
  // The text kept, without a note about the cut; cut_note turns the count into words where a
  // caller wants it.
  std::string text;
  size_t cut = 0;
};

// Shared by print and fail, which differ in the room they allow. `sep` is the one keyword
// accepted, and it must be a string.
JoinedText joined_text(Thread& th, std::string_view fn, const CallArgs& a, size_t room) {
  std::string sep = " ";
  for (auto& na : a.named) {
    if (na.name != "sep")
      throw_error(std::string(fn) + ": unexpected keyword argument \"" + std::string(na.name) +
                  "\"");
    sep = std::string(want_string(fn, na.value, "sep"));
  }
  JoinedText out;
  auto add = [&](std::string_view piece) {
    // Once something has been cut, later pieces are counted but not added, even if they would fit,
    // so the text stays a true prefix. With room 5, "abc" and "def" give "abc d" and a cut of 2.
    if (out.cut == 0 && out.text.size() + piece.size() <= room) {
      out.text += piece;
      return;
    }
    // utf8_prefix picks the part that fits, so the cut respects character boundaries and may leave
    // a few bytes of the room unused.
    const std::string_view kept = out.cut == 0 ? utf8_prefix(piece, room - out.text.size()) : "";
    out.text += kept;
    out.cut += piece.size() - kept.size();
  };
  for (size_t i = 0; i < a.positional.size(); ++i) {
    if (i > 0) add(sep);
    const Value& v = a.positional[i];
    if (v.is_string()) {
      add(v.str());
    } else {
      // A value that is not a string is rendered in full before it is cut, so the bound limits
      // what is kept, not what repr_of builds.
      add(repr_of(th, v));
    }
  }
  // Work is charged for the kept text; bytes that were cut are left out of this charge.
  th.work_bytes(out.text.size());
  return out;
}

Value b_fail(Thread& th, const Value&, const CallArgs& a) {
  JoinedText joined = joined_text(th, "fail", a, kMaxErrorTextBytes);
  std::string text = std::move(joined.text);
  // The note is added after the cut, so the final text can be longer than kMaxErrorTextBytes by
  // the length of the note.
  if (joined.cut > 0) text += cut_note(joined.cut);
  EvalError e;
  e.kind = ErrorKind::Fail;
  e.message = "fail: " + text;
  // fail_text holds the text without the "fail: " prefix, so a host can show the script's own
  // words, while message keeps the prefix as other errors do.
  e.fail_text = text;
  throw e;
}

Value parse_float(std::string_view s) {
  std::string t(s);
  // trim nothing: the language accepts the literal forms only
  std::string lower;
  for (char c : t) lower += char(std::tolower(static_cast<unsigned char>(c)));
  // The checks run on a lower-case copy without its sign, so "+INF" and "-Infinity" are matched by
  // the plain words. The number itself is later converted from the untouched copy t.
  std::string_view body = lower;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity") return Value::real(neg ? -INFINITY : INFINITY);
  if (body == "nan") return Value::real(NAN);
  // digits, one dot, an exponent
  bool digits = false, dot = false, exp = false;
  // Checks the shape before strtod sees the text, because strtod accepts more than the language
  // does, such as hexadecimal or leading white space. ".5" and "1." pass; "." has no digit and
  // "1.5.2" has a second dot, so both fail.
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot && !exp) {
      dot = true;
    } else if (c == 'e' && digits && !exp) {
      exp = true;
      // Digits are required again after the exponent mark, so "1e" fails at the end although "1"
      // was read. A sign directly after the mark is skipped along with it.
      digits = false;
      if (i + 1 < body.size() && (body[i + 1] == '+' || body[i + 1] == '-')) ++i;
    } else {
      digits = false;
      break;
    }
  }
  if (!digits) throw_error("invalid float literal: " + std::string(s));
  const double d = std::strtod(t.c_str(), nullptr);
  // A finite literal such as "1e999" becomes infinity in strtod. It is an error here, because
  // infinity has to be asked for by name and was handled above.
  if (std::isinf(d)) throw_error("floating-point number too large");
  return Value::real(d);
}

Value b_float(Thread& th, const Value&, const CallArgs& a) {
  positional("float", a, 0, 1);
  if (a.positional.empty()) return Value::real(0);
  const Value& x = a.positional[0];
  if (x.is_float()) return x;
  if (x.is_bool()) return Value::real(x.as_bool() ? 1 : 0);
  if (x.is_int()) {
    // int_to_double reports a value beyond the range of a double with an EvalError, whose message
    // is replaced by one that names the conversion.
    try {
      return Value::real(int_to_double(x));
    } catch (EvalError&) {
      throw_error("int too large to convert to float");
    }
  }
  if (x.is_string()) {
    th.work_bytes(x.str().size());
    return parse_float(x.str());
  }
  throw_error("float: got " + std::string(type_name(x)) + ", want number or string");
}

Value b_getattr(Thread& th, const Value&, const CallArgs& a) {
  positional("getattr", a, 2, 3);
  const std::string_view name = want_string("getattr", a.positional[1], "name");
  // The lookup that cannot fail on a missing attribute comes first. The default is used only when
  // that finds nothing, and without a default get_attr runs to raise its own error about the
  // missing name.
  if (auto v = try_attr(th, a.positional[0], name)) return *v;
  if (a.positional.size() == 3) return a.positional[2];
  return get_attr(th, a.positional[0], name);
}

Value b_hasattr(Thread& th, const Value&, const CallArgs& a) {
  positional("hasattr", a, 2, 2);
  const std::string_view name = want_string("hasattr", a.positional[1], "name");
  return Value::boolean(try_attr(th, a.positional[0], name).has_value());
}

// The hash of a string is java.lang.String.hashCode over its UTF-16 code units.
Value b_hash(Thread& th, const Value&, const CallArgs& a) {
  positional("hash", a, 1, 1);
  const Value& x = a.positional[0];
  if (x.is_string()) {
    const std::string_view s = x.str();
    th.work_chars(s.size());
    int32_t h = 0;
    // The sum is done on unsigned values, where overflow wraps; the same overflow on int32_t would
    // be undefined. For "ab" it is 97 * 31 + 98 = 3105.
    auto add = [&](uint32_t u) { h = int32_t(uint32_t(h) * 31u + u); };
    for (size_t i = 0; i < s.size();) {
      size_t len;
      const uint32_t cp = decode_utf8(s, i, len);
      if (cp >= 0x10000) {
        // Code points above U+FFFF are two UTF-16 units, and each takes its own step in the hash.
        // U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
        add(0xD800 + ((cp - 0x10000) >> 10));
        add(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        add(cp);
      }
      i += len;
    }
    return Value::integer(h);
  }
  // For other types the hash is cut to 32 bits and read as signed, so hash() stays in the same
  // range as it does for strings.
  return Value::integer(int64_t(int32_t(hash_value(th, x))));
}

Value b_int(Thread& th, const Value&, const CallArgs& a) {
  Value x, base;
  unpack("int", a, {{"x", &x, false}, {"base", &base, true}});
  // Turning digits into a number can cost more than reading them once, so the step count comes
  // from int_parse_steps and is charged before the parse.
  if (x.is_string()) th.work_steps(int_parse_steps(x.str().size()));
  if (given(base)) {
    if (!x.is_string()) throw_error("int: can't convert non-string with explicit base");
    const int64_t b = want_int("int", base, "base");
    // Base 0 is let through along with 2 to 36 and handed to int_parse. The range check also makes
    // the narrowing to int lossless.
    if (b != 0 && (b < 2 || b > 36)) throw_error("int: base must be an integer >= 2 && <= 36");
    auto v = int_parse(th.heap, x.str(), int(b));
    if (!v)
      throw_error("int: invalid literal with base " + std::to_string(b) + ": " +
                  std::string(x.str()));
    return *v;
  }
  if (x.is_int()) return x;
  if (x.is_bool()) return Value::integer(x.as_bool() ? 1 : 0);
  if (x.is_float()) {
    // NaN and infinity have no integer value and are refused before the conversion. Other floats
    // are cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
    const double d = x.as_float();
    if (std::isnan(d)) throw_error("int: cannot convert float NaN to integer");
    if (std::isinf(d)) throw_error("int: cannot convert float infinity to integer");
    return int_from_double(th.heap, std::trunc(d));
  }
  if (x.is_string()) {
    auto v = int_parse(th.heap, x.str(), 10);
    if (!v) throw_error("int: invalid literal with base 10: " + std::string(x.str()));
    return *v;
  }
  throw_error("int: got " + std::string(type_name(x)) + ", want int or string");
}

Value b_len(Thread& th, const Value&, const CallArgs& a) {
  positional("len", a, 1, 1);
  // length() reports its error without a function name. The exception is caught by reference,
  // given the prefix and rethrown as the same object, so its other fields survive.
  try {
    return Value::integer(length(th, a.positional[0]));
  } catch (EvalError& e) {
    e.message = "len: " + e.message;
    throw;
  }
}

Value b_list(Thread& th, const Value&, const CallArgs& a) {
  positional("list", a, 0, 1);
  if (a.positional.empty()) return list_of(th, {});
  if (!is_iterable(a.positional[0]))
    throw_error("list: got " + std::string(type_name(a.positional[0])) + ", want iterable");
  return list_of(th, iterate_all(th, a.positional[0]));
}

Value minmax(Thread& th, const CallArgs& a, const char* fn, bool want_max) {
  // A default Value is None, so leaving `key` out and passing key=None both compare the elements
  // themselves.
  Value key;
  for (auto& na : a.named) {
    if (na.name != "key")
      throw_error(std::string(fn) + ": unexpected keyword argument \"" + std::string(na.name) +
                  "\"");
    key = na.value;
  }
  if (a.positional.empty())
    throw_error(std::string(fn) + " requires at least one positional argument");
  std::vector<Value> items;
  // A single positional argument is the collection to search, while two or more are the candidates
  // themselves: max([1, 5]) and max(1, 5) both give 5.
  if (a.positional.size() == 1) {
    if (!is_iterable(a.positional[0]))
      throw_error(std::string(fn) + ": " + std::string(type_name(a.positional[0])) +
                  " value is not iterable");
    items = iterate_all(th, a.positional[0]);
  } else {
    items.assign(a.positional.begin(), a.positional.end());
  }
  if (items.empty()) throw_error(std::string(fn) + ": argument is an empty sequence");
  th.work_items(items.size());
  auto keyed = [&](const Value& v) {
    if (key.is_none()) return v;
    // The call's arguments are a one-element view of v, not a copy, so v has to outlive
    // call_value; here it does, as the caller's element.
    CallArgs ka{std::span<const Value>(&v, 1), {}};
    return call_value(th, key, ka);
  };
  Value best = items[0];
  // The best element's key is kept beside it, so a user function given as `key` runs once per
  // element and not twice per comparison.
  Value best_key = keyed(best);
  for (size_t i = 1; i < items.size(); ++i) {
    Value k = keyed(items[i]);
    const int c = compare(th, k, best_key);
    // The comparison is strict, so of several elements with equal keys the first one is returned,
    // for max as well as for min.
    if (want_max ? c > 0 : c < 0) {
      best = items[i];
      best_key = k;
    }
  }
  return best;
}

Value b_max(Thread& th, const Value&, const CallArgs& a) { return minmax(th, a, "max", true); }
Value b_min(Thread& th, const Value&, const CallArgs& a) { return minmax(th, a, "min", false); }

Value b_ord(Thread& th, const Value&, const CallArgs& a) {
  positional("ord", a, 1, 1);
  const std::string_view s = want_string("ord", a.positional[0]);
  th.work_bytes(s.size());
  size_t count = 0, len = 0;
  uint32_t cp = 0;
  // The whole string is decoded even when a second code point has already been seen, because the
  // error reports the full count. len is set by decode_utf8 and carries the loop forward.
  for (size_t i = 0; i < s.size(); i += len, ++count) cp = decode_utf8(s, i, len);
  if (count != 1)
    throw_error("ord: string encodes " + std::to_string(count) + " Unicode code points, want 1");
  return Value::integer(cp);
}

void write_print(Thread& th, std::string_view text) {
  // The host's function receives the text without a line end; the fallback to standard error adds
  // one.
  if (th.options.print) {
    th.options.print(text);
  } else {
    std::cerr << text << '\n';
  }
}

// print() writes at most kMaxPrintBytes in one evaluation: the call that reaches the bound
// writes what fits, later calls nothing, and the evaluation ends with a line that counts the
// bytes left out.
Value b_print(Thread& th, const Value&, const CallArgs& a) {
  // The room is read before the arguments are joined. When it is 0 they are still joined, so that
  // note_printed learns how many bytes this call left out, but nothing is written.
  const size_t room = th.print_room();
  JoinedText joined = joined_text(th, "print", a, room);
  if (room > 0) write_print(th, joined.text);
  th.note_printed(joined.text.size(), joined.cut);
  return Value();
}

Value b_range(Thread& th, const Value&, const CallArgs& a) {
  positional("range", a, 1, 3);
  int64_t start = 0, stop, step = 1;
  // One argument is the end, with start 0 and step 1: range(3) covers 0, 1 and 2. The object
  // stores just the three numbers, so a huge range costs no more here than a small one.
  if (a.positional.size() == 1) {
    stop = want_int("range", a.positional[0]);
  } else {
    start = want_int("range", a.positional[0]);
    stop = want_int("range", a.positional[1]);
    if (a.positional.size() == 3) step = want_int("range", a.positional[2]);
  }
  if (step == 0) throw_error("range: step argument must not be zero");
  return Value::object(new RangeObj(th.heap, start, stop, step));
}

Value b_repr(Thread& th, const Value&, const CallArgs& a) {
  positional("repr", a, 1, 1);
  return str_value(th, repr_of(th, a.positional[0]));
}

Value b_reversed(Thread& th, const Value&, const CallArgs& a) {
  positional("reversed", a, 1, 1);
  if (!is_iterable(a.positional[0]))
    throw_error("reversed: got " + std::string(type_name(a.positional[0])) + ", want iterable");
  auto items = iterate_all(th, a.positional[0]);
  std::reverse(items.begin(), items.end());
  return list_of(th, std::move(items));
}

Value b_sorted(Thread& th, const Value&, const CallArgs& a) {
  // This count is checked by hand because positional() would refuse the keywords `key` and
  // `reverse`, which are allowed here.
  if (a.positional.size() != 1)
    throw_error("sorted: got " + std::to_string(a.positional.size()) + " arguments, want 1");
  Value key, reverse;
  for (auto& na : a.named) {
    if (na.name == "key") {
      key = na.value;
    } else if (na.name == "reverse") {
      reverse = na.value;
    } else {
      throw_error("sorted: unexpected keyword argument \"" + std::string(na.name) + "\"");
    }
  }
  if (!is_iterable(a.positional[0]))
    throw_error("sorted: for parameter iterable: got " + std::string(type_name(a.positional[0])) +
                ", want iterable");
  auto items = iterate_all(th, a.positional[0]);
  // n log n comparisons
  uint64_t depth = 1;
  while ((uint64_t(1) << depth) < items.size()) ++depth;
  // Charges length times depth before sorting. For 5 elements depth grows until 2^3 = 8 covers
  // them, so 5 * 3 = 15 items are charged.
  th.work_items(items.size() * depth);
  // Each key is paired with the position of its element, so the sort moves keys and small numbers
  // and the elements are picked by position afterwards.
  std::vector<std::pair<Value, size_t>> keyed;
  keyed.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (key.is_none()) {
      keyed.emplace_back(items[i], i);
    } else {
      CallArgs ka{std::span<const Value>(&items[i], 1), {}};
      keyed.emplace_back(call_value(th, key, ka), i);
    }
  }
  const bool rev = truth(reverse);
  // Descending order swaps the two sides of the comparison instead of reversing the result.
  // Elements with equal keys therefore keep their original order in both directions, which a
  // reversed ascending sort would turn round.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    return rev ? compare(th, y.first, x.first) < 0 : compare(th, x.first, y.first) < 0;
  });
  std::vector<Value> out;
  out.reserve(items.size());
  for (auto& k : keyed) out.push_back(items[k.second]);
  return list_of(th, std::move(out));
}

Value b_str(Thread& th, const Value&, const CallArgs& a) {
  positional("str", a, 0, 1);
  // The immutable cases are cheap: no argument gives an empty string, and a string is returned as
  // the same value without a copy. Other values are rendered through str_of.
  if (a.positional.empty()) return str_value(th, "");
  if (a.positional[0].is_string()) return a.positional[0];
  return str_value(th, str_of(th, a.positional[0]));
}

Value b_tuple(Thread& th, const Value&, const CallArgs& a) {
  positional("tuple", a, 0, 1);
  if (a.positional.empty()) return new_tuple_value(th.heap, {});
  // A tuple cannot change, so it can be returned as it is; b_list builds a new list even from a
  // list, because the caller may modify the result.
  if (a.positional[0].is(ObjType::Tuple)) return a.positional[0];
  if (!is_iterable(a.positional[0]))
    throw_error("tuple: got " + std::string(type_name(a.positional[0])) + ", want iterable");
  return new_tuple_value(th.heap, iterate_all(th, a.positional[0]));
}

Value b_type(Thread& th, const Value&, const CallArgs& a) {
  positional("type", a, 1, 1);
  return str_value(th, std::string(type_name(a.positional[0])));
}

Value b_zip(Thread& th, const Value&, const CallArgs& a) {
  no_named("zip", a);
  std::vector<std::vector<Value>> cols;
  // Starts at the largest size so that the first column sets it and later ones can only lower it.
  // Without columns it would stay there, hence the reset to 0 before the sizes are multiplied.
  size_t n = SIZE_MAX;
  for (size_t i = 0; i < a.positional.size(); ++i) {
    if (!is_iterable(a.positional[i])) {
      throw_error("zip: argument #" + std::to_string(i + 1) +
                  " is not iterable: " + std::string(type_name(a.positional[i])));
    }
    // Each argument is read to its end before rows are made, even if another is shorter. Columns
    // of 2 and 3 elements give 2 rows, and the third element is ignored.
    cols.push_back(iterate_all(th, a.positional[i]));
    n = std::min(n, cols.back().size());
  }
  if (cols.empty()) n = 0;
  // One row costs a tuple object, a Value for each column and one more for the tuple's slot in the
  // list. The check precedes the reserve, so rows that cannot fit are refused first.
  th.heap.require(n * (sizeof(TupleObj) + (cols.size() + 1) * sizeof(Value)));
  th.work_objects(n);
  th.work_items(n * cols.size());
  std::vector<Value> out;
  out.reserve(n);
  for (size_t r = 0; r < n; ++r) {
    std::vector<Value> t;
    for (auto& c : cols) t.push_back(c[r]);
    out.push_back(new_tuple_value(th.heap, std::move(t)));
  }
  return list_of(th, std::move(out));
}

// ---------------------------------------------------------------- string methods

std::string_view recv_str(const Value& r) { return r.str(); }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls f(code point, bytes) for each UTF-8 sequence of s.
template <class F>
void each_code_point(std::string_view s, F&& f) {
  // decode_utf8 sets len to the bytes it used, so i moves from one sequence to the next. f gets
  // the raw bytes too, which lets it copy a malformed byte unchanged.
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const uint32_t cp = decode_utf8(s, i, len);
    f(cp, s.substr(i, len));
    i += len;
  }
}

// Maps every code point through `pick(index, code point)`; bytes that are not UTF-8 stay.
template <class F>
std::string map_code_points(Thread& th, std::string_view s, F&& pick) {
  th.work_chars(s.size());
  // Asks for half as much again as the input, because a changed case can need more bytes: a
  // two-byte letter may turn into a three-byte one.
  th.heap.require(s.size() + s.size() / 2);
  std::string out;
  out.reserve(s.size());
  size_t k = 0;
  each_code_point(s, [&](uint32_t cp, std::string_view bytes) {
    // A malformed byte is decoded as U+FFFD with length 1, while a genuine U+FFFD takes three
    // bytes. The length separates them, so malformed bytes are copied and do not reach `pick`,
    // though they still advance the index.
    if (cp == 0xFFFD && bytes.size() == 1) {
      out += bytes;
    } else {
      append_utf8(out, pick(k, cp));
    }
    ++k;
  });
  return out;
}

Value m_capitalize(Thread& th, const Value& r, const CallArgs& a) {
  positional("capitalize", a, 0, 0);
  // The first code point goes to upper case and the rest to lower case, so "hELLO" becomes
  // "Hello". The index counts code points, not bytes.
  return str_value(th, map_code_points(th, recv_str(r), [](size_t i, uint32_t cp) {
                     return to_case(cp, i == 0 ? Case::Upper : Case::Lower);
                   }));
}

Value m_codepoint_ords(Thread&, const Value& r, const CallArgs& a);
Value m_codepoints(Thread&, const Value& r, const CallArgs& a);

Value codepoints(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool ords) {
  positional(fn, a, 0, 0);
  const std::string_view s = recv_str(r);
  th.work_chars(s.size());
  // a code point takes one to four bytes: a list that cannot fit is refused before counting
  th.heap.require(ords ? s.size() / 4 * sizeof(Value) : strings_cost(s.size() / 4, s.size()));
  uint64_t n = 0;
  // A first pass only counts, so the exact memory can be required and the vector reserved once.
  // The second pass below must step in the same way for n to match.
  for (size_t i = 0, len = 0; i < s.size(); i += len, ++n) (void)decode_utf8(s, i, len);
  th.heap.require(ords ? n * sizeof(Value) : strings_cost(n, s.size()));
  if (!ords) th.work_objects(n);
  std::vector<Value> out;
  out.reserve(n);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const uint32_t cp = decode_utf8(s, i, len);
    // For ords the number goes straight into a Value; otherwise the original bytes of the sequence
    // become a string, so a malformed byte stays as it was instead of turning into U+FFFD.
    out.push_back(ords ? Value::integer(cp) : str_value(th, std::string(s.substr(i, len))));
    i += len;
  }
  return list_of(th, std::move(out));
}
Value m_codepoint_ords(Thread& th, const Value& r, const CallArgs& a) {
  return codepoints(th, r, a, "codepoint_ords", true);
}
Value m_codepoints(Thread& th, const Value& r, const CallArgs& a) {
  return codepoints(th, r, a, "codepoints", false);
}

Value elems(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool ords) {
  positional(fn, a, 0, 0);
  // Works on bytes where codepoints() works on decoded characters: a two-byte letter yields two
  // elements here.
  const size_t n = recv_str(r).size();
  th.heap.require(ords ? n * sizeof(Value) : strings_cost(n, n));
  if (ords) {
    th.work_items(n);
  } else {
    th.work_objects(n);
  }
  std::vector<Value> out;
  out.reserve(n);
  // The cast keeps bytes of 128 and above positive where char is signed, so the numbers lie
  // between 0 and 255.
  for (char c : recv_str(r))
    out.push_back(ords ? Value::integer(static_cast<unsigned char>(c))
                       : str_value(th, std::string(1, c)));
  return list_of(th, std::move(out));
}
Value m_elems(Thread& th, const Value& r, const CallArgs& a) {
  return elems(th, r, a, "elems", false);
}
Value m_elem_ords(Thread& th, const Value& r, const CallArgs& a) {
  return elems(th, r, a, "elem_ords", true);
}

// [start:end] of a string method's optional bounds
void str_bounds(const char* fn, const CallArgs& a, size_t first, size_t n, size_t& lo, size_t& hi) {
  // The defaults cover the whole string and stay in force for bounds that are absent or None.
  // `first` is the position of the start bound in a.positional, just after the method's own
  // argument.
  lo = 0;
  hi = n;
  auto clamp = [&](const Value& v, const char* what) -> size_t {
    if (!v.is_int())
      throw_error(std::string(fn) + ": invalid " + what + " index: got " +
                  std::string(type_name(v)) + ", want int");
    int64_t i;
    // A number too wide for int64_t is replaced by a far one of the same sign. Half the range is
    // used, so that adding n to it cannot overflow.
    if (!int_fits_int64(v, i)) i = int_sign(v) < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
    if (i < 0) i += int64_t(n);
    // Negative bounds count from the end and the result is clamped. With n = 5, -2 gives 3, -9
    // gives 0 and 9 gives 5. The start may still end up after the end, which callers have to
    // handle.
    return size_t(std::clamp<int64_t>(i, 0, int64_t(n)));
  };
  if (a.positional.size() > first && !a.positional[first].is_none())
    lo = clamp(a.positional[first], "start");
  if (a.positional.size() > first + 1 && !a.positional[first + 1].is_none())
    hi = clamp(a.positional[first + 1], "end");
}

Value m_count(Thread& th, const Value& r, const CallArgs& a) {
  positional("count", a, 1, 3);
  const std::string_view s = recv_str(r);
  const std::string_view sub = want_string("count", a.positional[0]);
  size_t lo, hi;
  str_bounds("count", a, 1, s.size(), lo, hi);
  // substr would get a wrapped length if the start lay after the end, so that case is answered
  // first, even for an empty needle.
  if (lo > hi) return Value::integer(0);
  std::string_view part = s.substr(lo, hi - lo);
  // An empty needle matches before each byte and at the end, so "abc".count("") is 4. The search
  // loop below would not advance for it.
  if (sub.empty()) return Value::integer(int64_t(part.size() + 1));
  th.work_bytes(part.size() + sub.size());
  int64_t count = 0;
  // Each match is cut off together with the text before it, so matches do not overlap:
  // "aaaa".count("aa") is 2.
  for (size_t p = find_text(part, sub); p != std::string_view::npos; p = find_text(part, sub)) {
    ++count;
    part.remove_prefix(p + sub.size());
    // each search reads the needle again
    th.work_steps(1 + sub.size() / Thread::kBytesPerStep);
  }
  return Value::integer(count);
}

Value affix(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool prefix) {
  positional(fn, a, 1, 3);
  const std::string_view s = recv_str(r);
  size_t lo, hi;
  str_bounds(fn, a, 1, s.size(), lo, hi);
  const std::string_view part = lo <= hi ? s.substr(lo, hi - lo) : std::string_view();
  auto test = [&](std::string_view x) {
    th.work_bytes(x.size());
    // substr shortens a prefix request that runs past the end, so a needle longer than the text
    // just compares unequal. The suffix form needs the explicit length check, because its start
    // position would wrap below zero.
    return prefix ? part.substr(0, x.size()) == x
                  : (part.size() >= x.size() && part.substr(part.size() - x.size()) == x);
  };
  const Value& x = a.positional[0];
  if (x.is(ObjType::Tuple)) {
    const auto& items = x.as<TupleObj>()->items;
    for (size_t i = 0; i < items.size(); ++i) {
      // The elements are checked as they are reached, so an early match returns True without
      // looking at a later element that is not a string.
      if (!items[i].is_string()) {
        throw_error(std::string(fn) + ": got " + std::string(type_name(items[i])) +
                    ", for element " + std::to_string(i));
      }
      th.work_item();
      if (test(items[i].str())) return Value::boolean(true);
    }
    return Value::boolean(false);
  }
  if (!x.is_string())
    throw_error(std::string(fn) + ": got " + std::string(type_name(x)) +
                ", want string or tuple of strings");
  return Value::boolean(test(x.str()));
}
Value m_startswith(Thread& th, const Value& r, const CallArgs& a) {
  return affix(th, r, a, "startswith", true);
}
Value m_endswith(Thread& th, const Value& r, const CallArgs& a) {
  return affix(th, r, a, "endswith", false);
}

int64_t find_impl(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool last) {
  positional(fn, a, 1, 3);
  const std::string_view s = recv_str(r);
  const std::string_view sub = want_string(fn, a.positional[0]);
  size_t lo, hi;
  str_bounds(fn, a, 1, s.size(), lo, hi);
  // A start after the end is not found, even for an empty needle. index and rindex turn the -1
  // into their error.
  if (lo > hi) return -1;
  const std::string_view part = s.substr(lo, hi - lo);
  th.work_bytes(search_work(part.size(), sub.size(), last));
  const size_t p = last ? rfind_text(part, sub) : find_text(part, sub);
  // The match position is relative to the searched part, so lo is added back. "banana".find("an",
  // 2) searches "nana", finds 1 and returns 3.
  return p == std::string_view::npos ? -1 : int64_t(lo + p);
}
Value m_find(Thread& th, const Value& r, const CallArgs& a) {
  return Value::integer(find_impl(th, r, a, "find", false));
}
Value m_rfind(Thread& th, const Value& r, const CallArgs& a) {
  return Value::integer(find_impl(th, r, a, "rfind", true));
}
Value m_index(Thread& th, const Value& r, const CallArgs& a) {
  const int64_t i = find_impl(th, r, a, "index", false);
  if (i < 0) throw_error("index: substring not found");
  return Value::integer(i);
}
Value m_rindex(Thread& th, const Value& r, const CallArgs& a) {
  const int64_t i = find_impl(th, r, a, "rindex", true);
  if (i < 0) throw_error("rindex: substring not found");
  return Value::integer(i);
}

template <class Pred>
Value char_class(Thread& th, const Value& r, const CallArgs& a, const char* fn, Pred p) {
  positional(fn, a, 0, 0);
  const std::string_view s = recv_str(r);
  th.work_bytes(s.size());
  // A predicate over no characters would hold trivially, so the empty string is answered with
  // False explicitly.
  if (s.empty()) return Value::boolean(false);
  for (char c : s) {
    if (!p(static_cast<unsigned char>(c))) return Value::boolean(false);
  }
  return Value::boolean(true);
}
template <class Pred>
Value code_point_class(Thread& th, const Value& r, const CallArgs& a, const char* fn, Pred p) {
  positional(fn, a, 0, 0);
  const std::string_view s = recv_str(r);
  th.work_chars(s.size());
  // Starts at false for an empty string and stays there. each_code_point cannot stop early, so
  // after a failure the remaining code points are decoded but no longer tested.
  bool all = !s.empty();
  each_code_point(s, [&](uint32_t cp, std::string_view) { all = all && p(cp); });
  return Value::boolean(all);
}
Value m_isalnum(Thread& th, const Value& r, const CallArgs& a) {
  return code_point_class(th, r, a, "isalnum", is_alnum);
}
Value m_isalpha(Thread& th, const Value& r, const CallArgs& a) {
  return code_point_class(th, r, a, "isalpha", is_alpha);
}
Value m_isdigit(Thread& th, const Value& r, const CallArgs& a) {
  return char_class(th, r, a, "isdigit", [](unsigned char c) { return std::isdigit(c) != 0; });
}
Value m_isspace(Thread& th, const Value& r, const CallArgs& a) {
  return char_class(th, r, a, "isspace", [](unsigned char c) { return is_space(char(c)); });
}

// isupper: some cased letter and no lower-case or title-case one (islower the reverse).
Value cased(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool upper) {
  positional(fn, a, 0, 0);
  th.work_chars(recv_str(r).size());
  bool any = false, ok = true;
  each_code_point(recv_str(r), [&](uint32_t cp, std::string_view) {
    if (is_titlecase(cp)) {
      ok = false;
    } else if (is_upper(cp)) {
      // Uncased characters change neither flag. "A1" is upper because A sets `any`, "1" is not
      // because nothing did, and "Ab" is not because b clears ok.
      ok = ok && upper;
      any = true;
    } else if (is_lower(cp)) {
      ok = ok && !upper;
      any = true;
    }
  });
  return Value::boolean(any && ok);
}
Value m_islower(Thread& th, const Value& r, const CallArgs& a) {
  return cased(th, r, a, "islower", false);
}
Value m_isupper(Thread& th, const Value& r, const CallArgs& a) {
  return cased(th, r, a, "isupper", true);
}

Value m_istitle(Thread& th, const Value& r, const CallArgs& a) {
  positional("istitle", a, 0, 0);
  th.work_chars(recv_str(r).size());
  // letters in title form (an upper-case letter whose title form is itself) only after uncased
  // characters, lower-case ones only after cased ones
  bool prev_cased = false, any = false, ok = true;
  each_code_point(recv_str(r), [&](uint32_t cp, std::string_view) {
    if (is_upper(cp) || is_titlecase(cp)) {
      // The title form is compared because some letters have a separate one: U+01C4 is upper case,
      // but its title form is U+01C5, so it does not count as title form.
      ok = ok && !prev_cased && to_case(cp, Case::Title) == cp;
      prev_cased = true;
      any = true;
    } else if (is_lower(cp)) {
      ok = ok && prev_cased;
      prev_cased = true;
      any = true;
    } else {
      // A space, digit or punctuation mark starts a new word, so "Hello World" passes, while
      // "HELLO" fails at its second letter.
      prev_cased = false;
    }
  });
  return Value::boolean(any && ok);
}

Value m_join(Thread& th, const Value& r, const CallArgs& a) {
  positional("join", a, 1, 1);
  const std::string_view sep = recv_str(r);
  std::string out;
  bool first = true;
  if (!is_iterable(a.positional[0]))
    throw_error("join: got " + std::string(type_name(a.positional[0])) + ", want iterable");
  for_each(th, a.positional[0], [&](const Value& x) {
    if (!x.is_string()) throw_error("join: in list, want string, got " + std::string(type_name(x)));
    // The separator counts for elements after the first. Memory is checked against the text so far
    // plus this piece before the append, so an oversized result is refused before it is built.
    const size_t add = (first ? 0 : sep.size()) + x.str().size();
    th.heap.require(out.size() + add);
    th.work_bytes(add);
    th.work_item();
    if (!first) out += sep;
    // A flag is needed because an empty `out` does not mean this is the first element: joining ""
    // and "a" with "," must give ",a".
    first = false;
    out += x.str();
    return true;
  });
  return str_value(th, std::move(out));
}

Value m_lower(Thread& th, const Value& r, const CallArgs& a) {
  positional("lower", a, 0, 0);
  return str_value(th, map_code_points(th, recv_str(r), [](size_t, uint32_t cp) {
                     return to_case(cp, Case::Lower);
                   }));
}
Value m_upper(Thread& th, const Value& r, const CallArgs& a) {
  positional("upper", a, 0, 0);
  return str_value(th, map_code_points(th, recv_str(r), [](size_t, uint32_t cp) {
                     return to_case(cp, Case::Upper);
                   }));
}
// Title case: a letter after a letter is lower case, any other letter title case.
Value m_title(Thread& th, const Value& r, const CallArgs& a) {
  positional("title", a, 0, 0);
  bool prev = false;
  return str_value(
      th, map_code_points(th, recv_str(r), [&](size_t, uint32_t cp) {
        // Letters without case, as in many scripts, are excluded, so a cased letter following one
        // is put in title case.
        const bool letter = is_alpha(cp) && (is_upper(cp) || is_lower(cp) || is_titlecase(cp));
        const uint32_t out = letter ? to_case(cp, prev ? Case::Lower : Case::Title) : cp;
        // The state passes from one code point to the next, so the lambda relies on being called
        // in text order. An apostrophe ends a word: "they're" becomes "They'Re".
        prev = letter;
        return out;
      }));
}

Value strip_impl(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool left,
                 bool right) {
  positional(fn, a, 0, 1);
  const std::string_view s = recv_str(r);
  std::string_view chars;
  if (!a.positional.empty() && !a.positional[0].is_none()) chars = want_string(fn, a.positional[0]);
  const bool custom = !chars.empty();  // an empty set of characters strips white space
  // every byte is either read and stripped or copied, once
  th.work_bytes(s.size() + chars.size());
  // One flag for each byte value makes the test for a byte take the same time however long the
  // given set of characters is.
  std::bitset<256> strip_set;
  for (unsigned char c : chars) strip_set.set(c);
  auto strip_char = [&](char c) {
    return custom ? strip_set.test(static_cast<unsigned char>(c)) : is_space(c);
  };
  size_t lo = 0, hi = s.size();
  if (left) {
    while (lo < hi && strip_char(s[lo])) ++lo;
  }
  // The right side stops at lo, so text that consists of stripped characters ends as an empty
  // range instead of crossing over.
  if (right) {
    while (hi > lo && strip_char(s[hi - 1])) --hi;
  }
  return str_value(th, std::string(s.substr(lo, hi - lo)));
}
Value m_strip(Thread& th, const Value& r, const CallArgs& a) {
  return strip_impl(th, r, a, "strip", true, true);
}
Value m_lstrip(Thread& th, const Value& r, const CallArgs& a) {
  return strip_impl(th, r, a, "lstrip", true, false);
}
Value m_rstrip(Thread& th, const Value& r, const CallArgs& a) {
  return strip_impl(th, r, a, "rstrip", false, true);
}

Value partition_impl(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool last) {
  positional(fn, a, 1, 1);
  const std::string_view s = recv_str(r);
  const std::string_view sep = want_string(fn, a.positional[0]);
  // An empty separator would match at once and split nothing off, so it is refused before the
  // search.
  if (sep.empty()) throw_error(std::string(fn) + ": empty separator");
  th.work_bytes(search_work(s.size(), sep.size(), last) + s.size());
  const size_t p = last ? rfind_text(s, sep) : find_text(s, sep);
  std::vector<Value> out;
  // Without a match the whole text goes to the side where the scan would have ended: partition
  // puts it first and rpartition last. The result is a triple in both cases, so scripts can unpack
  // it.
  if (p == std::string_view::npos) {
    if (last) {
      out = {str_value(th, ""), str_value(th, ""), str_value(th, std::string(s))};
    } else {
      out = {str_value(th, std::string(s)), str_value(th, ""), str_value(th, "")};
    }
  } else {
    out = {str_value(th, std::string(s.substr(0, p))), str_value(th, std::string(sep)),
           str_value(th, std::string(s.substr(p + sep.size())))};
  }
  return new_tuple_value(th.heap, std::move(out));
}
Value m_partition(Thread& th, const Value& r, const CallArgs& a) {
  return partition_impl(th, r, a, "partition", false);
}
Value m_rpartition(Thread& th, const Value& r, const CallArgs& a) {
  return partition_impl(th, r, a, "rpartition", true);
}

Value m_removeprefix(Thread& th, const Value& r, const CallArgs& a) {
  positional("removeprefix", a, 1, 1);
  const std::string_view s = recv_str(r);
  const std::string_view p = want_string("removeprefix", a.positional[0]);
  th.work_bytes(s.size());
  // The text is copied just when the prefix matches; otherwise the receiver itself is returned. An
  // empty prefix matches too and gives an equal string.
  if (s.substr(0, p.size()) == p) return str_value(th, std::string(s.substr(p.size())));
  return r;
}
Value m_removesuffix(Thread& th, const Value& r, const CallArgs& a) {
  positional("removesuffix", a, 1, 1);
  const std::string_view s = recv_str(r);
  const std::string_view p = want_string("removesuffix", a.positional[0]);
  th.work_bytes(s.size());
  // The length test has to come first, because the subtraction is unsigned and would wrap for a
  // suffix longer than the text.
  if (s.size() >= p.size() && s.substr(s.size() - p.size()) == p)
    return str_value(th, std::string(s.substr(0, s.size() - p.size())));
  return r;
}

Value m_replace(Thread& th, const Value& r, const CallArgs& a) {
  positional("replace", a, 2, 3);
  const std::string_view s = recv_str(r);
  const std::string_view old = want_string("replace", a.positional[0]);
  const std::string_view neu = want_string("replace", a.positional[1]);
  // A negative count means no limit, which is also the default; a count of 0 returns the text
  // unchanged.
  int64_t count = -1;
  if (a.positional.size() == 3) count = want_int("replace", a.positional[2]);
  std::string out;
  size_t i = 0;
  int64_t done = 0;
  th.work_bytes(s.size() + old.size());
  if (old.empty()) {
    // insert between every byte, as the language defines it
    const uint64_t slots = count < 0 ? s.size() + 1 : std::min<uint64_t>(s.size() + 1, count);
    th.heap.require(s.size() + slots * neu.size());
    th.work_bytes(s.size() + slots * neu.size());
    // One copy of the new text goes before each byte and one after the last, so "ab" with "-"
    // gives "-a-b-". With a count of 2 the loop stops after "-a-b" and the unread rest is appended
    // below.
    for (; i <= s.size() && (count < 0 || done < count); ++i, ++done) {
      out += neu;
      if (i < s.size()) out += s[i];
    }
    if (i <= s.size()) out += s.substr(i);
    return str_value(th, std::move(out));
  }
  while (count < 0 || done < count) {
    const size_t p = find_text(s.substr(i), old);
    if (p == std::string_view::npos) break;
    // The growing result is checked before each append, because a short match replaced by a long
    // text can multiply the size of the input.
    th.heap.require(out.size() + p + neu.size());
    // and a step for each search
    th.work_steps(1 + (p + neu.size() + old.size()) / Thread::kBytesPerStep);
    out += s.substr(i, p);
    out += neu;
    // The search goes on after the match in the source, not in the output, so inserted text is not
    // replaced again: "aa" with "a" to "ab" gives "abab".
    i += p + old.size();
    ++done;
  }
  th.heap.require(out.size() + s.size() - i);
  th.work_bytes(s.size() - i);
  out += s.substr(i);
  return str_value(th, std::move(out));
}

// Calls emit(part) for each part of `s` split at `sep` (at runs of white space when `sep` is
// null, leading and trailing space ignored), making at most `maxsplit` splits (no bound when
// negative). From the right (`right`) the parts come last first.
template <class F>
void each_split_part(std::string_view s, const std::string_view* sep, int64_t maxsplit, bool right,
                     F&& emit) {
  int64_t n = 0;
  const bool bounded = maxsplit >= 0;
  // With white space as the separator no empty part is emitted: "  " has no parts, and runs count
  // as one break. Splitting " a b  c " once gives "a" and "b  c " from the left, "c" and " a b"
  // from the right.
  if (sep == nullptr) {
    if (!right) {
      size_t i = 0;
      for (;;) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) return;
        if (bounded && n >= maxsplit) {
          // the rest after maxsplit words keeps its inner and trailing space
          emit(s.substr(i));
          return;
        }
        size_t j = i;
        while (j < s.size() && !is_space(s[j])) ++j;
        emit(s.substr(i, j - i));
        ++n;
        i = j;
      }
    }
    size_t end = s.size();
    for (;;) {
      while (end > 0 && is_space(s[end - 1])) --end;
      if (end == 0) return;
      if (bounded && n >= maxsplit) {
        // the rest before the last maxsplit words keeps its leading and inner space
        emit(s.substr(0, end));
        return;
      }
      size_t j = end;
      while (j > 0 && !is_space(s[j - 1])) --j;
      emit(s.substr(j, end - j));
      ++n;
      end = j;
    }
  }
  if (!right) {
    size_t i = 0;
    for (;;) {
      // When the limit is reached the search is skipped and the remainder is emitted as one part.
      // Empty parts are kept here: "a,,b" gives "a", "" and "b", and an empty text gives one empty
      // part.
      const size_t p =
          bounded && n >= maxsplit ? std::string_view::npos : find_text(s.substr(i), *sep);
      if (p == std::string_view::npos) {
        emit(s.substr(i));
        return;
      }
      emit(s.substr(i, p));
      i += p + sep->size();
      ++n;
    }
  }
  size_t end = s.size();
  for (;;) {
    size_t p = std::string_view::npos;
    // The search looks at the text before the last match, whose end moves left each round.
    // Splitting "a,b,c" once from the right emits "c" and then "a,b"; parts_list puts them back in
    // order.
    if ((!bounded || n < maxsplit) && end >= sep->size()) p = rfind_text(s.substr(0, end), *sep);
    if (p == std::string_view::npos) {
      emit(s.substr(0, end));
      return;
    }
    emit(s.substr(p + sep->size(), end - p - sep->size()));
    end = p;
    ++n;
  }
}

// A list of new strings, one per part that `each_part(emit)` emits (reversed when
// `reverse`): the parts are counted first, and the list's memory and work are charged before
// any string is built (a list that would not fit is refused while it is counted).
template <class Parts>
Value parts_list(Thread& th, Parts&& each_part, bool reverse) {
  uint64_t n = 0, text = 0;
  // each_part is run twice and must emit the same parts both times, because the charges and the
  // reserve rest on the first run. Its callbacks must therefore not change what is being split.
  each_part([&](std::string_view part) {
    ++n;
    text += part.size();
    th.heap.require(strings_cost(n, text));  // refused as soon as the count tells
  });
  th.work_objects(n);
  th.work_bytes(text);
  std::vector<Value> out;
  out.reserve(n);
  each_part([&](std::string_view part) { out.push_back(str_value(th, std::string(part))); });
  // Parts found from the right arrive last first; reversing the list restores the order of the
  // text.
  if (reverse) std::reverse(out.begin(), out.end());
  return list_of(th, std::move(out));
}

Value split_impl(Thread& th, const Value& r, const CallArgs& a, const char* fn, bool right) {
  Value sepv, maxv;
  unpack(fn, a, {{"sep", &sepv, true}, {"maxsplit", &maxv, true}});
  const std::string_view s = recv_str(r);
  int64_t maxsplit = -1;
  // None is accepted for maxsplit and means no bound, as does a negative number.
  if (given(maxv) && !maxv.is_none()) maxsplit = want_int(fn, maxv);
  std::string_view sep;
  const bool by_space = !given(sepv) || sepv.is_none();
  if (!by_space) {
    sep = want_string(fn, sepv);
    if (sep.empty()) throw_error(std::string(fn) + ": empty separator");
  }
  // the parts are found twice: once to count them, once to build them
  th.work_bytes(2 * (by_space ? s.size() : search_work(s.size(), sep.size(), right)));
  return parts_list(
      th,
      [&](auto&& emit) { each_split_part(s, by_space ? nullptr : &sep, maxsplit, right, emit); },
      right);
}
Value m_split(Thread& th, const Value& r, const CallArgs& a) {
  return split_impl(th, r, a, "split", false);
}
Value m_rsplit(Thread& th, const Value& r, const CallArgs& a) {
  return split_impl(th, r, a, "rsplit", true);
}

Value m_splitlines(Thread& th, const Value& r, const CallArgs& a) {
  Value keepv;
  unpack("splitlines", a, {{"keepends", &keepv, true}});
  // The flag must be a real bool; numbers are not taken as true or false here.
  if (given(keepv) && !keepv.is_bool()) want("splitlines", keepv, "bool", "keepends");
  const bool keep = given(keepv) && keepv.as_bool();
  const std::string_view s = recv_str(r);
  th.work_bytes(2 * s.size());
  return parts_list(
      th,
      [&](auto&& emit) {
        size_t i = 0;
        while (i < s.size()) {
          size_t j = i;
          while (j < s.size() && s[j] != '\n' && s[j] != '\r') ++j;
          const size_t end = j;
          // A carriage return followed by a line feed is one line end, while either of them alone
          // is one as well. "a\r\nb\n" gives "a" and "b", with no empty line after the final
          // break.
          if (j < s.size()) j += (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ? 2 : 1;
          emit(s.substr(i, (keep ? j : end) - i));
          i = j;
        }
      },
      false);
}

Value m_format(Thread& th, const Value& r, const CallArgs& a) {
  const std::string_view f = recv_str(r);
  th.work_bytes(f.size());
  std::string out;
  int auto_index = 0;
  // Numbered fields such as {0} and empty ones {} cannot be mixed in one format. Named fields
  // touch neither flag, so they go with both styles.
  bool manual = false, automatic = false;
  // the named arguments by name (the last of a name counts), made for the first named field
  std::unordered_map<std::string_view, const Value*> by_name;
  bool named_indexed = false;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '}') {
      // A doubled brace stands for one literal brace; the extra ++i steps over its second half.
      if (i + 1 < f.size() && f[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw_error("format: single '}' in format");
    }
    if (c != '{') {
      // the text up to the next brace, in one copy
      const size_t brace = f.find_first_of("{}", i);
      const size_t end = brace == std::string_view::npos ? f.size() : brace;
      out += f.substr(i, end - i);
      // Stops one short of the brace, because the loop's own ++i then lands on it.
      i = end - 1;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    const size_t close = f.find('}', i);
    if (close == std::string_view::npos) throw_error("format: unmatched '{' in format");
    std::string_view field = f.substr(i + 1, close - i - 1);
    // The field runs to the first closing brace, so an opening one inside it would mean a nested
    // field cut short; it is refused instead.
    if (field.find('{') != std::string_view::npos)
      throw_error("format: nested replacement fields not supported");
    i = close;
    char conv = 's';
    const size_t bang = field.find('!');
    std::string_view spec;
    const size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      spec = field.substr(colon + 1);
      field = field.substr(0, colon);
    }
    // A '!' after the colon belongs to the spec. In "{x:!r}" it lies at 2 while the field has
    // shrunk to one character, so no conversion is read and the spec is rejected below.
    if (bang != std::string_view::npos && bang < field.size()) {
      const std::string_view c2 = field.substr(bang + 1);
      if (c2 != "s" && c2 != "r")
        throw_error("format: unknown conversion \"" + std::string(c2) + "\"");
      conv = c2[0];
      field = field.substr(0, bang);
    }
    if (!spec.empty())
      throw_error("format: format spec features not supported in replacement fields: " +
                  std::string(spec));
    Value arg;
    if (field.empty()) {
      if (manual)
        throw_error(
            "format: cannot switch from manual field specification to automatic field numbering");
      automatic = true;
      // Running out of arguments is an error, whereas unused arguments are accepted without one;
      // nothing after the loop checks for them.
      if (size_t(auto_index) >= a.positional.size())
        throw_error("format: tuple index out of range");
      arg = a.positional[size_t(auto_index++)];
    } else if (std::all_of(field.begin(), field.end(),
                           [](char ch) { return ch >= '0' && ch <= '9'; })) {
      if (automatic)
        throw_error(
            "format: cannot switch from automatic field numbering to manual field specification");
      manual = true;
      const size_t k = size_t(std::atoll(std::string(field).c_str()));
      if (k >= a.positional.size()) throw_error("format: tuple index out of range");
      arg = a.positional[k];
    } else {
      if (field.find('.') != std::string_view::npos)
        throw_error("format: syntax x.y is not supported in replacement fields: " +
                    std::string(field));
      if (field.find('[') != std::string_view::npos)
        throw_error("format: syntax a[i] is not supported in replacement fields: " +
                    std::string(field));
      // The index is built once and on demand, so formats without named fields do not pay for it.
      // Its keys and pointers refer into `a`, which outlives this call.
      if (!named_indexed) {
        uint64_t name_bytes = 0;
        for (auto& na : a.named) name_bytes += na.name.size();
        th.work_objects(a.named.size());
        th.work_bytes(name_bytes);
        for (auto& na : a.named) by_name[na.name] = &na.value;
        named_indexed = true;
      }
      const auto named = by_name.find(field);
      if (named == by_name.end())
        throw_error("format: keyword " + std::string(field) + " not found");
      arg = *named->second;
    }
    th.work_item();
    if (conv == 'r') {
      repr_into(th, out, arg);
    } else {
      str_into(th, out, arg);
    }
    // Checked after each field, as one short field can bring in a long value; repeating {0} many
    // times is thus stopped while the text grows.
    th.heap.require(out.size());
  }
  return str_value(th, std::move(out));
}

// ---------------------------------------------------------------- list methods

ListObj* recv_list(const Value& r) { return r.as<ListObj>(); }

Value m_append(Thread&, const Value& r, const CallArgs& a) {
  positional("append", a, 1, 1);
  auto* l = recv_list(r);
  l->check_mutable("append to");
  l->items.push_back(a.positional[0]);
  // The charge is renewed only when the elements outgrow what was last charged, which keeps a loop
  // of appends from recalculating it each time.
  if (l->items.size() * sizeof(Value) > l->charged) l->recharge();
  return Value();
}

Value m_clear(Thread&, const Value& r, const CallArgs& a) {
  positional("clear", a, 0, 0);
  // One function serves the method tables of both lists and dicts, so it has to look at the
  // receiver's type before casting.
  if (r.is(ObjType::List)) {
    auto* l = recv_list(r);
    l->check_mutable("clear");
    l->items.clear();
  } else {
    auto* d = r.as<DictObj>();
    d->check_mutable("clear");
    d->clear();
  }
  return Value();
}

Value m_extend(Thread& th, const Value& r, const CallArgs& a) {
  positional("extend", a, 1, 1);
  auto* l = recv_list(r);
  l->check_mutable("extend");
  if (!is_iterable(a.positional[0]))
    throw_error("extend: got " + std::string(type_name(a.positional[0])) + ", want iterable");
  // The new elements are collected in a separate vector first. With x.extend(x), inserting
  // straight from the list would read from a vector that is being changed.
  auto items = iterate_all(th, a.positional[0]);
  l->items.insert(l->items.end(), items.begin(), items.end());
  l->recharge();
  return Value();
}

Value m_list_index(Thread& th, const Value& r, const CallArgs& a) {
  positional("index", a, 1, 3);
  auto& items = recv_list(r)->items;
  size_t lo, hi;
  // Shares the bounds rules of the string methods. A start after the end needs no special case,
  // because the loop then does not run and the value is reported as missing.
  str_bounds("index", a, 1, items.size(), lo, hi);
  for (size_t i = lo; i < hi; ++i) {
    th.work_item();
    if (equals(th, items[i], a.positional[0])) return Value::integer(int64_t(i));
  }
  throw_error("index: value not in list");
}

Value m_insert(Thread& th, const Value& r, const CallArgs& a) {
  positional("insert", a, 2, 2);
  auto* l = recv_list(r);
  l->check_mutable("insert into");
  int64_t i = want_int("insert", a.positional[0]);
  const int64_t n = int64_t(l->items.size());
  // Out-of-range positions go to the nearest end instead of failing. In a list of 3, -1 inserts
  // before the last element, -9 at the front and 10 at the back.
  if (i < 0) i += n;
  i = std::clamp<int64_t>(i, 0, n);
  // The elements from i on move up by one, so inserting at the front is charged for the whole list
  // and inserting at the end for nothing.
  th.work_items(uint64_t(n - i));
  l->items.insert(l->items.begin() + i, a.positional[1]);
  l->recharge();
  return Value();
}

Value m_pop(Thread& th, const Value& r, const CallArgs& a) {
  if (r.is(ObjType::Dict)) {
    positional("pop", a, 1, 2);
    auto* d = r.as<DictObj>();
    Value out;
    // The erased value is handed out through `out`. Without such a key the default is returned if
    // there is one, even if it is None; otherwise the missing key is an error.
    if (d->erase(th, a.positional[0], &out)) return out;
    if (a.positional.size() == 2) return a.positional[1];
    throw_error("pop: missing key " + repr_of(th, a.positional[0]));
  }
  positional("pop", a, 0, 1);
  auto* l = recv_list(r);
  const int64_t n = int64_t(l->items.size());
  int64_t i = a.positional.empty() ? n - 1 : want_int("pop", a.positional[0]);
  // The default index is already n - 1 and must not be shifted again: for an empty list it is -1
  // and fails the range check. An explicit -1 on 3 elements becomes 2.
  if (i < 0 && !a.positional.empty()) i += n;
  if (i < 0 || i >= n) {
    throw_error("pop: index " +
                (a.positional.empty() ? std::to_string(i) : int_to_string(a.positional[0])) +
                " out of range [" + std::to_string(-n) + ":" + std::to_string(n - 1) + "]");
  }
  l->check_mutable("pop from");
  th.work_items(uint64_t(n - i));
  // The value is moved out before erase closes the gap over its slot.
  Value out = std::move(l->items[size_t(i)]);
  l->items.erase(l->items.begin() + i);
  return out;
}

Value m_remove(Thread& th, const Value& r, const CallArgs& a) {
  positional("remove", a, 1, 1);
  auto* l = recv_list(r);
  l->check_mutable("remove from");
  th.work_items(l->items.size());
  for (size_t i = 0; i < l->items.size(); ++i) {
    // Only the first equal element is removed. Returning directly after the erase also keeps the
    // loop from using positions that have shifted.
    if (equals(th, l->items[i], a.positional[0])) {
      l->items.erase(l->items.begin() + int64_t(i));
      return Value();
    }
  }
  throw_error("remove: element not found");
}

// ---------------------------------------------------------------- dict methods

DictObj* recv_dict(const Value& r) { return r.as<DictObj>(); }

Value m_get(Thread& th, const Value& r, const CallArgs& a) {
  positional("get", a, 1, 2);
  // The stored value is copied out at once, and None stands in for a missing key without a
  // default. A key stored with the value None looks the same to the script.
  if (Value* v = recv_dict(r)->get(th, a.positional[0])) return *v;
  return a.positional.size() == 2 ? a.positional[1] : Value();
}

Value m_items(Thread& th, const Value& r, const CallArgs& a) {
  positional("items", a, 0, 0);
  // `live` is the count without erased entries, so the check and the reserve match what
  // for_each_live emits.
  const size_t n = recv_dict(r)->live;
  th.heap.require(pairs_cost(n));
  th.work_objects(n);
  std::vector<Value> out;
  out.reserve(n);
  recv_dict(r)->for_each_live([&](const DictObj::Entry& e) {
    out.push_back(new_tuple_value(th.heap, {e.key, e.value}));
  });
  return list_of(th, std::move(out));
}
Value m_keys(Thread& th, const Value& r, const CallArgs& a) {
  positional("keys", a, 0, 0);
  th.work_items(recv_dict(r)->live);
  std::vector<Value> out;
  recv_dict(r)->for_each_live([&](const DictObj::Entry& e) { out.push_back(e.key); });
  return list_of(th, std::move(out));
}
Value m_values(Thread& th, const Value& r, const CallArgs& a) {
  positional("values", a, 0, 0);
  th.work_items(recv_dict(r)->live);
  std::vector<Value> out;
  recv_dict(r)->for_each_live([&](const DictObj::Entry& e) { out.push_back(e.value); });
  return list_of(th, std::move(out));
}

Value m_popitem(Thread& th, const Value& r, const CallArgs& a) {
  positional("popitem", a, 0, 0);
  auto* d = recv_dict(r);
  // Returns the oldest live entry. The search starts at first_live instead of 0, so a series of
  // popitem calls does not walk over the same erased entries again.
  for (size_t i = d->first_live; i < d->entries.size(); ++i) {
    th.work_item();
    const DictObj::Entry& e = d->entries[i];
    if (!e.live) continue;
    if (!d->frozen()) d->first_live = i;  // a frozen dict is read by other threads
    // The key is copied before the erase, because e refers into the entries that erase is about to
    // change.
    Value k = e.key, v;
    d->erase(th, k, &v);
    return new_tuple_value(th.heap, {k, v});
  }
  throw_error("popitem: empty dict");
}

Value m_setdefault(Thread& th, const Value& r, const CallArgs& a) {
  positional("setdefault", a, 1, 2);
  auto* d = recv_dict(r);
  // An existing key is answered before set() is reached, so in that case the dict is not written
  // to.
  if (Value* v = d->get(th, a.positional[0])) return *v;
  Value dflt = a.positional.size() == 2 ? a.positional[1] : Value();
  d->set(th, a.positional[0], dflt);
  return dflt;
}

Value m_update(Thread& th, const Value& r, const CallArgs& a) {
  auto* d = recv_dict(r);
  // Checked here and not left to set(), so that update() without arguments on a dict that cannot
  // be changed still fails.
  d->check_mutable("insert into");
  dict_update(th, d, "update", a);
  return Value();
}

// ---------------------------------------------------------------- method tables (sorted)

constexpr MethodEntry kStringMethods[] = {
    {"capitalize", m_capitalize},
    {"codepoint_ords", m_codepoint_ords},
    {"codepoints", m_codepoints},
    {"count", m_count},
    {"elem_ords", m_elem_ords},
    {"elems", m_elems},
    {"endswith", m_endswith},
    {"find", m_find},
    {"format", m_format},
    {"index", m_index},
    {"isalnum", m_isalnum},
    {"isalpha", m_isalpha},
    {"isdigit", m_isdigit},
    {"islower", m_islower},
    {"isspace", m_isspace},
    {"istitle", m_istitle},
    {"isupper", m_isupper},
    {"join", m_join},
    {"lower", m_lower},
    {"lstrip", m_lstrip},
    {"partition", m_partition},
    {"removeprefix", m_removeprefix},
    {"removesuffix", m_removesuffix},
    {"replace", m_replace},
    {"rfind", m_rfind},
    {"rindex", m_rindex},
    {"rpartition", m_rpartition},
    {"rsplit", m_rsplit},
    {"rstrip", m_rstrip},
    {"split", m_split},
    {"splitlines", m_splitlines},
    {"startswith", m_startswith},
    {"strip", m_strip},
    {"title", m_title},
    {"upper", m_upper},
};
// Keep the names in ascending byte order, as in the string table above: find_method searches by
// halving, and an entry out of place could not be found reliably.
constexpr MethodEntry kListMethods[] = {
    {"append", m_append}, {"clear", m_clear}, {"extend", m_extend}, {"index", m_list_index},
    {"insert", m_insert}, {"pop", m_pop},     {"remove", m_remove},
};
constexpr MethodEntry kDictMethods[] = {
    {"clear", m_clear},
    {"get", m_get},
    {"items", m_items},
    {"keys", m_keys},
    {"pop", m_pop},
    {"popitem", m_popitem},
    {"setdefault", m_setdefault},
    {"update", m_update},
    {"values", m_values},
};

std::span<const MethodEntry> methods_of(ObjType t) {
  switch (t) {
    case ObjType::String: return kStringMethods;
    case ObjType::List: return kListMethods;
    case ObjType::Dict: return kDictMethods;
    // Types without built-in methods get an empty span, so lookups and name lists need no special
    // case for them.
    default: return {};
  }
}

std::span<const MethodEntry> methods_of(const Value& v) {
  if (!v.is_object()) return {};
  return methods_of(v.obj()->obj_type());
}

struct UniverseEntry {
  std::string_view name;
  BuiltinFn fn;
};
// The order here is free, because universe() sorts the names after adding the three constants.
constexpr UniverseEntry kUniverse[] = {
    {"abs", b_abs},     {"all", b_all},     {"any", b_any},           {"bool", b_bool},
    {"chr", b_chr},     {"dict", b_dict},   {"dir", b_dir},           {"enumerate", b_enumerate},
    {"fail", b_fail},   {"float", b_float}, {"getattr", b_getattr},   {"hasattr", b_hasattr},
    {"hash", b_hash},   {"int", b_int},     {"len", b_len},           {"list", b_list},
    {"max", b_max},     {"min", b_min},     {"ord", b_ord},           {"print", b_print},
    {"range", b_range}, {"repr", b_repr},   {"reversed", b_reversed}, {"sorted", b_sorted},
    {"str", b_str},     {"tuple", b_tuple}, {"type", b_type},         {"zip", b_zip},
};

}  // namespace

// Values that are not heap objects have no type tag to look up, so they are answered with null
// before obj() is called.
const MethodEntry* find_method(const Value& recv, std::string_view name) {
  if (!recv.is_object()) return nullptr;
  return find_method(recv.obj()->obj_type(), name);
}

const MethodEntry* find_method(ObjType type, std::string_view name) {
  auto ms = methods_of(type);
  // lower_bound gives the first name not less than the one sought, which may be a different name
  // or the end; both are ruled out before the entry is returned. The pointer refers to a constant
  // table and stays valid.
  auto it = std::lower_bound(ms.begin(), ms.end(), name,
                             [](const MethodEntry& m, std::string_view n) { return m.name < n; });
  if (it != ms.end() && it->name == name) return &*it;
  return nullptr;
}

// Makes a new callable that holds the receiver, so `f = x.append` can be stored and called later.
// Code that calls at once can use find_method and pass the receiver itself, without this object.
Value bind_method(Heap& h, const Value& recv, const MethodEntry& m) {
  auto* b = new BuiltinObj(h, m.name, m.fn);
  b->receiver = recv;
  return Value::object(b);
}

std::optional<Value> builtin_method(Thread& th, const Value& recv, std::string_view name) {
  if (const MethodEntry* m = find_method(recv, name)) return bind_method(th.heap, recv, *m);
  return std::nullopt;
}

std::vector<std::string> builtin_method_names(const Value& recv) {
  std::vector<std::string> out;
  for (auto& m : methods_of(recv)) out.emplace_back(m.name);
  return out;
}

// Writes the closing line about lost output, and nothing if no byte was cut. The counter is
// cleared before writing, so a second call is silent even if the first attempt failed. Since the
// function is noexcept, an exception from the host's print has to end here.
void Thread::finish_print() noexcept {
  if (print_cut_ == 0) return;
  const size_t cut = print_cut_;
  print_cut_ = 0;
  try {
    write_print(*this,
                "print: output past " + std::to_string(kMaxPrintBytes) + " bytes" + cut_note(cut));
  } catch (...) {
    // the evaluation's own outcome stands; the summary line is lost
  }
}

const NamespaceObj& universe() {
  // Built on first use; the language makes initialisation of a local static run once even when
  // several threads arrive together. Freezing comes last, after the members have been added and
  // sorted, because evaluations share this object.
  static const NamespaceObj* u = [] {
    Heap& h = universe_heap();
    auto* ns = new NamespaceObj(h);
    ns->name = "universe";
    ns->members.emplace_back("False", Value::boolean(false));
    ns->members.emplace_back("None", Value());
    ns->members.emplace_back("True", Value::boolean(true));
    for (auto& e : kUniverse)
      ns->members.emplace_back(std::string(e.name), Value::object(new BuiltinObj(h, e.name, e.fn)));
    std::sort(ns->members.begin(), ns->members.end(),
              [](auto& a, auto& b) { return a.first < b.first; });
    Value keep = Value::object(ns);
    freeze_value(keep);
    return ns;
  }();
  return *u;
}

// ---------------------------------------------------------------- the % operator

Value string_format(Thread& th, std::string_view f, const Value& args) {
  th.work_bytes(f.size());
  std::string out;
  std::vector<Value> list;
  // A tuple supplies one argument for each conversion and another value counts as a single
  // argument. To print a tuple itself, a script has to wrap it: "%s" % ((1, 2),).
  const bool is_tuple = args.is(ObjType::Tuple);
  if (is_tuple)
    list = args.as<TupleObj>()->items;
  else
    list.push_back(args);
  size_t next = 0;
  bool used_mapping = false;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c != '%') {
      // the text up to the next conversion, in one copy
      const size_t end = std::min(f.find('%', i), f.size());
      out += f.substr(i, end - i);
      // Stops one short of the '%', since the loop's ++i moves onto it; at the end of the text it
      // ends the loop.
      i = end - 1;
      continue;
    }
    if (i + 1 >= f.size()) throw_error("incomplete format");
    Value arg;
    bool have = false;
    if (f[i + 1] == '(') {
      const size_t close = f.find(')', i);
      if (close == std::string_view::npos) throw_error("incomplete format key");
      if (!args.is(ObjType::Dict)) throw_error("format requires a mapping");
      // The key lies between the parentheses. In "%(key)s" the sign is at 0 and the closing one at
      // 5, so 5 - 0 - 2 = 3 characters are taken from position 2. i then moves to the ')' so that
      // the conversion letter follows it, as in the plain form.
      Value key = new_string_value(th.heap, std::string(f.substr(i + 2, close - i - 2)));
      Value* v = args.as<DictObj>()->get(th, key);
      if (v == nullptr) throw_error("key " + repr_of(th, key) + " not in dict");
      arg = *v;
      have = true;
      used_mapping = true;
      i = close;
      if (i + 1 >= f.size()) throw_error("incomplete format");
    }
    const char conv = f[i + 1];
    ++i;
    // A doubled percent sign is handled before an argument is fetched, so it uses none up.
    if (conv == '%') {
      out += '%';
      continue;
    }
    if (!have) {
      if (next >= list.size()) throw_error("not enough arguments for format string");
      arg = list[next++];
    }
    th.work_item();
    switch (conv) {
      case 's': str_into(th, out, arg); break;
      case 'r': repr_into(th, out, arg); break;
      case 'd':
      case 'i':
      case 'o':
      case 'x':
      case 'X': {
        Value iv = arg;
        // A bool is refused by name here instead of being printed as 0 or 1. Floats are accepted
        // and cut toward zero, so "%d" % -2.7 gives -2.
        if (arg.is_bool())
          throw_error("%" + std::string(1, conv) + " format: cannot convert bool to int");
        if (arg.is_float()) {
          const double d = arg.as_float();
          if (std::isnan(d)) throw_error("cannot convert float NaN to integer");
          if (std::isinf(d)) throw_error("cannot convert float infinity to integer");
          iv = int_from_double(th.heap, std::trunc(d));
        } else if (!arg.is_int()) {
          throw_error("%" + std::string(1, conv) +
                      " format requires integer: " + std::string(type_name(arg)));
        }
        // Writing a wide integer in digits can cost more than its length suggests, so the steps
        // are charged before the text is made.
        th.work_steps(int_text_steps(iv));
        if (conv == 'd' || conv == 'i') {
          out += int_to_string(iv);
        } else {
          std::string t = int_to_string(iv, conv == 'o' ? 8 : 16);
          if (conv == 'X') {
            // The digits are produced in lower case, so %X converts them afterwards; digits 0 to 9
            // and a minus sign are unaffected.
            for (auto& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
          }
          out += t;
        }
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'F':
      case 'G': {
        double d;
        if (arg.is_float()) {
          d = arg.as_float();
        } else if (arg.is_int()) {
          d = int_to_double(arg);
        } else {
          throw_error("%" + std::string(1, conv) + " format requires float, not " +
                      std::string(type_name(arg)));
        }
        const char lc = char(std::tolower(static_cast<unsigned char>(conv)));
        // %g uses the shared default float text, and the other two ask for 6 places. The capital
        // forms are made from the same text, so an exponent mark or a word such as inf becomes
        // upper case as well.
        std::string t = lc == 'g' ? format_float(d) : format_float(d, lc, 6);
        if (conv != lc) {
          for (auto& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        }
        out += t;
        break;
      }
      case 'c': {
        if (arg.is_int()) {
          int64_t cp;
          if (!int_fits_int64(arg, cp) || cp < 0 || cp > 0x10FFFF)
            throw_error("%c format requires a valid Unicode code point, got " + int_to_string(arg));
          append_utf8(out, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : uint32_t(cp));
        } else if (arg.is_string()) {
          size_t len = 0;
          const std::string_view s = arg.str();
          // decode_utf8 runs first and sets len, which is then compared with the whole size: the
          // string must be exactly one sequence. The empty string is tested before, because there
          // is nothing to decode.
          if (s.empty() || (decode_utf8(s, 0, len), len != s.size()))
            throw_error("%c format requires a single-character string");
          out += s;
        } else {
          throw_error("%c format requires int or single-character string, not " +
                      std::string(type_name(arg)));
        }
        break;
      }
      default: throw_error("format string contains unknown conversion %" + std::string(1, conv));
    }
    if (!th.heap.fits(out.size())) th.heap.charge(out.size());
  }
  // Left-over arguments are an error: "%d" % (1, 2) uses one of two. A lone dict is exempt, since
  // it may serve as a mapping whose keys the format does not use.
  if (!used_mapping && next < list.size() && !(list.size() == 1 && args.is(ObjType::Dict))) {
    throw_error("too many arguments for format string");
  }
  return new_string_value(th.heap, std::move(out));
}

// ---------------------------------------------------------------- host functions

namespace {

std::string_view param_type_name(ParamType t) {
  switch (t) {
    case ParamType::Str: return "string";
    case ParamType::Int: return "int";
    case ParamType::Bool: return "bool";
    // The default also covers a type without a restriction, for which type_matches below accepts
    // whatever was passed.
    default: return "value";
  }
}

bool type_matches(ParamType t, const Value& v) {
  switch (t) {
    case ParamType::Str: return v.is_string();
    case ParamType::Int: return v.is_int();
    case ParamType::Bool: return v.is_bool();
    default: return true;
  }
}

// Makes a new Value for each call from the plain C++ value stored in the spec, so the spec itself
// holds no object of a script's heap. An alternative other than the three tested gives None.
Value default_value(Heap& h, const ParamDefault& d) {
  if (std::holds_alternative<bool>(d)) return Value::boolean(std::get<bool>(d));
  if (std::holds_alternative<int64_t>(d)) return Value::integer(std::get<int64_t>(d));
  if (std::holds_alternative<std::string>(d)) return new_string_value(h, std::get<std::string>(d));
  return Value();
}

}  // namespace

// Binds a script's arguments to the parameters of a host function and calls it. Positions are
// handed out first, then names, then defaults and type checks; slots and given_flags run parallel
// to params, and their index is the one the host uses with Arguments.
Value call_native(Thread& th, const BuiltinObj& self, const CallArgs& a) {
  const NativeSpec& spec = *self.native;
  const std::string& fn = spec.name;
  const auto& params = spec.params;
  std::vector<Value> slots(params.size(), Value::unbound());
  std::vector<bool> given_flags(params.size(), false);
  int args_slot = -1, kwargs_slot = -1;
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].pass == ParamPass::Args) args_slot = int(i);
    if (params[i].pass == ParamPass::Kwargs) kwargs_slot = int(i);
  }
  // positional arguments fill the parameters that take them, in order
  size_t p = 0;
  std::vector<Value> extra;
  for (auto& v : a.positional) {
    while (p < params.size() && params[p].pass != ParamPass::PositionalOnly &&
           params[p].pass != ParamPass::PositionalOrNamed) {
      // A collecting or named-only parameter ends the positional ones. For the parameters a, *args
      // and b, the call f(1, 2, 3) sets a to 1 and leaves 2 and 3 for args; b must come by name.
      if (params[p].pass == ParamPass::Args || params[p].pass == ParamPass::NamedOnly ||
          params[p].pass == ParamPass::Kwargs) {
        p = params.size();
        break;
      }
      ++p;
    }
    if (p < params.size()) {
      slots[p] = v;
      given_flags[p] = true;
      ++p;
    } else if (args_slot >= 0) {
      extra.push_back(v);
    } else {
      size_t max = 0;
      // The comparison adds 1 for each parameter that can be filled by position, so the message
      // states the real limit and not the total number of parameters.
      for (auto& prm : params)
        max += prm.pass == ParamPass::PositionalOnly || prm.pass == ParamPass::PositionalOrNamed;
      throw_error(fn + ": got " + std::to_string(a.positional.size()) +
                  " positional arguments, want at most " + std::to_string(max));
    }
  }
  if (args_slot >= 0) {
    th.work_items(extra.size());
    // The tuple is made even when no extra arguments came, so the host finds an empty tuple there
    // and not an unbound slot. The same holds for the kwargs dict below.
    slots[size_t(args_slot)] = new_tuple_value(th.heap, std::move(extra));
    given_flags[size_t(args_slot)] = true;
  }
  DictObj* kwargs = nullptr;
  if (kwargs_slot >= 0) {
    kwargs = new DictObj(th.heap);
    slots[size_t(kwargs_slot)] = Value::object(kwargs);
    given_flags[size_t(kwargs_slot)] = true;
  }
  // Each name is looked for by a linear walk, charged as half the parameters on average, plus 10
  // steps when it may have to go into the kwargs dict.
  th.work_steps(a.named.size() * (params.size() / 2 + (kwargs != nullptr ? 10 : 0)));
  for (auto& na : a.named) {
    size_t k = 0;
    // A name that belongs to a positional-only parameter is not matched, so it goes to kwargs like
    // an unknown one, or fails if there is none.
    while (k < params.size() &&
           !(params[k].name == na.name && (params[k].pass == ParamPass::PositionalOrNamed ||
                                           params[k].pass == ParamPass::NamedOnly)))
      ++k;
    if (k < params.size()) {
      // The slot may have been filled by position or by an earlier use of the same name; both are
      // reported as multiple values.
      if (given_flags[k])
        throw_error(fn + ": got multiple values for parameter \"" + std::string(na.name) + "\"");
      slots[k] = na.value;
      given_flags[k] = true;
      continue;
    }
    if (kwargs == nullptr) {
      // The names that could have been meant are gathered only on this failing path, and those
      // that cannot be passed by name are left out of the suggestion.
      std::vector<std::string> names;
      for (auto& prm : params) {
        if (prm.pass == ParamPass::PositionalOrNamed || prm.pass == ParamPass::NamedOnly)
          names.push_back(prm.name);
      }
      std::string msg = fn + ": unexpected keyword argument \"" + std::string(na.name) + "\"";
      const std::string hint = did_you_mean(na.name, names);
      if (!hint.empty()) msg += " (did you mean " + hint + "?)";
      throw_error(msg);
    }
    th.work_bytes(na.name.size());
    kwargs->set(th, new_string_value(th.heap, std::string(na.name)), na.value);
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const ParamSpec& prm = params[i];
    if (prm.pass == ParamPass::Args || prm.pass == ParamPass::Kwargs) continue;
    if (!given_flags[i]) {
      if (prm.required) throw_error(fn + ": missing argument for " + prm.name);
      // A default marks the slot as given, whereas an optional parameter without one becomes None
      // and keeps its flag false, so the two cases stay distinguishable. Both skip the type check
      // below, which is for values the script passed.
      if (prm.default_value) {
        slots[i] = default_value(th.heap, *prm.default_value);
        given_flags[i] = true;
      } else {
        slots[i] = Value();
      }
      continue;
    }
    // Passing None explicitly counts as given and is checked like other values, so it fails for a
    // string, int or bool parameter even if that parameter is optional.
    if (!type_matches(prm.type, slots[i])) {
      throw_error(fn + ": for parameter " + prm.name + ": got " + std::string(type_name(slots[i])) +
                  ", want " + std::string(param_type_name(prm.type)));
    }
  }
  Arguments args(th, spec, std::move(slots), std::move(given_flags));
  try {
    return spec.fn(th, args);
  } catch (EvalError&) {
    throw;
  } catch (const std::exception& ex) {
    EvalError e;
    e.kind = ErrorKind::Native;
    e.message = ex.what();
    e.cause = std::current_exception();
    throw e;
  }
}

std::string_view Arguments::str(size_t i) const {
  // at() throws std::out_of_range for a wrong index, which call_native reports as a Native error
  // when it happens inside a host function. The view returned refers to the string held by the
  // slot, so it should not be kept after the call.
  const Value& v = slots_.at(i);
  if (!v.is_string())
    throw_error(spec_.name + ": for parameter " + spec_.params.at(i).name + ": got " +
                std::string(type_name(v)) + ", want string");
  return v.str();
}

int64_t Arguments::integer(size_t i) const {
  const Value& v = slots_.at(i);
  int64_t out;
  // The type is tested again although call_native checks declared types, because a parameter may
  // accept any value and an optional one may have been left as None.
  if (!v.is_int())
    throw_error(spec_.name + ": for parameter " + spec_.params.at(i).name + ": got " +
                std::string(type_name(v)) + ", want int");
  if (!int_fits_int64(v, out)) {
    throw_error(spec_.name + ": for parameter " + spec_.params.at(i).name + ": " +
                int_to_string(v) + " out of range (want value in signed 64-bit range)");
  }
  return out;
}

int32_t Arguments::int32(size_t i) const {
  // Goes through integer(), so wrong types and values beyond 64 bits are reported there and only
  // the narrower range is left to test: 2147483648 fails here.
  const int64_t v = integer(i);
  if (v < INT32_MIN || v > INT32_MAX) {
    throw_error(spec_.name + ": for parameter " + spec_.params.at(i).name + ": " +
                std::to_string(v) + " out of range (want value in signed 32-bit range)");
  }
  return int32_t(v);
}

bool Arguments::flag(size_t i) const {
  const Value& v = slots_.at(i);
  // Numbers are not read as true or false. An optional flag without a default holds None when left
  // out and fails here, so a host has to check for its presence first.
  if (!v.is_bool())
    throw_error(spec_.name + ": for parameter " + spec_.params.at(i).name + ": got " +
                std::string(type_name(v)) + ", want bool");
  return v.as_bool();
}

}  // namespace norva::starlark
