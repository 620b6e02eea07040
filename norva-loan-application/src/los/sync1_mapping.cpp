/*
 * Reads and writes the Sync1 mapping through one table per record, pairing a JSON member name with
 * the struct member it fills. Reader, writer and position look-up go by the same tables, so the
 * order of entries in a table fixes the array form, the written order and the index of a name at
 * once.
 */
#include "norva-loan-application/src/los/sync1_mapping.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::loan_application {

namespace {

using json::field;
using json::RecordDesc;

constexpr auto kStrict = json::Strictness::RefuseUnknown;
// Absent reads as no value, and no value is written as no member. `collateralType` takes plain
// `default_none` instead, without `omit_empty`, which is why it is written as null.
constexpr json::FieldOptions kAbsentLeftOut{.presence = json::Presence::DefaultNone,
                                            .omit_empty = true};
// For the two maps: a missing member reads as an empty map, and an empty map is left out again on
// writing.
constexpr json::FieldOptions kEmptyLeftOut{.presence = json::Presence::Defaulted,
                                           .omit_empty = true};

}  // namespace

const RecordDesc& record_desc(const Sync1Product*) {
  using T = Sync1Product;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Product",
                      {field<&T::product_id>("productId"),
                       field<&T::collateral_type>("collateralType", json::default_none)},
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const Sync1Purposes*) {
  using T = Sync1Purposes;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Purposes",
      {field<&T::purchase>("purchase"), field<&T::refinance>("refinance", kAbsentLeftOut)},
      kStrict));
  return *d;
}

const RecordDesc& record_desc(const Sync1Mapping*) {
  using T = Sync1Mapping;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Sync1Mapping",
      {field<&T::version>("version"), field<&T::products>("products"),
       field<&T::branch_id>("branchId"),
       field<&T::marital_status_id>("maritalStatusId", kAbsentLeftOut),
       field<&T::purposes>("purposes"), field<&T::payment_method_id>("paymentMethodId"),
       field<&T::payment_frequency_id>("paymentFrequencyId"),
       field<&T::employment_status_id>("employmentStatusId", kAbsentLeftOut),
       field<&T::source_id>("sourceId", kAbsentLeftOut),
       field<&T::marital_statuses>("maritalStatuses", kEmptyLeftOut),
       field<&T::employment_statuses>("employmentStatuses", kEmptyLeftOut)},
      kStrict));
  return *d;
}

Sync1Mapping deserialize_sync1_mapping(const json::Value& value) {
  return json::read_from_value<Sync1Mapping>(value);
}

// Scans the table rather than a second list of names, so the index follows the declared order by
// itself: "version" gives 0, "purposes" gives 4. The match is exact, case included.
size_t sync1_mapping_field_index(std::string_view name) {
  const RecordDesc& desc = record_desc(static_cast<const Sync1Mapping*>(nullptr));
  for (size_t i = 0; i < desc.fields.size(); ++i) {
    if (desc.fields[i].key == name) return i;
  }
  throw json::Error(json::ErrorKind::Read,
                    fmt::format("unknown field `{}`, expected {}", name, desc.known_keys),
                    std::nullopt);
}

// Goes through the JSON text and parses it back, so the value has the same members left out as the
// written form.
json::Value sync1_mapping_to_value(const Sync1Mapping& mapping) {
  return json::parse(json::value_to_json(mapping));
}

}  // namespace norva::loan_application
