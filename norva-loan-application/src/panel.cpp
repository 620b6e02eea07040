/*
 * Describes the lending form as JSON for a panel that draws it. The catalog function loads the
 * schema, rate sheet and loan system setup once, then passes them to the pure functions that
 * describe each field and group. Two fields depend on more than the schema: the credit tier takes
 * its choices from the posted sheet, and collateral is narrowed by the setup's adapter. Every
 * field gets a "kind" that selects the input control, with extra members for choices and numbers.
 */
#include "norva-loan-application/src/panel.hpp"

#include <fmt/format.h>

#include "norva-forms/src/field_format.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"

namespace norva::loan_application {

namespace {

json::Value text_list(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const std::string& text : texts) list.as_array()->push_back(json::Value(text));
  return list;
}

// Writes the same choices twice in the same order: "options" holds bare values, "choices" pairs
// them with labels. For Yes/No that is ["true", "false"] beside objects labeled "Yes" and "No".
void put_choices(json::Value& out, const std::vector<forms::FormChoice>& choices) {
  json::Value options = json::Value::array();
  json::Value listed = json::Value::array();
  for (const forms::FormChoice& choice : choices) {
    options.as_array()->push_back(json::Value(choice.value));
    json::Value item = json::Value::object();
    item["value"] = choice.value;
    item["label"] = choice.label;
    listed.as_array()->push_back(std::move(item));
  }
  out["kind"] = "choice";
  out["options"] = std::move(options);
  out["choices"] = std::move(listed);
}

// A null "max" means the field has no upper limit.
void put_number(json::Value& out, const forms::FormField& field, std::string_view unit) {
  out["kind"] = "number";
  out["max"] = field.max ? json::Value(*field.max) : json::Value();
  out["positive"] = field.positive;
  out["whole"] = field.whole;
  out["unit"] = unit;
}

}  // namespace

std::vector<std::string> required_for_modes(const forms::FormSchema& schema,
                                            const forms::FormField& field) {
  switch (field.required.kind) {
    case forms::FormRequirement::Kind::Never: return {};
    case forms::FormRequirement::Kind::InModes: return field.required.modes;
    case forms::FormRequirement::Kind::Always: break;
  }
  // Reached only for an always-required field, which is spelled out as the full list of modes so
  // that the panel needs just one rule.
  std::vector<std::string> modes;
  if (!schema.mode_field) return modes;
  for (const forms::FormField& candidate : schema.fields) {
    if (candidate.key != *schema.mode_field) continue;
    for (const forms::FormChoice& choice : candidate.choices) modes.push_back(choice.value);
  }
  return modes;
}

std::vector<forms::FormChoice> tier_choices(const RateSheet& sheet) {
  std::vector<forms::FormChoice> choices;
  const size_t count = sheet.tiers.size();
  for (size_t i = 0; i < count; ++i) {
    const Tier& tier = sheet.tiers[i];
    std::optional<std::string> range;
    // Ranges rely on tiers running from the highest minimum score down, since each upper bound is
    // the previous tier's minimum less one. Minimums of 720, 660 and 0 give "720 and up",
    // "660–719" and "below 660"; the last tier's own minimum isn't shown. A lone tier gets no
    // range.
    if (count > 1) {
      if (i == 0) {
        range = fmt::format("{} and up", tier.min_score);
      } else if (i + 1 == count) {
        range = fmt::format("below {}", sheet.tiers[i - 1].min_score);
      } else {
        range = fmt::format("{}\u2013{}", tier.min_score, sheet.tiers[i - 1].min_score - 1);
      }
    }
    std::string label;
    // The tier for people without a score says so after its range, wherever it stands in the
    // sheet. If it is the only tier, the label is just its name and "no score on file".
    if (tier.label == sheet.unscored_tier) {
      label = range ? fmt::format("{} \u00b7 {} or {}", tier.label, *range, "no score on file")
                    : fmt::format("{} \u00b7 {}", tier.label, "no score on file");
    } else {
      label = range ? fmt::format("{} \u00b7 {}", tier.label, *range) : tier.label;
    }
    choices.push_back(forms::FormChoice{tier.label, std::move(label)});
  }
  return choices;
}

json::Value describe_panel_field(const forms::FormField& field, const forms::FormSchema& schema,
                                 std::optional<std::string_view> credit_tier_key,
                                 const std::vector<forms::FormChoice>& tiers,
                                 const LosSetup* setup) {
  json::Value out = json::Value::object();
  out["key"] = field.key;
  out["label"] = field.label;
  out["type"] = forms::field_type_name(field.type);
  const forms::FormGroup* group = group_of_field(schema, field.key);
  out["group"] = group != nullptr ? json::Value(group->key) : json::Value();
  out["doc"] = field.doc;
  out["requiredFor"] = text_list(required_for_modes(schema, field));
  if (field.required_when) {
    json::Value when = json::Value::object();
    when["key"] = field.required_when->key;
    when["value"] = field.required_when->values.empty()
                        ? json::Value()
                        : json::Value(field.required_when->values.front());
    out["requiredWhen"] = std::move(when);
  } else {
    out["requiredWhen"] = json::Value();
  }
  // A tax ID is marked sensitive whatever the schema's own flag says.
  out["sensitive"] = field.sensitive || field.type == forms::FieldType::TaxId;

  using forms::FieldType;
  // Tested before the type switch, so the tier field is a choice whatever its declared type. With
  // no posted sheet the list is empty.
  if (credit_tier_key && field.key == *credit_tier_key) {
    put_choices(out, tiers);
    return out;
  }
  switch (field.type) {
    case FieldType::Date: out["kind"] = "date"; break;
    case FieldType::Number: put_number(out, field, field.unit.value_or("")); break;
    case FieldType::Money: put_number(out, field, "dollars"); break;
    case FieldType::Percent: put_number(out, field, "percent"); break;
    case FieldType::Select: {
      std::vector<forms::FormChoice> choices = field.choices;
      // Without a setup, all of the schema's choices stay. With a setup whose provider has no
      // adapter, all of them are removed, as nothing could take the loan. The filter works on a
      // copy because the schema is shared.
      if (field.key == "collateral" && setup != nullptr) {
        const LosAdapter* adapter = find_los_adapter(setup->provider);
        std::erase_if(choices, [&](const forms::FormChoice& choice) {
          return adapter == nullptr || !adapter->offers_collateral(setup->values, choice.value);
        });
      }
      put_choices(out, choices);
      break;
    }
    case FieldType::Boolean:
      // The values are the strings "true" and "false", not JSON booleans, so a yes/no field is
      // handled like any other choice.
      put_choices(out, {forms::FormChoice{"true", "Yes"}, forms::FormChoice{"false", "No"}});
      break;
    case FieldType::Text:
    case FieldType::Phone:
    case FieldType::Vin:
    case FieldType::TaxId:
    case FieldType::Email:
    case FieldType::Time:
    case FieldType::Unknown: out["kind"] = "text"; break;
  }
  return out;
}

json::Value describe_panel_group(const forms::FormGroup& group) {
  json::Value out = json::Value::object();
  out["key"] = group.key;
  out["label"] = group.label;
  out["fields"] = text_list(group.fields);
  return out;
}

// Holds the schema and setup through shared pointers for the whole call, since the field
// descriptions borrow from both.
json::Value describe_lending_catalog(const chat::ChatContext& context, std::stop_token stop) {
  const SharedFormSchema schema = shared_lending_form_schema();
  const RateSheetLoad rates = load_rate_sheet(context, stop);
  const SharedLosSetup setup = check_los_setup(context, stop);
  const std::vector<forms::FormChoice> tiers =
      rates.status == RatesPosted::Posted && rates.sheet != nullptr
          ? tier_choices(*rates.sheet)
          : std::vector<forms::FormChoice>{};
  // The tier field is found by its role, so its key can change in the schema without a change
  // here.
  const std::optional<std::string> credit_tier = forms::field_for_role(*schema, "creditTier");
  json::Value fields = json::Value::array();
  for (const forms::FormField& field : schema->fields) {
    fields.as_array()->push_back(
        describe_panel_field(field, *schema, credit_tier, tiers, setup.get()));
  }
  json::Value groups = json::Value::array();
  for (const forms::FormGroup& group : schema->groups) {
    groups.as_array()->push_back(describe_panel_group(group));
  }
  json::Value catalog = json::Value::object();
  catalog["fields"] = std::move(fields);
  catalog["groups"] = std::move(groups);
  switch (rates.status) {
    case RatesPosted::None: catalog["ratesPosted"] = "none"; break;
    case RatesPosted::Posted: catalog["ratesPosted"] = "posted"; break;
    case RatesPosted::Unreadable: catalog["ratesPosted"] = "unreadable"; break;
  }
  // True only for a posted sheet that is a sample; with no sheet or an unreadable one it is false.
  catalog["sampleRates"] = rates.status == RatesPosted::Posted && rates.sample;
  return catalog;
}

}  // namespace norva::loan_application
