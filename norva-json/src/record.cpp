/*
 * Reads, writes and prints C++ structs by walking tables that describe their members, with a set
 * of type-erased function pointers (a Kind) doing the work for each member type. Tables are built
 * and checked by make_record and enumeration, and then drive every operation. Reading enters at
 * read_record, which picks the object or array form and hands members to their kinds, which may
 * come back to read_record for nested records. Members whose table is not yet settled, those of
 * flattened parts and tagged choices, are copied out as JSON text and read again by a second
 * Reader, whose errors are then moved to the enclosing value's end. Apart from the tables, the
 * shared state is a mutex-guarded list of registered record types.
 */
#include "norva-json/src/record.hpp"

#include <fmt/format.h>

#include <bitset>
#include <mutex>
#include <stdexcept>

#include "norva-error/src/no_destructor.hpp"

#include "norva-json/src/number.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::json {

// ---- scalar kinds --------------------------------------------------------------------------

namespace {

// The pointer must be to exactly a T: the table's pairing of kind and member is the one guarantee,
// since nothing is checked here.
template <class T>
const T& as(const void* p) {
  return *static_cast<const T*>(p);
}
template <class T>
T& as(void* p) {
  return *static_cast<T*>(p);
}

// Used by kinds with no absent form, so omit_empty still writes a 0 or a false.
bool never_empty(const void*) { return false; }

// fmt prints a uint8_t as a number, not as a character, so one template serves every integer
// width.
template <class T>
void debug_number(std::string& out, const void* in) {
  out += fmt::to_string(as<T>(in));
}

}  // namespace

const Kind& kind_string() {
  static const Kind k{
      [](Reader& r, void* out) {
        std::string scratch;
        const std::string_view text = r.read_string(scratch);
        // A string with escapes was decoded into the scratch text: take it over, uncopied.
        if (!scratch.empty() && text.data() == scratch.data() && text.size() == scratch.size()) {
          as<std::string>(out) = std::move(scratch);
        } else {
          // The text is a view that does not cover the scratch string, so it has to be copied. An
          // empty string lands here too.
          as<std::string>(out).assign(text);
        }
      },
      [](Writer& w, const void* in) { w.string_value(as<std::string>(in)); },
      [](std::string& out, const void* in) { out += debug_quoted(as<std::string>(in)); },
      [](const void* in) { return as<std::string>(in).empty(); },
  };
  return k;
}

const Kind& kind_bool() {
  static const Kind k{
      [](Reader& r, void* out) { as<bool>(out) = r.read_bool(); },
      [](Writer& w, const void* in) { w.bool_value(as<bool>(in)); },
      [](std::string& out, const void* in) { out += as<bool>(in) ? "true" : "false"; },
      never_empty,
  };
  return k;
}

namespace {

// These are named arrays because a string literal cannot be a template argument, and unsigned_kind
// takes its message name as one.
constexpr char kU8[] = "u8";
constexpr char kU32[] = "u32";
constexpr char kU64[] = "u64";
constexpr char kUsize[] = "usize";

// An unsigned integer of type T, at most Max, named Name in messages.
template <class T, uint64_t Max, const char* Name>
const Kind& unsigned_kind() {
  static const Kind k{
      [](Reader& r, void* out) { as<T>(out) = static_cast<T>(r.read_unsigned(Max, Name)); },
      [](Writer& w, const void* in) { w.u64_value(as<T>(in)); },
      debug_number<T>,
      never_empty,
  };
  return k;
}

}  // namespace

// The name is part of the template arguments, so u64 and usize get separate kinds although both
// hold a uint64_t and share the same limit.
const Kind& kind_u8() { return unsigned_kind<uint8_t, UINT8_MAX, kU8>(); }
const Kind& kind_u32() { return unsigned_kind<uint32_t, UINT32_MAX, kU32>(); }
const Kind& kind_u64() { return unsigned_kind<uint64_t, UINT64_MAX, kU64>(); }
const Kind& kind_usize() { return unsigned_kind<uint64_t, UINT64_MAX, kUsize>(); }
// The kind that follows from std::optional<uint64_t> would say "u64" in its messages. Passing
// kind_usize as the inner reader keeps "usize".
const Kind& kind_optional_usize() {
  static const Kind k = detail::optional_kind<uint64_t, &kind_usize>();
  return k;
}
const Kind& kind_usize_list() {
  static const Kind k = detail::list_kind<uint64_t, &kind_usize>();
  return k;
}

const Kind& kind_i64() {
  static const Kind k{
      [](Reader& r, void* out) { as<int64_t>(out) = r.read_i64(); },
      [](Writer& w, const void* in) { w.i64_value(as<int64_t>(in)); },
      debug_number<int64_t>,
      never_empty,
  };
  return k;
}

const Kind& kind_f64() {
  static const Kind k{
      [](Reader& r, void* out) { as<double>(out) = r.read_f64(); },
      [](Writer& w, const void* in) { w.f64_value(as<double>(in)); },
      [](std::string& out, const void* in) {
        // Non-finite values are spelled out here, so format_f64 is given finite numbers only.
        const double v = as<double>(in);
        out +=
            std::isfinite(v) ? format_f64(v) : (std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf"));
      },
      never_empty,
  };
  return k;
}

// Emptiness here means null alone: with omit_empty, a free-form value holding "" or [] is still
// written.
const Kind& kind_value() {
  static const Kind k{
      [](Reader& r, void* out) { as<Value>(out) = r.read_value(); },
      [](Writer& w, const void* in) { w.value(as<Value>(in)); },
      [](std::string& out, const void* in) { out += to_string(as<Value>(in)); },
      [](const void* in) { return as<Value>(in).is_null(); },
  };
  return k;
}

// ---- tables ----------------------------------------------------------------------------------

namespace {

// "one of `a`, `b`", "`a` or `b`", "`a`".
std::string name_list(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Reached with three or more names. An empty list would leave a bare "one of ", so both callers
  // test for that first.
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// productId -> product_id, baseURL -> base_url.
std::string snake_case(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      // An underscore goes in only where a capital follows something other than a capital or an
      // underscore, so a run of capitals stays together: in baseURL the U gets one, the R and L do
      // not. A digit counts as lower case: v2Beta gives v2_beta.
      const bool prev_lower =
          i > 0 && !(key[i - 1] >= 'A' && key[i - 1] <= 'Z') && key[i - 1] != '_';
      if (i > 0 && prev_lower) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c == '-' ? '_' : c);
    }
  }
  return out;
}

// api-key -> ApiKey, tool_use -> ToolUse, mainFrame -> MainFrame.
std::string camel_case(std::string_view name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') {
      upper = true;
      continue;
    }
    // Any character that is not a separator uses up the pending capital, even one that has no
    // upper case: tool_2x gives Tool2x.
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

}  // namespace

namespace {

// A field the array form may leave off at its end.
bool may_leave_off(const FieldDesc& f) {
  // Optional is not among these: its key may be missing from an object, but its array element is
  // still needed.
  return f.options.presence == Presence::Defaulted || f.options.presence == Presence::DefaultNone;
}

// Every key and alias the object form of `d` matches, flattened parts included: a key listed
// twice would leave one of its fields unreachable.
void refuse_repeated_keys(const RecordDesc& d, const RecordDesc& part,
                          std::vector<std::string_view>& seen) {
  // `d` stays the outermost record through the recursion, so the message names the table being
  // built, while `seen` gathers keys across all its parts. An alias equal to its own field's key
  // is refused as well.
  for (const FieldDesc& f : part.fields) {
    if (f.options.presence == Presence::Flatten) {
      refuse_repeated_keys(d, *f.flattened, seen);
      continue;
    }
    auto note = [&](std::string_view key) {
      for (std::string_view other : seen) {
        if (other == key)
          throw std::logic_error(
              fmt::format("record {}: the key `{}` is listed twice", d.name, key));
      }
      seen.push_back(key);
    };
    note(f.key);
    if (!f.options.alias.empty()) note(f.options.alias);
  }
}

}  // namespace

// Turns the field list into a checked table and works out the texts that later errors quote. A bad
// table throws std::logic_error here, when it is built, and not when some input happens to reach
// the bad field.
RecordDesc detail::make_record(std::string_view name, const FieldDesc* fields, size_t count,
                               Strictness strictness) {
  RecordDesc d;
  d.name = std::string(name);
  d.fields.assign(fields, fields + count);
  d.strict = strictness == Strictness::RefuseUnknown;
  d.expecting = "struct " + d.name;
  d.expecting_array = fmt::format("struct {} with {} element{}", d.name, d.fields.size(),
                                  d.fields.size() == 1 ? "" : "s");
  std::vector<std::string_view> keys;
  for (FieldDesc& f : d.fields) {
    if (f.options.presence == Presence::Flatten) {
      if (f.flattened == nullptr) {
        throw std::logic_error(
            fmt::format("record {}: the flattened field `{}` is no record", d.name, f.key));
      }
      d.has_flatten = true;
    } else if (f.kind == nullptr) {
      throw std::logic_error(fmt::format("record {}: the field `{}` has no kind", d.name, f.key));
    }
    // Presence is checked against the member's type both ways: an optional member may not be
    // defaulted, and default_none needs an optional member.
    if (f.options.presence == Presence::Defaulted && f.holds_optional) {
      throw std::logic_error(fmt::format(
          "record {}: the field `{}` holds an optional value: declare it optional (its array "
          "element is needed) or default_none (its array element may be left off)",
          d.name, f.key));
    }
    if (f.options.presence == Presence::DefaultNone && !f.holds_optional) {
      throw std::logic_error(fmt::format(
          "record {}: the field `{}` is default_none but holds no optional value", d.name, f.key));
    }
    // Each field that must be present overwrites the count, so the last one decides. For required,
    // defaulted, required, defaulted it goes 1, 1, 3, 3, and the array form needs 3 elements.
    if (!may_leave_off(f)) d.array_min = static_cast<size_t>(&f - d.fields.data()) + 1;
    f.debug_name = snake_case(f.key);
    keys.push_back(f.key);
    if (!f.options.alias.empty()) keys.push_back(f.options.alias);
  }
  d.known_keys = keys.empty() ? std::string() : name_list(keys);
  // This comes after the loop because it follows the flattened pointers, which the loop has shown
  // not to be null.
  std::vector<std::string_view> seen;
  refuse_repeated_keys(d, d, seen);
  return d;
}

// The names must stand in the order of the enumerators, counted from 0: reading casts the index
// found to the enum, and writing uses the enum's value as an index into the names. The table keeps
// views, so the characters of the names must outlive it.
EnumDesc enumeration(std::string_view name, std::initializer_list<std::string_view> wire_names) {
  EnumDesc d;
  d.name = std::string(name);
  d.names.assign(wire_names.begin(), wire_names.end());
  for (std::string_view n : d.names) d.debug_names.push_back(camel_case(n));
  if (!d.names.empty()) d.expected = name_list(d.names);
  return d;
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

// Finds a field by key or alias and gives its position through `index`, which is left alone when
// nothing matches. Flattened fields are passed over, because their own key does not appear in the
// input.
const FieldDesc* match_key(const RecordDesc& d, std::string_view key, size_t& index) {
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& f = d.fields[i];
    if (f.options.presence == Presence::Flatten) continue;
    if ((f.key.size() == key.size() && f.key == key) ||
        (!f.options.alias.empty() && f.options.alias == key)) {
      index = i;
      return &f;
    }
  }
  return nullptr;
}

// An error raised by a field's own reading step without a position (a hook's verdict, an
// untagged choice) is placed where the record stood after it: past the whitespace that
// follows, and past the record's closing bracket when that comes next.
void read_field(Reader& r, const FieldDesc& f, void* rec, char closing) {
  try {
    f.kind->read(r, f.access(rec));
  } catch (const Error& e) {
    // An error that already has a position came from a more exact place and goes on unchanged. So
    // does one from a parsed value, where errors carry no position.
    if (e.position() || r.source() != Source::Document) throw;
    // Example: in {"a":5} a hook that refuses the 5 without a position is reported just after the
    // closing brace.
    if (r.peek_ws() == closing) r.bump();
    r.fail_here(e.reason());
  }
}

// Expects the reader at the opening brace. Members are stored as they come, so a failure part way
// leaves `rec` half filled, and the caller has to discard it.
void read_object(Reader& r, const RecordDesc& d, void* rec) {
  r.enter_container();
  const size_t n = d.fields.size();
  std::bitset<kMaxFields> seen;  // fields read so far (tables are no longer than this)
  // Members kept for flattened parts: key and the value's text, in input order.
  std::string kept;
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (r.next_key(first, scratch, key)) {
    size_t index = 0;
    if (const FieldDesc* f = match_key(d, key, index)) {
      // A key and its alias share one index, so giving both is a duplicate, reported under the
      // main key. The test comes before the colon is read, which places the error at the key and
      // not after the value.
      if (seen[index]) {
        r.peek_ws();
        r.fail_here(fmt::format("duplicate field `{}`", f->key));
      }
      seen.set(index);
      r.read_colon();
      read_field(r, *f, rec, '}');
      continue;
    }
    if (d.strict) {
      const std::string owned = quoted_name(key);
      r.peek_ws();
      if (d.known_keys.empty())
        r.fail_here(fmt::format("unknown field `{}`, there are no fields", owned));
      r.fail_here(fmt::format("unknown field `{}`, expected {}", owned, d.known_keys));
    }
    if (!d.has_flatten) {
      r.read_colon();
      r.skip_value();
      continue;
    }
    // The kept members are rebuilt as an object of their own. With `id` in the table, {"id":1,"x":
    // [2]} leaves {"x":[2]}. The key is already decoded, so append_json_string has to escape it
    // again.
    kept += kept.empty() ? "{" : ",";
    append_json_string(kept, key);
    kept += ':';
    r.read_colon();
    // Skipping whitespace first makes `start` the first byte of the value, so the slice holds the
    // value's text and nothing before it.
    r.peek_ws();
    const size_t start = r.offset();
    r.read_value();  // well-formed, within the depth budget
    kept.append(r.source_text().substr(start, r.offset() - start));
  }
  // The object is closed before the search for missing fields, so that error stands after the
  // closing brace.
  r.end_object();
  for (size_t i = 0; i < n; ++i) {
    const FieldDesc& f = d.fields[i];
    // Other presences leave the member as constructed. Flattened parts are checked by their own
    // tables below.
    if (!seen[i] && f.options.presence == Presence::Required) {
      r.fail_here(fmt::format("missing field `{}`", f.key));
    }
  }
  if (!d.has_flatten) return;
  // With nothing kept, the parts still read an empty object, so that their own required fields are
  // reported missing. Every part is given the same text, so members meant for one part are unknown
  // members to another.
  kept += kept.empty() ? "{}" : "}";
  for (const FieldDesc& f : d.fields) {
    if (f.options.presence != Presence::Flatten) continue;
    // The flattened record reads the kept members by its own table; its errors stand where
    // the enclosing object ended.
    try {
      Reader inner(kept, r.form(), r.source());
      detail::read_record(inner, *f.flattened, f.access(rec));
    } catch (const Error& e) {
      // A position inside `kept` would mean nothing to the caller, so for a document only the
      // reason is carried over and placed at the outer reader.
      if (r.source() != Source::Document) throw;
      r.fail_here(e.reason());
    }
  }
}

void read_array(Reader& r, const RecordDesc& d, void* rec) {
  r.enter_container();
  bool first = true;
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& f = d.fields[i];
    // Elements are matched to fields by position alone, so reordering a table changes the array
    // form.
    if (r.next_element(first)) {
      read_field(r, f, rec, ']');
      continue;
    }
    // With two required fields, [1] runs out at i = 1 and reports "invalid length 1". The array is
    // closed first so that the error stands after its bracket.
    if (may_leave_off(f)) continue;
    r.end_array();
    r.fail_here(fmt::format("invalid length {}, expected {}", i, d.expecting_array));
  }
  // In this mode end_array itself fails if another element follows.
  if (d.array_tail == ArrayTail::Trailing && r.source() == Source::Document) {
    r.end_array();
    return;
  }
  // Elements past the last field: count them all, then report.
  const size_t declared = d.fields.size();
  // Counting starts from the number of fields even if trailing ones were left off, so a short but
  // acceptable array passes the equality test below. With 3 fields and 5 elements the count ends
  // at 5.
  size_t given = declared;
  while (r.next_element(first)) {
    r.skip_value();
    ++given;
  }
  r.end_array();
  if (given == declared) return;
  if (r.source() == Source::ParsedValue)
    r.fail_here(fmt::format("invalid length {}, expected fewer elements in array", given));
  r.fail_here(fmt::format("invalid length {}, expected {} element{} in sequence", given, declared,
                          declared == 1 ? "" : "s"));
}

}  // namespace

// `rec` must point to a freshly constructed record of the table's type: members missing from the
// input keep whatever they hold.
void detail::read_record(Reader& r, const RecordDesc& d, void* rec) {
  const int c = r.peek_ws();
  if (c == -1) r.fail_peek("EOF while parsing a value");
  if (c == '{') return read_object(r, d, rec);
  // A flattened record has no array form, because its parts are picked out by key. Its arrays fall
  // through to the invalid-type error.
  if (c == '[' && !d.has_flatten) return read_array(r, d, rec);
  r.fail_invalid_type(d.expecting);
}

namespace {

// The tag of a tagged choice: a variant name, or where the choice allows it a variant's position.
size_t read_tag(Reader& r, const TaggedDesc& d) {
  const int c = r.peek_ws();
  if (!d.tag_by_position || c < '0' || c > '9') return read_variant_name(r, d.tags);
  // A whole number that fits 64 bits is a position; any other number is no variant identifier.
  Reader probe = r;
  try {
    (void)probe.read_unsigned(UINT64_MAX, "variant identifier");
  } catch (const Error&) {
    r.fail_invalid_type("variant identifier");
  }
  const size_t count = d.tags.names.size();
  // Without this test, count - 1 would wrap round to the largest 64-bit value and let any position
  // through.
  if (count == 0) r.fail_invalid_type("variant identifier");
  // With 3 variants the largest position accepted is 2.
  return static_cast<size_t>(
      r.read_unsigned(count - 1, fmt::format("variant index 0 <= i < {}", count)));
}

}  // namespace

// Asks `fields_of` for an object only when the chosen variant has a table, so the caller must
// settle the result for the others from the returned index, as read_tagged_variant does.
size_t read_tagged(Reader& r, const TaggedDesc& d, const std::function<void*(size_t)>& fields_of) {
  const int c = r.peek_ws();
  if (c == -1) r.fail_peek("EOF while parsing a value");
  const std::string missing_tag = fmt::format("missing field `{}`", d.tag_key);
  if (c == '{') {
    r.enter_container();
    // The tag may come after other members, and until it is read no table is known. That is why
    // every other member is kept as text, wherever the tag stands.
    std::optional<size_t> index;
    std::string kept;
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (r.next_key(first, scratch, key)) {
      if (key == d.tag_key) {
        if (index) {
          r.peek_ws();
          r.fail_here(fmt::format("duplicate field `{}`", d.tag_key));
        }
        r.read_colon();
        index = read_tag(r, d);
        continue;
      }
      kept += kept.empty() ? "{" : ",";
      append_json_string(kept, key);
      kept += ':';
      r.read_colon();
      r.peek_ws();
      const size_t start = r.offset();
      r.read_value();
      kept.append(r.source_text().substr(start, r.offset() - start));
    }
    r.end_object();
    if (!index) r.fail_here(missing_tag);
    kept += kept.empty() ? "{}" : "}";
    // A null table means the variant has no fields: its other members had to be well-formed but
    // are otherwise ignored.
    if (const RecordDesc* fields = d.variants[*index]) {
      // The variant's own texts, placed where the object ended.
      try {
        Reader inner(kept, r.form(), r.source());
        detail::read_record(inner, *fields, fields_of(*index));
      } catch (const Error& e) {
        if (r.source() != Source::Document) throw;
        r.fail_here(e.reason());
      }
    }
    return *index;
  }
  if (c != '[') r.fail_invalid_type("internally tagged enum " + d.name);
  // The array form: the tag, then the variant's fields in declared order. The tag is read in
  // place; the elements after it are read ahead, as the object form keeps its members, and the
  // variant's own texts stand where the array ended.
  r.enter_container();
  bool first = true;
  // An empty array has no tag, which is reported like an object without the tag key.
  if (!r.next_element(first)) {
    r.end_array();
    r.fail_here(missing_tag);
  }
  const size_t index = read_tag(r, d);
  std::string rest = "[";
  // Counts the elements after the tag, not the tag itself.
  size_t given = 0;
  while (r.next_element(first)) {
    if (given++ > 0) rest += ',';
    r.peek_ws();
    const size_t start = r.offset();
    r.read_value();
    rest.append(r.source_text().substr(start, r.offset() - start));
  }
  r.end_array();
  rest += ']';
  const RecordDesc* fields = d.variants[index];
  // A variant without fields declares 0, so here, unlike in the object form, any element after the
  // tag is an error.
  const size_t declared = fields ? fields->fields.size() : 0;
  void* rec = fields ? fields_of(index) : nullptr;
  try {
    Reader inner(rest, r.form(), r.source());
    inner.enter_container();
    bool first_member = true;
    for (size_t i = 0; i < declared; ++i) {
      const FieldDesc& f = fields->fields[i];
      if (inner.next_element(first_member)) {
        // The kind is called directly and not through read_field, because the catch below moves
        // every error to the end of the outer array anyway.
        f.kind->read(inner, f.access(rec));
        continue;
      }
      if (may_leave_off(f)) continue;
      inner.fail_here(
          fmt::format("invalid length {}, expected struct variant {}::{} with {} element{}", i,
                      d.name, d.tags.debug_names[index], declared, declared == 1 ? "" : "s"));
    }
  } catch (const Error& e) {
    if (r.source() != Source::Document) throw;
    r.fail_here(e.reason());
  }
  // More members than the variant declares.
  if (given > declared) {
    r.fail_here(fmt::format("invalid length {}, expected {} element{} in sequence", given, declared,
                            declared == 1 ? "" : "s"));
  }
  return index;
}

// The text was written from a parsed value, so its UTF-8 is not checked again. The caller must
// keep the string alive while the reader is in use, as read_from_value does with a local.
Reader detail::value_reader(const std::string& text) {
  return Reader(text, Input::Text, Source::ParsedValue);
}

std::vector<std::string> detail::field_texts(const RecordDesc& d, const void* rec) {
  std::vector<std::string> out;
  for (const FieldDesc& f : d.fields) {
    // A flattened part has no kind to write with. Every other field gives a text, even an empty
    // one marked omit_empty.
    if (f.options.presence == Presence::Flatten) continue;
    std::string text;
    Writer w(text);
    // The accessor takes a plain pointer and serves both reading and writing. The const_cast is
    // needed for that, and the record is not changed.
    f.kind->write(w, f.access(const_cast<void*>(rec)));
    out.push_back(std::move(text));
  }
  return out;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<RegisteredRecord> entries;
};

Registry& registry() {
  // Registrations run while other translation units set up their globals, in no fixed order. A
  // local static is built on first use, so the list exists whichever comes first.
  static NoDestructor<Registry> r;
  return *r;
}

}  // namespace

void detail::register_record(RegisteredRecord entry) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.entries.push_back(entry);
}

std::vector<RegisteredRecord> registered_records() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  // The copy is made while the lock is held, so callers can walk the result without it.
  return r.entries;
}

void detail::fail_untagged(std::string_view name) {
  // Thrown without a position because no reader is at hand. When the choice is a record's field,
  // read_field supplies the place.
  throw Error(ErrorKind::Read,
              fmt::format("data did not match any variant of untagged enum {}", name),
              std::nullopt);
}

// ---- enumerations ----------------------------------------------------------------------------

namespace {

size_t match_variant(Reader& r, const EnumDesc& d, std::string_view name) {
  for (size_t i = 0; i < d.names.size(); ++i) {
    if (d.names[i].size() == name.size() && d.names[i] == name) return i;
  }
  if (d.names.empty())
    r.fail_here(fmt::format("unknown variant `{}`, there are no variants", quoted_name(name)));
  r.fail_here(fmt::format("unknown variant `{}`, expected {}", quoted_name(name), d.expected));
}

}  // namespace

// Gives the header's templates, such as EnumKeys, a way to the matching function, which is local
// to this source file.
size_t detail::match_variant_name(Reader& r, const EnumDesc& d, std::string_view name) {
  return match_variant(r, d, name);
}

size_t read_variant_name(Reader& r, const EnumDesc& d) {
  const int c = r.peek_ws();
  if (c == -1) r.fail_peek("EOF while parsing a value");
  if (c != '"') r.fail_invalid_type("variant identifier");
  std::string scratch;
  // The scratch string has to outlive the match, as the name may be a view into it.
  return match_variant(r, d, r.read_string(scratch));
}

size_t detail::read_enum_index(Reader& r, const EnumDesc& d) {
  const int c = r.peek_ws();
  if (c == -1) r.fail_peek("EOF while parsing a value");
  if (c == '"') {
    std::string scratch;
    return match_variant(r, d, r.read_string(scratch));
  }
  if (c != '{') r.fail_peek("expected value");
  // The object form: {"name":null}.
  r.enter_container();
  // Exactly one member is accepted: {"manual":null} gives the index of `manual`, while a comma
  // after the null ends in "expected value".
  const size_t index = read_variant_name(r, d);
  r.read_colon();
  const int v = r.peek_ws();
  if (v == -1) r.fail_peek("EOF while parsing a value");
  if (v != 'n') r.fail_invalid_type("unit");
  r.read_null_if_present();
  const int end = r.peek_ws();
  if (end == '}') {
    r.bump();
    // The closing brace is taken by hand here, so the container entered above must also be left by
    // hand to keep the nesting depth right.
    r.leave_container();
    return index;
  }
  if (end == -1) r.fail_here("EOF while parsing an object");
  r.fail_here("expected value");
}

void detail::debug_enum(std::string& out, const EnumDesc& d, size_t index) {
  // An enum value outside the table prints as "?" instead of reading past the names.
  out += index < d.debug_names.size() ? d.debug_names[index] : "?";
}

// ---- writing and debug text ------------------------------------------------------------------

namespace {

void write_fields(Writer& w, const RecordDesc& d, const void* rec) {
  for (const FieldDesc& f : d.fields) {
    const void* member = f.access(const_cast<void*>(rec));
    // Tested before the kind is touched, since a flattened field has none. Its members go into the
    // object already open, at this place in the order, with no braces of their own.
    if (f.options.presence == Presence::Flatten) {
      write_fields(w, *f.flattened, member);
      continue;
    }
    if (f.options.omit_empty && f.kind->is_empty(member)) continue;
    w.key(f.key);
    f.kind->write(w, member);
  }
}

}  // namespace

// The braces are written here and not in write_fields, which calls itself for flattened parts.
void detail::write_record(Writer& w, const RecordDesc& d, const void* rec) {
  w.begin_object();
  write_fields(w, d, rec);
  w.end_object();
}

// Gives text such as `Name { parent_id: None }`, or the bare name for a record without fields.
// Unlike the JSON, a flattened part is shown nested under its own field name, and omit_empty has
// no effect.
void detail::debug_record(std::string& out, const RecordDesc& d, const void* rec) {
  out += d.name;
  if (d.fields.empty()) return;
  out += " { ";
  bool first = true;
  for (const FieldDesc& f : d.fields) {
    if (!first) out += ", ";
    first = false;
    out += f.debug_name;
    out += ": ";
    const void* member = f.access(const_cast<void*>(rec));
    if (f.options.presence == Presence::Flatten)
      debug_record(out, *f.flattened, member);
    else if (f.options.secret)
      out += "\"***\"";
    else
      f.kind->debug(out, member);
  }
  out += " }";
}

}  // namespace norva::json
