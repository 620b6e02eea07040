/*
 * Maps the companion records to and from JSON. Each record_desc overload holds one field table,
 * which the generic readers and writers use for its type. For values that are already parsed,
 * read_parsed adds a length check on the array form, and the two public readers give it their
 * field counts. Stored credentials are written by hand in credentials_value instead of through
 * their table, so that an absent member leaves no key at all.
 */
#include "norva-companions/src/records.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::companions {

namespace {
// Used for keys and token parts in both tables: a missing member reads as none. The credentials'
// origin is optional too but carries no secret mark.
constexpr json::FieldOptions kSecretNone{.presence = json::Presence::DefaultNone, .secret = true};
}  // namespace

const json::RecordDesc& record_desc(const Companion*) {
  using T = Companion;
  // Built once, on the first call, and the language makes that safe across threads. NoDestructor
  // leaves it alive at exit, so a late reader never meets a destroyed table.
  static const NoDestructor<json::RecordDesc> desc(
      json::record<T>("Companion", {
                                       json::field<&T::id>("id"),
                                       json::field<&T::name>("name"),
                                       json::field<&T::origin>("origin"),
                                   }));
  return *desc;
}

const json::RecordDesc& record_desc(const NewCompanion*) {
  using T = NewCompanion;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<T>("NewCompanion",
                      {
                          json::field<&T::name>("name"),
                          json::field<&T::url>("url"),
                          json::field<&T::key>("key", kSecretNone),
                          json::field<&T::access_id>("accessId", kSecretNone),
                          json::field<&T::access_secret>("accessSecret", kSecretNone),
                      },
                      json::Strictness::RefuseUnknown));
  return *desc;
}

const json::RecordDesc& record_desc(const CompanionCredentials*) {
  using T = CompanionCredentials;
  static const NoDestructor<json::RecordDesc> desc(json::record<T>(
      "CompanionCredentials", {
                                  json::field<&T::origin>("origin", json::default_none),
                                  json::field<&T::key>("key", kSecretNone),
                                  json::field<&T::access_id>("accessId", kSecretNone),
                                  json::field<&T::access_secret>("accessSecret", kSecretNone),
                              }));
  return *desc;
}

namespace {

// A record read from a parsed value refuses an array longer than its fields, after the rest.
template <class T>
T read_parsed(const json::Value& value, size_t fields) {
  const json::Array* items = value.as_array();
  if (items == nullptr || items->size() <= fields) return json::read_from_value<T>(value);
  // The leading items are read only for their errors, and the result is dropped. In a four-item
  // companion whose name is a number, the complaint about the name is thrown before the one about
  // the length.
  json::Array kept(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(fields));
  (void)json::read_from_value<T>(json::Value(std::move(kept)));
  // Reports the full length, not the kept one: four items for a Companion give "invalid length 4".
  throw json::Error(
      json::ErrorKind::Read,
      fmt::format("invalid length {}, expected fewer elements in array", items->size()),
      std::nullopt);
}

}  // namespace

// The 3 here and the 4 below must match the number of fields in the tables above. Were a field
// added without raising the count, a complete array would be refused.
Companion read_companion(const json::Value& element) { return read_parsed<Companion>(element, 3); }

CompanionCredentials read_companion_credentials_value(const json::Value& value) {
  return read_parsed<CompanionCredentials>(value, 4);
}

json::Value credentials_value(const CompanionCredentials& credentials) {
  json::Value::Object members;
  // Only none is left out; an optional holding an empty string would still be written.
  if (credentials.access_id) members.insert_or_assign("accessId", *credentials.access_id);
  if (credentials.access_secret)
    members.insert_or_assign("accessSecret", *credentials.access_secret);
  if (credentials.key) members.insert_or_assign("key", *credentials.key);
  if (credentials.origin) members.insert_or_assign("origin", *credentials.origin);
  return json::Value(std::move(members));
}

}  // namespace norva::companions
