// Building a record's table (json::record, json::field) and checking it against its struct when
// compiled; included by the records.cpp files that hold the tables (record.hpp says how a table
// is written).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/pfr/tuple_size.hpp>

#include "norva-json/src/record.hpp"

namespace norva::json {

// Counts the members of a record's struct that its table leaves out on purpose.
template <size_t Count>
struct Unlisted {};
template <size_t Count>
inline constexpr Unlisted<Count> unlisted{};

// The field list of a record without fields: json::record<T>("Name", {}).
struct NoFields {};

// Builds a table; fields in declared order, one for each member of T.
template <class T, size_t N>
RecordDesc record(std::string_view name, const FieldDesc (&fields)[N],
                  Strictness strictness = Strictness::SkipUnknown);
// The same for a struct with `Skipped` members that the table leaves out.
template <class T, size_t N, size_t Skipped>
RecordDesc record(std::string_view name, const FieldDesc (&fields)[N], Unlisted<Skipped>,
                  Strictness strictness = Strictness::SkipUnknown);
template <class T>
RecordDesc record(std::string_view name, NoFields, Strictness strictness = Strictness::SkipUnknown);

EnumDesc enumeration(std::string_view name, std::initializer_list<std::string_view> wire_names);

// A field of a record: `Member` is `&Record::member`; its kind follows the member type, which
// must have one (checked when compiled).
template <auto Member>
FieldDesc field(std::string_view key, FieldOptions options = required);
// A field read and written by a kind of its own (`kind` is not null).
template <auto Member>
FieldDesc field(std::string_view key, FieldOptions options, const Kind* kind);

// A field holding a size, named "usize" in messages: a uint64_t member, or an optional or a list
// of them (every other integer kind follows the member's type).
template <auto Member>
FieldDesc usize_field(std::string_view key, FieldOptions options = required);

// The table `desc` with the elements past the last field of its array form counted
// (ArrayTail::Counted): json::counted_tail(json::record<T>(...)).
inline RecordDesc counted_tail(RecordDesc desc) {
  desc.array_tail = ArrayTail::Counted;
  return desc;
}

namespace detail {

template <auto Member, class T, class M>
void* access_member(void* record) {
  return &(static_cast<T*>(record)->*Member);
}
template <class>
struct member_traits;
template <class T, class M>
struct member_traits<M T::*> {
  using record = T;
  using member = M;
};

template <class T>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

// True when a table of `Listed` fields and `Skipped` members left out covers every member of T.
template <class T, size_t Listed, size_t Skipped>
inline constexpr bool lists_every_member = Listed + Skipped == boost::pfr::tuple_size_v<T>;

// The members of T against the fields of its table: a member missing from the table (or a
// field too many) stops the build here.
template <class T, size_t Listed, size_t Skipped>
constexpr void check_table() {
  static_assert(std::is_aggregate_v<T>, "a record is a plain aggregate struct");
  // Written as the comparison itself so that the compiler shows both counts: members of the
  // struct on the left, fields of the table plus json::unlisted<N> on the right.
  static_assert(boost::pfr::tuple_size_v<T> == Listed + Skipped,
                "the record's struct has a member its table does not list (or the table a field "
                "too many): list it, or count members left out on purpose with json::unlisted<N>");
  static_assert(Listed <= kMaxFields, "a record table holds at most kMaxFields fields");
}

template <auto Member>
FieldDesc field_of(std::string_view key, FieldOptions options) {
  using traits = member_traits<decltype(Member)>;
  FieldDesc f;
  f.key = key;
  f.options = options;
  f.access = &access_member<Member, typename traits::record, typename traits::member>;
  f.holds_optional = is_optional<typename traits::member>::value;
  return f;
}
}  // namespace detail

template <class T, size_t N>
RecordDesc record(std::string_view name, const FieldDesc (&fields)[N], Strictness strictness) {
  detail::check_table<T, N, 0>();
  return detail::make_record(name, fields, N, strictness);
}

template <class T, size_t N, size_t Skipped>
RecordDesc record(std::string_view name, const FieldDesc (&fields)[N], Unlisted<Skipped>,
                  Strictness strictness) {
  detail::check_table<T, N, Skipped>();
  return detail::make_record(name, fields, N, strictness);
}

template <class T>
RecordDesc record(std::string_view name, NoFields, Strictness strictness) {
  detail::check_table<T, 0, 0>();
  return detail::make_record(name, nullptr, 0, strictness);
}

template <auto Member>
FieldDesc field(std::string_view key, FieldOptions options) {
  using M = typename detail::member_traits<decltype(Member)>::member;
  static_assert(HasKind<M>, "the member's type has no kind: give its field a kind of its own");
  FieldDesc f = detail::field_of<Member>(key, options);
  if constexpr (Record<M>) {
    if (options.presence == Presence::Flatten) {
      f.flattened = &record_desc(static_cast<const M*>(nullptr));
      return f;
    }
  }
  if constexpr (HasKind<M>) f.kind = &kind_of<M>();  // else only the assertion above is reported
  return f;
}

template <auto Member>
FieldDesc field(std::string_view key, FieldOptions options, const Kind* kind) {
  FieldDesc f = detail::field_of<Member>(key, options);
  f.kind = kind;
  return f;
}

template <auto Member>
FieldDesc usize_field(std::string_view key, FieldOptions options) {
  using M = typename detail::member_traits<decltype(Member)>::member;
  static_assert(std::is_same_v<M, uint64_t> || std::is_same_v<M, std::optional<uint64_t>> ||
                    std::is_same_v<M, std::vector<uint64_t>>,
                "a size is a uint64_t, or an optional or a list of them");
  FieldDesc f = detail::field_of<Member>(key, options);
  if constexpr (std::is_same_v<M, uint64_t>)
    f.kind = &kind_usize();
  else if constexpr (std::is_same_v<M, std::optional<uint64_t>>)
    f.kind = &kind_optional_usize();
  else
    f.kind = &kind_usize_list();
  return f;
}

}  // namespace norva::json
