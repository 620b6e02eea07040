/*
 * Turns JSON into the typed inputs through static descriptor tables that pair each key with a
 * struct member. Each `record_desc` or `enum_desc` overload is picked by its pointer argument's
 * type alone, and the two read templates hand the text or parsed value to the JSON library with
 * the target type. The tables are built on first call and shared by later reads.
 */
#include "norva-loan-application/src/application/inputs.hpp"

#include "norva-loan-application/src/application/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::loan_application {

namespace {

using json::RecordDesc;

// Passed to each record table here, so a misspelt optional key such as "ad" for "add" is refused
// instead of leaving the list silently empty.
constexpr auto kStrict = json::Strictness::RefuseUnknown;

// A JSON object of any values; anything else is refused as the wrong type.
const json::Kind* object_kind() {
  // `out` is cast without a check, so this kind fits only members of type `json::Value`.
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        // The look at the first character comes before the read, so `[1]` or `null` is refused
        // before a value is built; `read_value` then parses the whole object.
        if (r.peek_ws() != '{') r.fail_invalid_type("a map");
        *static_cast<json::Value*>(out) = r.read_value();
      },
      json::kind_value().write,
      json::kind_value().debug,
      json::kind_value().is_empty,
  };
  return &k;
}

}  // namespace

const json::EnumDesc& enum_desc(const ConsentDecision*) {
  // Names are tied to enumerators by position alone: "declined" is second, as `Declined` is 1.
  // Reorder both lists together.
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("ConsentDecision", {"accepted", "declined"}));
  return *d;
}

const json::EnumDesc& enum_desc(const MembershipKind*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("MembershipKind", {"unknown", "existing", "joining"}));
  return *d;
}

const RecordDesc& record_desc(const PickInput*) {
  using T = PickInput;
  // Entry order is also the layout of the array form, so moving an entry changes what `[7,
  // ["product01"], [], null]` means.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("PickInput",
                      {
                          json::field<&T::expected_revision>("expectedRevision"),
                          json::field<&T::add>("add", json::defaulted),
                          json::field<&T::remove>("remove", json::defaulted),
                          json::field<&T::membership>("membership", json::default_none),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const ConsentInput*) {
  using T = ConsentInput;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ConsentInput",
                      {
                          json::field<&T::expected_revision>("expectedRevision"),
                          json::field<&T::consent>("consent"),
                          json::field<&T::decision>("decision"),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const UpdateInput*) {
  using T = UpdateInput;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("UpdateInput",
                      {
                          json::field<&T::expected_revision>("expectedRevision"),
                          json::field<&T::fields>("fields"),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const LosSetup*) {
  using T = LosSetup;
  // "version" has no entry, so a caller must remove it first or the strict rule refuses the setup.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("LosSetup",
                      {
                          json::field<&T::provider>("provider"),
                          json::field<&T::values>("values", json::defaulted, object_kind()),
                      },
                      kStrict));
  return *d;
}

template <class T>
T read_input(std::string_view text) {
  return json::parse_params<T>(text);
}

template <class T>
T read_input_value(const json::Value& value) {
  return json::read_from_value<T>(value);
}

// The template bodies live in this source file, so a new input type needs a line in both groups or
// its callers elsewhere fail to link.
template PickInput read_input<PickInput>(std::string_view);
template ConsentInput read_input<ConsentInput>(std::string_view);
template UpdateInput read_input<UpdateInput>(std::string_view);
template LosSetup read_input<LosSetup>(std::string_view);
template Update read_input<Update>(std::string_view);
template PickInput read_input_value<PickInput>(const json::Value&);
template ConsentInput read_input_value<ConsentInput>(const json::Value&);
template UpdateInput read_input_value<UpdateInput>(const json::Value&);
template LosSetup read_input_value<LosSetup>(const json::Value&);
template Update read_input_value<Update>(const json::Value&);

}  // namespace norva::loan_application
