/*
 * Checks a Sync1 mapping held as JSON, converts it to and from the flat answers of a setup form,
 * and builds the records such a form is made of. The conversions judge nothing:
 * sync1_mapping_from_setup writes a missing required answer as null, and parse_sync1_mapping
 * reports it afterwards. That check runs in stages with early returns, so a later stage can rely
 * on what the earlier ones established. Its messages name mapping members, which
 * reword_for_sync1_setup turns into setup keys. The descriptor functions give the JSON layer the
 * member names of the form types and keep one descriptor per type for the life of the program.
 */
#include "norva-loan-application/src/sync1/mapping.hpp"

#include <utility>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/sync1_mapping.hpp"

namespace norva::loan_application {

namespace {

// Accepts a null `value` so that lookups can be nested: an absent parent, a parent that is no
// object and a missing key all give null. A member holding JSON null still gives a pointer, which
// present() tells apart. The result points into `value` and is not a copy.
const json::Value* member(const json::Value* value, std::string_view key) {
  return value != nullptr && value->is_object() ? value->find(key) : nullptr;
}

// Zero counts as an id: the test is whether the value reads as an unsigned integer, not what the
// integer is.
bool has_id(const json::Value* value) { return value != nullptr && value->as_u64().has_value(); }

// JSON null counts as absent here, so a member written as null is treated like one left out.
bool present(const json::Value* value) { return value != nullptr && !value->is_null(); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  for (const std::string& entry : list) {
    if (entry == item) return true;
  }
  return false;
}

// The answers of one member question checked against its map and its fallback code.
void check_status_map(const json::Value& mapping, std::string_view question,
                      std::string_view map_name, std::string_view fallback,
                      std::vector<std::string>& problems) {
  // The offered answers come from the form's own field, so the check follows the form when its
  // choices change.
  const std::vector<std::string> offered = lending_field_choices(question);
  const json::Value* map = member(&mapping, map_name);
  // Stays null when the map is absent or is no object. The first loop is then skipped and every
  // offered answer counts as unmapped below.
  const json::Value::Object* entries = map != nullptr ? map->as_object() : nullptr;
  if (entries != nullptr) {
    for (const auto& entry : *entries) {
      if (!contains(offered, entry.first.view())) {
        problems.push_back(fmt::format("{}.{} is not an answer the application offers ({}).",
                                       map_name, entry.first.view(), fmt::join(offered, ", ")));
      }
    }
  }
  // A fallback code covers whatever the map leaves out, so completeness matters only without one.
  // Unknown answers were already reported above, fallback or not.
  if (present(member(&mapping, fallback))) return;
  std::vector<std::string> unmapped;
  for (const std::string& answer : offered) {
    // With answers a, b and c offered and a map holding a and x, x is reported by the first loop
    // and this one collects b and c into a single message.
    if (entries == nullptr || !entries->contains(answer)) unmapped.push_back(answer);
  }
  if (unmapped.empty()) return;
  problems.push_back(fmt::format("Map every {} answer in {} (missing {}), or set {} for the rest.",
                                 question, map_name, fmt::join(unmapped, ", "), fallback));
}

}  // namespace

std::vector<std::string> parse_sync1_mapping(const json::Value& mapping) {
  if (!mapping.is_object()) return {"The Sync1 mapping must be a JSON object."};
  // A missing version and one that is no unsigned integer both become nullopt, which differs from
  // 1 and from 2 and so ends in the same message.
  const std::optional<uint64_t> version = [&]() -> std::optional<uint64_t> {
    const json::Value* found = mapping.find("version");
    return found != nullptr ? found->as_u64() : std::nullopt;
  }();
  if (version != 1u && version != 2u) {
    return {fmt::format("The Sync1 mapping needs version {} or {}.", 1, 2)};
  }
  const json::Value* products = mapping.find("products");
  const json::Value* purposes = mapping.find("purposes");
  const bool v1 = version == 1u;
  // Each row pairs a condition with the words shown when it fails, and the row order is the
  // message order. Rows starting with `!v1 ||` are required only in version 1. Version 2 may go
  // without a refinance purpose, and its two status ids are judged later, together with their
  // maps.
  const std::pair<bool, std::string_view> pieces[] = {
      {products != nullptr && products->is_object() && !products->as_object()->empty(),
       "a loan product for at least one kind of loan (products)"},
      {has_id(mapping.find("branchId")), "the branch applications go to (branchId)"},
      {has_id(member(purposes, "purchase")), "the purpose code for a purchase (purposes.purchase)"},
      {has_id(mapping.find("paymentMethodId")), "a payment method (paymentMethodId)"},
      {has_id(mapping.find("paymentFrequencyId")), "a payment frequency (paymentFrequencyId)"},
      {!v1 || has_id(member(purposes, "refinance")),
       "the purpose code for a refinance (purposes.refinance)"},
      {!v1 || has_id(mapping.find("maritalStatusId")), "a marital status (maritalStatusId)"},
      {!v1 || has_id(mapping.find("employmentStatusId")),
       "an employment status (employmentStatusId)"},
  };
  std::vector<std::string> problems;
  for (const auto& [met, description] : pieces) {
    if (!met) problems.push_back(fmt::format("Choose {}.", description));
  }
  // All missing pieces are returned together, before the full read, which could report only a
  // single reason.
  if (!problems.empty()) return problems;
  Sync1Mapping read;
  // deserialize_sync1_mapping signals a bad shape by throwing. Only json::Error becomes a message;
  // any other exception passes on to the caller.
  try {
    read = deserialize_sync1_mapping(mapping);
  } catch (const json::Error& error) {
    return {fmt::format("The Sync1 mapping does not read: {}.", error.reason())};
  }
  if (v1) {
    // These members belong to version 2. An empty status map passes, because only its entries are
    // looked at.
    if (read.source_id || !read.marital_statuses.empty() || !read.employment_statuses.empty()) {
      return {fmt::format("sourceId, maritalStatuses and employmentStatuses need version {}.", 2)};
    }
    return {};
  }
  // Only version 2 gets this far. Its product keys must be collateral choices of the form, as the
  // payload looks a product up by that answer.
  const std::vector<std::string> kinds = lending_field_choices("collateral");
  for (const auto& entry : read.products) {
    if (!contains(kinds, entry.first)) {
      problems.push_back(
          fmt::format("products.{} is not a kind of loan the application offers ({}).", entry.first,
                      fmt::join(kinds, ", ")));
    }
  }
  // Given the raw JSON and not `read`, since the check works by member name. Both calls append to
  // the same list, so marital problems come before employment ones.
  check_status_map(mapping, "maritalStatus", "maritalStatuses", "maritalStatusId", problems);
  check_status_map(mapping, "employmentStatus", "employmentStatuses", "employmentStatusId",
                   problems);
  return problems;
}

json::Value sync1_product_entries(const json::Value* product, const json::Value* collateral_type) {
  json::Value entries = json::Value::object();
  if (product == nullptr || !product->is_object()) return entries;
  // Anything but an object becomes null, and member() then finds no type for any kind, so the
  // entries carry only a productId.
  const json::Value* types =
      collateral_type != nullptr && collateral_type->is_object() ? collateral_type : nullptr;
  // The loop runs over the products, so a collateral type without a product of the same key is
  // dropped. {"auto": 12} with {"auto": "X"} gives {"auto": {"productId": 12, "collateralType":
  // "X"}}.
  for (const auto& kind : *product->as_object()) {
    json::Value entry = json::Value::object();
    // Copied whatever it is, null included; judging it is left to the check of the finished
    // mapping.
    entry["productId"] = kind.second;
    put_setup_value(entry, "collateralType", member(types, kind.first.view()));
    entries[kind.first.view()] = std::move(entry);
  }
  return entries;
}

json::Value setup_value_or_null(const json::Value& values, std::string_view key) {
  const json::Value* found = member(&values, key);
  return found != nullptr ? *found : json::Value();
}

void put_setup_value(json::Value& values, std::string_view key, const json::Value* value) {
  // When the value is skipped, whatever `values` already holds under `key` stays as it was.
  if (present(value)) values[key] = *value;
}

json::Value sync1_mapping_from_setup(const json::Value* values) {
  // A named object, because `given` is a reference and needs something that lives until the
  // function returns.
  const json::Value none = json::Value::object();
  const json::Value& given = values != nullptr && values->is_object() ? *values : none;
  json::Value mapping = json::Value::object();
  mapping["version"] = 2;
  mapping["products"] = sync1_product_entries(given.find("product"), given.find("collateralType"));
  // Required answers go in through setup_value_or_null and so always have a member, null when
  // unanswered. Optional ones go through put_setup_value and are left out instead.
  mapping["branchId"] = setup_value_or_null(given, "branch");
  mapping["paymentMethodId"] = setup_value_or_null(given, "paymentMethod");
  mapping["paymentFrequencyId"] = setup_value_or_null(given, "paymentFrequency");
  json::Value purposes = json::Value::object();
  purposes["purchase"] = setup_value_or_null(given, "purchasePurpose");
  put_setup_value(purposes, "refinance", given.find("refinancePurpose"));
  mapping["purposes"] = std::move(purposes);
  put_setup_value(mapping, "sourceId", given.find("source"));
  // The names cross over here: the form's "...Other" answer is the single fallback id, while its
  // plain "maritalStatus" or "employmentStatus" answer is the map from answers to codes.
  put_setup_value(mapping, "maritalStatusId", given.find("maritalStatusOther"));
  put_setup_value(mapping, "employmentStatusId", given.find("employmentStatusOther"));
  put_setup_value(mapping, "maritalStatuses", given.find("maritalStatus"));
  put_setup_value(mapping, "employmentStatuses", given.find("employmentStatus"));
  return mapping;
}

json::Value sync1_setup_from_mapping(const json::Value& mapping) {
  // Absent and null members leave their key out, so a null branchId written by
  // sync1_mapping_from_setup comes back as no "branch" at all.
  json::Value values = json::Value::object();
  const json::Value* purposes = member(&mapping, "purposes");
  put_setup_value(values, "branch", member(&mapping, "branchId"));
  put_setup_value(values, "purchasePurpose", member(purposes, "purchase"));
  put_setup_value(values, "refinancePurpose", member(purposes, "refinance"));
  put_setup_value(values, "paymentMethod", member(&mapping, "paymentMethodId"));
  put_setup_value(values, "paymentFrequency", member(&mapping, "paymentFrequencyId"));
  put_setup_value(values, "source", member(&mapping, "sourceId"));
  put_setup_value(values, "maritalStatusOther", member(&mapping, "maritalStatusId"));
  put_setup_value(values, "employmentStatusOther", member(&mapping, "employmentStatusId"));
  put_setup_value(values, "maritalStatus", member(&mapping, "maritalStatuses"));
  put_setup_value(values, "employmentStatus", member(&mapping, "employmentStatuses"));
  const json::Value* products = member(&mapping, "products");
  if (products == nullptr || !products->is_object()) return values;
  json::Value product = json::Value::object();
  json::Value collateral = json::Value::object();
  for (const auto& kind : *products->as_object()) {
    // A kind whose entry is no object or lacks productId is skipped. A null productId is copied,
    // whereas a null collateralType on the next line is not.
    if (const json::Value* id = member(&kind.second, "productId")) product[kind.first.view()] = *id;
    put_setup_value(collateral, kind.first.view(), member(&kind.second, "collateralType"));
  }
  values["product"] = std::move(product);
  // `product` is set even when empty, but `collateralType` only when at least one kind has a type.
  if (!collateral.as_object()->empty()) values["collateralType"] = std::move(collateral);
  return values;
}

std::string reword_for_sync1_setup(std::string message) {
  // The pairs are applied one after another to the whole message, each seeing the result of those
  // before. No replacement contains the search text of a later pair, so nothing is reworded twice;
  // keep that true when adding one.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"The Sync1 mapping", "The setup"},
      {"maritalStatusId", "maritalStatusOther"},
      {"employmentStatusId", "employmentStatusOther"},
      {"maritalStatuses", "maritalStatus"},
      {"employmentStatuses", "employmentStatus"},
      {"purposes.purchase", "purchasePurpose"},
      {"purposes.refinance", "refinancePurpose"},
      {"paymentMethodId", "paymentMethod"},
      {"paymentFrequencyId", "paymentFrequency"},
      {"branchId", "branch"},
      {"sourceId", "source"},
      {"products", "product"},
  };
  for (const auto& [from, to] : kWords) {
    std::string out;
    size_t at = 0;
    // Matches are plain substrings. The search resumes after each match in the old text while the
    // result grows in `out`, so replaced text is not scanned again in this pass. "(branchId)"
    // becomes "(branch)".
    for (size_t found; (found = message.find(from, at)) != std::string::npos;
         at = found + from.size()) {
      out.append(message, at, found - at).append(to);
    }
    // Adds what follows the last match, which is the whole message when there was none.
    out.append(message, at, std::string::npos);
    message = std::move(out);
  }
  return message;
}

// The pointer parameter is unnamed and only selects the overload, as in the record_desc functions
// below. The names stand in the declared order of the enumerators, so the two lists must change
// together.
const json::EnumDesc& enum_desc(const FieldLayout*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("FieldLayout", {"single", "perRow"}));
  return *d;
}

namespace {

// Left out of the written object when absent (or empty).
constexpr json::FieldOptions kLeftOut{.presence = json::Presence::DefaultNone, .omit_empty = true};

}  // namespace

const json::RecordDesc& record_desc(const FieldNote*) {
  using T = FieldNote;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "FieldNote", {json::field<&T::value>("value"), json::field<&T::label>("label"),
                    json::field<&T::note>("note", kLeftOut)}));
  return *d;
}

const json::RecordDesc& record_desc(const ValueLabel*) {
  using T = ValueLabel;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "ValueLabel", {json::field<&T::value>("value"), json::field<&T::label>("label")}));
  return *d;
}

const json::RecordDesc& record_desc(const FormFieldSpec*) {
  using T = FormFieldSpec;
  // `rows` is a plain vector with no absent state, hence Defaulted where the optional `help` uses
  // kLeftOut. `choices` has no such option, as the written form always carries it.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "FormFieldSpec",
      {json::field<&T::key>("key"), json::field<&T::label>("label"),
       json::field<&T::help>("help", kLeftOut), json::field<&T::kind>("kind"),
       json::field<&T::rows>("rows", {.presence = json::Presence::Defaulted, .omit_empty = true}),
       json::field<&T::choices>("choices"), json::field<&T::required>("required")}));
  return *d;
}

const json::RecordDesc& record_desc(const ProviderValues*) {
  using T = ProviderValues;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("ProviderValues",
                      {json::field<&T::provider>("provider"), json::field<&T::values>("values")}));
  return *d;
}

const json::RecordDesc& record_desc(const ProviderProposal*) {
  using T = ProviderProposal;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("ProviderProposal",
                      {json::field<&T::provider>("provider"), json::field<&T::slots>("slots"),
                       json::field<&T::proposal>("proposal"), json::field<&T::notes>("notes")}));
  return *d;
}

// Leaves `rows` empty, which also keeps it out of the written object.
FormFieldSpec setup_field(std::string key, std::string label, std::optional<std::string> help,
                          std::vector<FieldNote> choices, bool required) {
  return FormFieldSpec{.key = std::move(key),
                       .label = std::move(label),
                       .help = std::move(help),
                       .kind = FieldLayout::Single,
                       .rows = {},
                       .choices = std::move(choices),
                       .required = required};
}

// The only difference from setup_field is the PerRow layout with its rows. An empty `rows` is
// accepted as given.
FormFieldSpec setup_field_with_rows(std::string key, std::string label,
                                    std::optional<std::string> help, std::vector<ValueLabel> rows,
                                    std::vector<FieldNote> choices, bool required) {
  return FormFieldSpec{.key = std::move(key),
                       .label = std::move(label),
                       .help = std::move(help),
                       .kind = FieldLayout::PerRow,
                       .rows = std::move(rows),
                       .choices = std::move(choices),
                       .required = required};
}

ProviderProposal setup_form(std::string_view provider, std::vector<FormFieldSpec> slots,
                            json::Value values, std::vector<std::string> notes) {
  // The provider name is copied twice, so the form does not depend on the caller's text staying
  // alive.
  return ProviderProposal{.provider = std::string(provider),
                          .slots = std::move(slots),
                          .proposal = {std::string(provider), std::move(values)},
                          .notes = std::move(notes)};
}

std::optional<FieldNote> read_sync1_id_name_choice(const json::Value& item) {
  const json::Value* id = member(&item, "id");
  const json::Value* name = member(&item, "name");
  // Only the name has its type checked, because it becomes a std::string label. The id is kept in
  // whatever JSON type the item has.
  if (id == nullptr || name == nullptr || !name->is_string()) return std::nullopt;
  return FieldNote{.value = *id, .label = name->as_string()->str(), .note = std::nullopt};
}

std::optional<FieldNote> read_sync1_product_choice(const json::Value& item) {
  std::optional<FieldNote> choice = read_sync1_id_name_choice(item);
  const json::Value* direct = member(&item, "direct");
  // `choice` is tested first because the note is written through it. An item without `direct` gets
  // no note.
  if (choice && direct != nullptr && direct->as_bool() == false) {
    choice->note = "Indirect: can't take applications through the API.";
  }
  return choice;
}

std::optional<ValueLabel> read_value_label_choice(const json::Value& item) {
  const json::Value* value = member(&item, "value");
  const json::Value* label = member(&item, "label");
  // Stricter than the id and name reader: both members end up in std::string fields, so both must
  // be text.
  if (value == nullptr || label == nullptr || !value->is_string() || !label->is_string()) {
    return std::nullopt;
  }
  return ValueLabel{.value = value->as_string()->str(), .label = label->as_string()->str()};
}

std::vector<FieldNote> text_choices(const json::Value& list) {
  std::vector<FieldNote> choices;
  const json::Value::Array* items = list.as_array();
  if (items == nullptr) return choices;
  for (const json::Value& item : *items) {
    // Elements that are no text are passed over without ending the list: ["A", 3, "B"] gives the
    // choices A and B.
    if (!item.is_string()) continue;
    choices.push_back(FieldNote{item, item.as_string()->str(), std::nullopt});
  }
  return choices;
}

}  // namespace norva::loan_application
