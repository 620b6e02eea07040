// Records read and written from field tables.
//
// A record is a plain struct with a default constructor (whose member initialisers are the
// defaults of defaulted fields) and one table that describes it: its type name, its fields in
// declared order, and whether it refuses unknown members. One engine reads every record by
// that table (the object form and the array form, with every text of the reading rules),
// writes it (compact, members in table order) and prints its debug text. The table sits beside
// the struct, found by argument-dependent lookup of `record_desc(const T*)`:
//
//   // notebook_records.hpp
//   struct FolderItemInput {
//     std::string id;
//     std::string name;
//     std::optional<std::string> parent_id;
//     std::vector<std::string> tags;          // defaulted: empty
//     uint64_t position = 0;                  // defaulted: 0
//   };
//   const json::RecordDesc& record_desc(const FolderItemInput*);
//
//   // notebook_records.cpp
//   const json::RecordDesc& record_desc(const FolderItemInput*) {
//     static const NoDestructor<json::RecordDesc>
//     desc(json::record<FolderItemInput>("FolderItemInput", {
//         json::field<&FolderItemInput::id>("id"),
//         json::field<&FolderItemInput::name>("name"),
//         json::field<&FolderItemInput::parent_id>("parentId", json::optional),
//         json::field<&FolderItemInput::tags>("tags", json::defaulted),
//         json::field<&FolderItemInput::position>("position", json::defaulted),
//     }));
//     return *desc;
//   }
//
// and then json::parse_params<FolderItemInput>(text), json::read<FolderItemInput>(reader),
// json::to_json(record), json::debug_text(record) all work, and FolderItemInput can be the kind
// of a field of another record, an element of a vector or a value of a map.
//
// Field kinds follow the member's C++ type: std::string is text, bool a boolean, uint8_t,
// uint32_t and uint64_t the unsigned readers ("u8", "u32", "u64"; a size named "usize", held in
// a uint64_t or an optional or a list of them, is declared with json::usize_field instead of
// json::field), int64_t, double, json::Value (free-form), std::optional<X> (null is
// none), std::vector<X>, std::map<std::string, X> (ordered by key bytes, last duplicate
// wins), records (by their table) and enumerations (by their `enum_desc(const E*)` names).
// A field that needs its own reading passes its own Kind (a hook); everything else comes from
// the table. Presence: `required` (default), `optional` (a missing key leaves the member
// as constructed; the array form still needs the element), `defaulted` (a missing key or a
// missing trailing array element leaves the member as constructed), `default_none` (the same
// for a std::optional member: a missing key or trailing element is none), `flatten` (a record
// whose fields are read from the same object; the record then has no array form). So an array
// holds at least every element up to the last field that is neither defaulted nor default_none,
// and at most one element per field. A std::optional member is declared `optional` or
// `default_none`, never `defaulted`: whether its array element may be left off is said aloud.
// Other options (designated initialisers of FieldOptions): `omit_empty` leaves a none or empty
// member out when writing, `alias` is a second accepted key, `secret` keeps the value out of debug
// text. Past its last field, an array fails with "trailing characters", or, for a table wrapped
// in json::counted_tail, with the number of elements it holds (ArrayTail); read out of a parsed
// value (json::read_from_value) it fails with "invalid length {n}, expected fewer elements in
// array" either way.
//
// Tables are checked twice. When compiled: every member type has a kind (or its field brings
// one), and the table lists as many fields as the struct has members, so a member added to the
// struct but not to its table does not compile; members left out on purpose are counted in the
// table with `json::unlisted<N>` as its third argument. When built: a key or alias that appears
// twice in a table (flattened parts included) throws std::logic_error naming the record and the
// key.
//
// The tables are built once, on first use, and are read-only afterwards: any thread may read or
// write records at any time. Readers throw json::Error; nothing of a failed read survives.
// Any type with a kind (a record, an enumeration, a scalar, an optional, a list or a map of
// them) reads through the same entry points: json::read<std::vector<std::string>>(reader).
//
// Three headers: a records header declares its tables with record_fwd.hpp only (the names of
// the table types), so that its users do not compile the engine; code that reads or writes
// records includes this one; the records.cpp that builds a table includes record_table.hpp
// (json::record, json::field and the compile-time check of the table against its struct).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "norva-json/src/reader.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::json {

// ---- kinds: the type-erased operations of one value kind -----------------------------------

struct Kind {
  // Reads one value into the object at `out` (a member of the kind's C++ type).
  void (*read)(Reader& r, void* out);
  void (*write)(Writer& w, const void* in);
  void (*debug)(std::string& out, const void* in);
  // True when the value is absent or empty (none, empty text, list or map), for omission.
  bool (*is_empty)(const void* in);
};

const Kind& kind_string();
const Kind& kind_bool();
const Kind& kind_u8();
const Kind& kind_u32();
const Kind& kind_u64();
const Kind& kind_usize();  // unsigned 64-bit, named "usize" in messages
// A size held as an optional (null is none) or as a list of sizes.
const Kind& kind_optional_usize();
const Kind& kind_usize_list();
const Kind& kind_i64();
const Kind& kind_f64();
const Kind& kind_value();

// ---- record and enumeration tables ---------------------------------------------------------

struct RecordDesc;

enum class Presence : uint8_t { Required, Optional, Defaulted, DefaultNone, Flatten };

struct FieldOptions {
  Presence presence = Presence::Required;
  bool omit_empty = false;      // leave the member out when it is none or empty on writing
  std::string_view alias = {};  // a second key that fills the same field
  bool secret = false;          // never shown in debug text (keys, tokens)
};

inline constexpr FieldOptions required{};
inline constexpr FieldOptions optional{Presence::Optional};
inline constexpr FieldOptions defaulted{Presence::Defaulted};
inline constexpr FieldOptions default_none{Presence::DefaultNone};
inline constexpr FieldOptions flatten{Presence::Flatten};
inline constexpr FieldOptions secret{.presence = Presence::Required, .secret = true};
// Optional, and left out of the written object when absent.
inline constexpr FieldOptions optional_omitted{.presence = Presence::Optional, .omit_empty = true};

struct FieldDesc {
  std::string_view key;
  FieldOptions options;
  const Kind* kind = nullptr;             // null for a flattened record
  const RecordDesc* flattened = nullptr;  // the flattened record's table
  void* (*access)(void* record) = nullptr;
  std::string debug_name;       // snake_case of the key
  bool holds_optional = false;  // the member is a std::optional
};

// What the array form does with elements past its last field. `Trailing`: the first of them
// fails with "trailing characters". `Counted`: they are read over and the array fails with
// "invalid length {elements}, expected {fields} elements in sequence". A record read out of a
// parsed value (read_from_value) fails either way with "invalid length {elements}, expected
// fewer elements in array".
enum class ArrayTail : uint8_t { Trailing, Counted };

struct RecordDesc {
  std::string name;
  std::vector<FieldDesc> fields;
  bool strict = false;  // refuse unknown members
  bool has_flatten = false;
  std::string expecting;        // "struct Name"
  std::string expecting_array;  // "struct Name with N elements"
  std::string known_keys;       // for "unknown field": the keys, aliases in place
  // The fewest elements of the array form: up to the last field that may not be left off.
  size_t array_min = 0;
  ArrayTail array_tail = ArrayTail::Trailing;
};

enum class Strictness : uint8_t { SkipUnknown, RefuseUnknown };

struct EnumDesc {
  std::string name;
  std::vector<std::string_view> names;   // wire names in declared order
  std::vector<std::string> debug_names;  // CamelCase of the wire names
  std::string expected;                  // the list for "unknown variant"
};

// The most fields one table may hold.
inline constexpr size_t kMaxFields = 128;

template <class T>
concept Record = requires(const T* p) {
  { record_desc(p) } -> std::same_as<const RecordDesc&>;
};
template <class E>
concept Enumeration = std::is_enum_v<E> && requires(const E* p) {
  { enum_desc(p) } -> std::same_as<const EnumDesc&>;
};

// The C++ types that have a kind: those listed above, records, enumerations, and optionals,
// lists and maps of them; a component may add one by specialising detail::KindOf (declared in
// record_fwd.hpp).
template <class T>
concept HasKind = requires {
  { detail::KindOf<T>::make() } -> std::same_as<Kind>;
};

template <HasKind T>
const Kind& kind_of();

// ---- every record the program reads or writes -----------------------------------------------

// A record type that some code of the program reads, writes or nests: its table, and its fields
// as a default-constructed record writes them, one JSON text per field in declared order
// (flattened parts give none). A type enters the list when a translation unit that reads,
// writes or nests it is linked in; the list is complete before main runs.
struct RegisteredRecord {
  const RecordDesc& (*desc)();
  std::vector<std::string> (*default_fields)();
  // Reads a whole parameters text as the record (json::parse_params), keeping nothing.
  void (*parse)(std::string_view params);
};
std::vector<RegisteredRecord> registered_records();

// ---- reading and writing ---------------------------------------------------------------------

// Reads a value of T at the reader's position (a record in its object or array form).
template <HasKind T>
T read(Reader& r);
// Reads a whole parameters text (UTF-8 checked) as one value: the value, then whitespace.
template <HasKind T>
T parse_params(std::string_view params);
// Reads a whole reply text (already UTF-8) as one value.
template <HasKind T>
T parse_text(std::string_view text);
// Reads a value out of an already parsed one; errors carry no position.
template <HasKind T>
T read_from_value(const Value& v);

template <Record T>
void write(Writer& w, const T& rec);
template <Record T>
std::string to_json(const T& rec);
template <Record T>
std::string debug_text(const T& rec);
// The compact JSON of any value the engine has a kind for: a record, a list or a map of them, an
// optional one (null when absent), a text. What a method answers.
template <class T>
std::string value_to_json(const T& value);

// Reads an enumeration value: a wire name, or the one-member object form {"name":null}.
template <Enumeration E>
E read_enum(Reader& r);
// Reads a variant name that must be a JSON string (tag values): any other value fails with
// the invalid-type text expecting "variant identifier".
size_t read_variant_name(Reader& r, const EnumDesc& desc);
template <Enumeration E>
std::string_view wire_name(E value) {
  return enum_desc(static_cast<const E*>(nullptr)).names[static_cast<size_t>(value)];
}
// The variant's diagnostic text, for logs and debug output (never JSON): its wire name in
// CamelCase, as records show it in their debug_text ("Manual" for "manual").
template <Enumeration E>
std::string_view debug_name(E value) {
  return enum_desc(static_cast<const E*>(nullptr)).debug_names[static_cast<size_t>(value)];
}

// An internally tagged choice: the member `tag_key` (anywhere in the object, or the first element
// of the array form) names the variant, and the other members are the variant's fields, read by
// the variant's table (null for a variant without fields, which ignores other members).
struct TaggedDesc {
  std::string name;     // "InferenceThinkingConfig"
  std::string tag_key;  // "type"
  EnumDesc tags;        // the variant names, in declared order
  std::vector<const RecordDesc*> variants;
  // The tag may also be given as its variant's position (0 for the first); a position past the
  // last fails with "invalid value: integer `{}`, expected variant index 0 <= i < {count}".
  bool tag_by_position = false;
};
// Reads a tagged choice and returns the variant's index; `fields_of(index)` gives the object
// the variant's fields are read into (unused for a variant without fields).
size_t read_tagged(Reader& r, const TaggedDesc& d, const std::function<void*(size_t)>& fields_of);

// The same into a std::variant whose alternatives are the variants in declared order.
template <class... Vs>
std::variant<Vs...> read_tagged_variant(Reader& r, const TaggedDesc& d);

// A choice tried form by form on the whole value ahead: json::read_untagged (record_untagged.hpp).

// ---- engine (type-erased; one copy for every record) ---------------------------------------

namespace detail {
void read_record(Reader& r, const RecordDesc& desc, void* rec);
void write_record(Writer& w, const RecordDesc& desc, const void* rec);
void debug_record(std::string& out, const RecordDesc& desc, const void* rec);
RecordDesc make_record(std::string_view name, const FieldDesc* fields, size_t count,
                       Strictness strictness);
size_t read_enum_index(Reader& r, const EnumDesc& desc);
// The index of the wire name `name` in `desc`; fails with the unknown-variant text otherwise.
size_t match_variant_name(Reader& r, const EnumDesc& desc, std::string_view name);
void debug_enum(std::string& out, const EnumDesc& desc, size_t index);
Reader value_reader(const std::string& text);
[[noreturn]] void fail_untagged(std::string_view name);
std::vector<std::string> field_texts(const RecordDesc& desc, const void* rec);
void register_record(RegisteredRecord entry);

// Puts T on the list of registered records when the program starts; named by every template
// that reads, writes or nests a record, so that naming one registers it.
template <class T>
struct RecordRegistration {
  RecordRegistration() noexcept {
    register_record(
        {[]() -> const RecordDesc& { return record_desc(static_cast<const T*>(nullptr)); },
         []() {
           const T rec{};
           return field_texts(record_desc(static_cast<const T*>(nullptr)), &rec);
         },
         [](std::string_view params) {
           Reader r(params, Input::Bytes);
           T rec{};
           read_record(r, record_desc(static_cast<const T*>(nullptr)), &rec);
           r.finish();
         }});
  }
};
template <class T>
inline const RecordRegistration<T> record_registration{};
template <class T>
inline void note_record() {
  (void)&record_registration<T>;
}

}  // namespace detail

// ---- templates -------------------------------------------------------------------------------

template <HasKind T>
const Kind& kind_of() {
  static const Kind k = detail::KindOf<T>::make();
  return k;
}

namespace detail {

template <class T>
requires Record<T>
struct KindOf<T> {
  static Kind make() {
    note_record<T>();
    return Kind{
        [](Reader& r, void* out) {
          read_record(r, record_desc(static_cast<const T*>(nullptr)), out);
        },
        [](Writer& w, const void* in) {
          write_record(w, record_desc(static_cast<const T*>(nullptr)), in);
        },
        [](std::string& out, const void* in) {
          debug_record(out, record_desc(static_cast<const T*>(nullptr)), in);
        },
        [](const void*) { return false; },
    };
  }
};

template <class E>
requires Enumeration<E>
struct KindOf<E> {
  static const EnumDesc& desc() { return enum_desc(static_cast<const E*>(nullptr)); }
  static Kind make() {
    return Kind{
        [](Reader& r, void* out) {
          *static_cast<E*>(out) = static_cast<E>(read_enum_index(r, desc()));
        },
        [](Writer& w, const void* in) {
          w.string_value(desc().names[static_cast<size_t>(*static_cast<const E*>(in))]);
        },
        [](std::string& out, const void* in) {
          debug_enum(out, desc(), static_cast<size_t>(*static_cast<const E*>(in)));
        },
        [](const void*) { return false; },
    };
  }
};

// The kind of an optional X (null is none) whose value is read by `Inner`, and of a list of
// them: kind_of<X> for the kinds that follow the member's type, another for a size.
template <class X, const Kind& (*Inner)()>
Kind optional_kind() {
  return Kind{
      [](Reader& r, void* out) {
        auto& o = *static_cast<std::optional<X>*>(out);
        if (r.read_null_if_present()) {
          o.reset();
          return;
        }
        o.emplace();
        Inner().read(r, &*o);
      },
      [](Writer& w, const void* in) {
        auto& o = *static_cast<const std::optional<X>*>(in);
        if (o)
          Inner().write(w, &*o);
        else
          w.null_value();
      },
      [](std::string& out, const void* in) {
        auto& o = *static_cast<const std::optional<X>*>(in);
        if (!o) {
          out += "None";
          return;
        }
        out += "Some(";
        Inner().debug(out, &*o);
        out += ")";
      },
      [](const void* in) { return !static_cast<const std::optional<X>*>(in)->has_value(); },
  };
}

template <class X, const Kind& (*Inner)()>
Kind list_kind() {
  return Kind{
      [](Reader& r, void* out) {
        auto& v = *static_cast<std::vector<X>*>(out);
        v.clear();
        const Kind& elem = Inner();
        r.begin_array("a sequence");
        bool first = true;
        while (r.next_element(first)) {
          v.emplace_back();
          elem.read(r, &v.back());
        }
        r.end_array();
      },
      [](Writer& w, const void* in) {
        const Kind& elem = Inner();
        w.begin_array();
        for (const X& x : *static_cast<const std::vector<X>*>(in)) elem.write(w, &x);
        w.end_array();
      },
      [](std::string& out, const void* in) {
        const Kind& elem = Inner();
        out += "[";
        bool first = true;
        for (const X& x : *static_cast<const std::vector<X>*>(in)) {
          if (!first) out += ", ";
          first = false;
          elem.debug(out, &x);
        }
        out += "]";
      },
      [](const void* in) { return static_cast<const std::vector<X>*>(in)->empty(); },
  };
}

template <HasKind X>
struct KindOf<std::optional<X>> {
  static Kind make() { return optional_kind<X, &kind_of<X>>(); }
};

template <HasKind X>
struct KindOf<std::vector<X>> {
  static Kind make() { return list_kind<X, &kind_of<X>>(); }
};

// A map read from and written as a JSON object. `Keys` turns an object key into the map's key
// (`from(reader, text)`) and back (`text(key)`, `debug(out, key)`); a repeated key keeps its
// last value; members are written in the map's order.
template <class Map, class Keys>
Kind map_kind() {
  using X = typename Map::mapped_type;
  return Kind{
      [](Reader& r, void* out) {
        auto& m = *static_cast<Map*>(out);
        m.clear();
        const Kind& elem = kind_of<X>();
        r.begin_object("a map");
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (r.next_key(first, scratch, key)) {
          auto k = Keys::from(r, key);
          m.erase(k);
          X& slot = m[std::move(k)];
          r.read_colon();
          elem.read(r, &slot);
        }
        r.end_object();
      },
      [](Writer& w, const void* in) {
        const Kind& elem = kind_of<X>();
        w.begin_object();
        for (const auto& [k, x] : *static_cast<const Map*>(in)) {
          w.key(Keys::text(k));
          elem.write(w, &x);
        }
        w.end_object();
      },
      [](std::string& out, const void* in) {
        const Kind& elem = kind_of<X>();
        out += "{";
        bool first = true;
        for (const auto& [k, x] : *static_cast<const Map*>(in)) {
          if (!first) out += ", ";
          first = false;
          Keys::debug(out, k);
          out += ": ";
          elem.debug(out, &x);
        }
        out += "}";
      },
      [](const void* in) { return static_cast<const Map*>(in)->empty(); },
  };
}

struct TextKeys {
  static std::string from(Reader&, std::string_view key) { return std::string(key); }
  static std::string_view text(const std::string& key) { return key; }
  static void debug(std::string& out, const std::string& key) { kind_string().debug(out, &key); }
};

// Keys that are an enumeration's wire names (any other key fails with the unknown-variant text).
template <class E>
struct EnumKeys {
  static const EnumDesc& desc() { return enum_desc(static_cast<const E*>(nullptr)); }
  static E from(Reader& r, std::string_view key) {
    return static_cast<E>(match_variant_name(r, desc(), key));
  }
  static std::string_view text(E key) { return desc().names[static_cast<size_t>(key)]; }
  static void debug(std::string& out, E key) { debug_enum(out, desc(), static_cast<size_t>(key)); }
};

template <HasKind X, class C>
struct KindOf<std::map<std::string, X, C>> {
  static Kind make() { return map_kind<std::map<std::string, X, C>, TextKeys>(); }
};

// A map keyed by an enumeration is written in the enumeration's declared order.
template <class E, HasKind X, class C>
requires Enumeration<E>
struct KindOf<std::map<E, X, C>> {
  static Kind make() { return map_kind<std::map<E, X, C>, EnumKeys<E>>(); }
};

template <>
struct KindOf<std::string> {
  static Kind make() { return kind_string(); }
};
template <>
struct KindOf<bool> {
  static Kind make() { return kind_bool(); }
};
template <>
struct KindOf<uint8_t> {
  static Kind make() { return kind_u8(); }
};
template <>
struct KindOf<uint32_t> {
  static Kind make() { return kind_u32(); }
};
template <>
struct KindOf<uint64_t> {
  static Kind make() { return kind_u64(); }
};
template <>
struct KindOf<int64_t> {
  static Kind make() { return kind_i64(); }
};
template <>
struct KindOf<double> {
  static Kind make() { return kind_f64(); }
};
template <>
struct KindOf<Value> {
  static Kind make() { return kind_value(); }
};

}  // namespace detail

template <HasKind T>
T read(Reader& r) {
  T out{};
  if constexpr (Record<T>) {
    detail::note_record<T>();
    detail::read_record(r, record_desc(static_cast<const T*>(nullptr)), &out);
  } else {
    kind_of<T>().read(r, &out);
  }
  return out;
}

template <HasKind T>
T parse_params(std::string_view params) {
  Reader r(params, Input::Bytes);
  T out = read<T>(r);
  r.finish();
  return out;
}

template <HasKind T>
T parse_text(std::string_view text) {
  Reader r(text, Input::Text);
  T out = read<T>(r);
  r.finish();
  return out;
}

template <HasKind T>
T read_from_value(const Value& v) {
  const std::string text = to_string(v);
  Reader r = detail::value_reader(text);
  return read<T>(r);
}

template <Record T>
void write(Writer& w, const T& rec) {
  detail::note_record<T>();
  detail::write_record(w, record_desc(static_cast<const T*>(nullptr)), &rec);
}

template <Record T>
std::string to_json(const T& rec) {
  std::string out;
  out.reserve(128);
  Writer w(out);
  write(w, rec);
  return out;
}

template <class T>
std::string value_to_json(const T& value) {
  std::string out;
  Writer w(out);
  kind_of<T>().write(w, &value);
  return out;
}

template <Record T>
std::string debug_text(const T& rec) {
  detail::note_record<T>();
  std::string out;
  detail::debug_record(out, record_desc(static_cast<const T*>(nullptr)), &rec);
  return out;
}

template <Enumeration E>
E read_enum(Reader& r) {
  return static_cast<E>(detail::read_enum_index(r, enum_desc(static_cast<const E*>(nullptr))));
}

template <class... Vs>
std::variant<Vs...> read_tagged_variant(Reader& r, const TaggedDesc& d) {
  std::variant<Vs...> out;
  const size_t index = read_tagged(r, d, [&](size_t i) -> void* {
    void* slot = nullptr;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (slot = &out.template emplace<I>(), 0) : 0), ...);
    }
    (std::index_sequence_for<Vs...>{});
    return slot;
  });
  // A variant without fields was not asked for its object: make it the chosen alternative.
  if (out.index() != index) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (out.template emplace<I>(), 0) : 0), ...);
    }
    (std::index_sequence_for<Vs...>{});
  }
  return out;
}

}  // namespace norva::json
