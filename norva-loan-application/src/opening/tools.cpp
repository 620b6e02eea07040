/*
 * Lets the chat model read and change an account opening through four tools that share one agent
 * requirement. A changing call reads its arguments into a typed input, gets the catalog, opens a
 * copy at the expected revision, edits that copy and saves it. Its reply carries the new revision,
 * which the next change has to name, and what is still missing. The reading tool changes nothing
 * and answers with the JSON object built by opening_view. The tools hold no state between calls;
 * everything comes from the context and the arguments.
 */
#include "norva-loan-application/src/opening/tools.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/opening/operations.hpp"
#include "norva-loan-application/src/opening/picks.hpp"
#include "norva-loan-application/src/opening/rules.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::loan_application {

namespace {

// These texts replace the JSON reader's own message when arguments don't fit, so each has to keep
// naming the same arguments as the schema and the input type of its tool.
constexpr std::string_view kUpdateInputText =
    "update_opening takes expectedRevision (a whole number) and fields (an object of strings)";
constexpr std::string_view kPickInputText =
    "select_products takes expectedRevision (a whole number), add and remove (lists of product "
    "keys) and membership (existing or joining)";
constexpr std::string_view kConsentInputText =
    "set_consent takes expectedRevision (a whole number), consent (a key) and decision (accepted "
    "or declined)";

// A null is allowed among the field values because it is how a caller removes one. An absent key
// leaves the stored value alone.
constexpr std::string_view kUpdateSchema = R"json({
  "type": "object",
  "properties": {
    "expectedRevision": {"type": "integer", "minimum": 0},
    "fields": {"type": "object", "additionalProperties": {"type": ["string", "null"]}}
  },
  "required": ["expectedRevision", "fields"],
  "additionalProperties": false
})json";
// Only the revision is required here, since each of the other three may be passed alone. The
// schema doesn't express that at least one is needed; the call checks it.
constexpr std::string_view kPickSchema = R"json({
  "type": "object",
  "properties": {
    "expectedRevision": {"type": "integer", "minimum": 0},
    "add": {"type": "array", "items": {"type": "string"}},
    "remove": {"type": "array", "items": {"type": "string"}},
    "membership": {"type": "string", "enum": ["existing", "joining"]}
  },
  "required": ["expectedRevision"],
  "additionalProperties": false
})json";
constexpr std::string_view kGetSchema = R"json({
  "type": "object",
  "properties": {},
  "additionalProperties": false
})json";
constexpr std::string_view kConsentSchema = R"json({
  "type": "object",
  "properties": {
    "expectedRevision": {"type": "integer", "minimum": 0},
    "consent": {"type": "string"},
    "decision": {"type": "string", "enum": ["accepted", "declined"]}
  },
  "required": ["expectedRevision", "consent", "decision"],
  "additionalProperties": false
})json";

constexpr std::string_view kUpdateDescription =
    "Set or clear values of the account opening's fields: pass the revision you last read and "
    "an object of field keys to text, or null to remove a value. Only fields the picked accounts "
    "need can be set. Never pass a Social Security or tax ID number.";
constexpr std::string_view kPickDescription =
    "Pick or unpick account products from the credit union's list and record whether the person "
    "already is a member (existing) or joins now (joining). Products another one needs come "
    "along. Pass the revision you last read.";
constexpr std::string_view kGetDescription =
    "Read the account opening: the products offered and picked, the values given, the consents "
    "to ask, what is still missing and whether it is ready for staff review.";
constexpr std::string_view kConsentDescription =
    "Record the person's own answer to one consent of the picked accounts, accepted or declined, "
    "after showing its summary. Pass the revision you last read.";

// Translates only json::Error, dropping its details in favor of the tool's usage text. Other
// exceptions pass through unchanged.
template <class Input>
Input read_tool_input(const json::Value& arguments, std::string_view failure) {
  try {
    return read_input_value<Input>(arguments);
  } catch (const json::Error&) {
    throw LendingError(std::string(failure));
  }
}

// Joins for a sentence, such as "membership, consent:terms". An empty list gives an empty string,
// so callers choose another sentence for that case first.
std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

json::Value text_list(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const std::string& item : items) list.as_array()->push_back(json::Value(item));
  return list;
}

// Pairs a one-line summary with the full answer, serialized as JSON into a single text block.
chat::ToolOutput json_answer(std::string summary, const json::Value& answer) {
  return chat::ToolOutput::with_blocks(std::move(summary),
                                       {inference::TextBlock{json::to_string(answer)}});
}

// Common base that limits the four tools to the same agent. The requirement is a member because
// requirements() returns a reference, which must stay valid as long as the tool does.
class OpeningTool : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

 private:
  chat::ToolRequirement requirement_ = chat::AgentsRequirement{{"member-guide"}, {}};
};

class UpdateOpeningTool final : public OpeningTool {
 public:
  // The values under "fields" are what a person typed about themselves, so the whole argument is
  // declared sensitive rather than single keys.
  std::vector<std::string> sensitive_inputs() const override { return {"fields"}; }
  chat::ToolDefinition definition() const override {
    return {"update_opening", std::string(kUpdateDescription), json::parse(kUpdateSchema)};
  }
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Runs ahead of the typed read so that a wrong value is reported by its key. With {"income":
    // 5} the error starts "fields.income:", where the typed read could only give the general usage
    // text. A missing or non-object "fields" is left to that read.
    if (const json::Value* fields = arguments.find("fields"); fields && fields->is_object()) {
      // Object members are kept in byte order of their keys.
      for (const auto& [key, value] : *fields->as_object()) {
        if (!value.is_string() && !value.is_null()) {
          throw LendingError(
              fmt::format("fields.{}: pass the value as a string, or null to remove it", key));
        }
      }
    }
    const UpdateInput input = read_tool_input<UpdateInput>(arguments, kUpdateInputText);
    // An empty object is well formed but would otherwise save a new revision with no change in it.
    if (input.fields.empty()) throw LendingError("Nothing to change: pass fields");
    const SharedCatalog catalog = require_product_catalog(context, true, stop);
    Opening copy = open_opening_for_change(context, input.expected_revision, stop);
    // A refused entry throws from here, before the save, so the entries already applied exist only
    // in the local copy and are dropped with it.
    apply_opening_fields(copy, *catalog, input.fields);
    const uint64_t revision = save_opening(context, copy, stop);
    // Judged on the edited copy together with the loan application's values, so a field the
    // application already holds is not asked for again.
    const std::vector<std::string> missing =
        opening_missing_items(copy, *catalog, load_application_values(context, stop));
    if (missing.empty()) {
      return chat::ToolOutput::plain(fmt::format(
          "Account opening saved (revision {}). Nothing is missing for review.", revision));
    }
    return chat::ToolOutput::plain(fmt::format(
        "Account opening saved (revision {}). Still needed: {}.", revision, joined(missing)));
  }
};

class SelectProductsTool final : public OpeningTool {
 public:
  chat::ToolDefinition definition() const override {
    return {"select_products", std::string(kPickDescription), json::parse(kPickSchema)};
  }
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const PickInput input = read_tool_input<PickInput>(arguments, kPickInputText);
    // A membership value alone is enough to go on, with both lists empty.
    if (input.add.empty() && input.remove.empty() && !input.membership) {
      throw LendingError("Nothing to change: pass add, remove or membership");
    }
    const SharedCatalog catalog = require_product_catalog(context, true, stop);
    Opening copy = open_opening_for_change(context, input.expected_revision, stop);
    const PickOutcome pick =
        apply_opening_pick(copy, *catalog, input.add, input.remove, input.membership);
    const uint64_t revision = save_opening(context, copy, stop);
    const ValueMap values = load_application_values(context, stop);
    // Products that came along are put ahead of those asked for. If picking "checking" brings in
    // "savings", the list is savings, checking, and the entries built from it cover both.
    std::vector<std::string> newly = pick.added_with;
    newly.insert(newly.end(), pick.added.begin(), pick.added.end());
    json::Value answer = json::Value::object();
    answer["added"] = text_list(pick.added);
    answer["addedWith"] = text_list(pick.added_with);
    answer["membership"] = membership_value(copy.membership);
    answer["missingFields"] = text_list(opening_missing_items(copy, *catalog, values));
    answer["newlyPicked"] = product_entries(*catalog, newly, copy.fields, values);
    answer["removed"] = text_list(pick.removed);
    answer["revision"] = json::Value(revision);
    // The added count includes products that came along: one asked for and one brought in reads "2
    // added, 0 removed".
    return json_answer(
        fmt::format("Account opening saved (revision {}): {} added, {} removed.", revision,
                    pick.added.size() + pick.added_with.size(), pick.removed.size()),
        answer);
  }
};

class GetOpeningTool final : public OpeningTool {
 public:
  chat::ToolDefinition definition() const override {
    return {"get_opening", std::string(kGetDescription), json::parse(kGetSchema)};
  }
  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // An unavailable catalog is an ordinary answer here, not an error as in the changing tools:
    // "offered" is false, the note gives the reason, and the opening isn't read at all.
    const CatalogLoad load = load_product_catalog_for_tool(context, stop);
    if (load.outcome != CatalogOutcome::Loaded) {
      json::Value answer = json::Value::object();
      answer["note"] = json::Value(catalog_unavailable_text(load.outcome));
      answer["offered"] = json::Value(false);
      return json_answer("No accounts are opened here.", answer);
    }
    const Opening opening = load_opening(context, stop);
    const json::Value answer =
        opening_view(opening, *load.catalog, load_application_values(context, stop));
    // Both lookups are dereferenced unchecked because opening_view sets "products" and
    // "missingFields" on each path. Renaming either member there means changing it here too.
    return json_answer(
        fmt::format("Account opening at revision {}: {} product(s) picked; {} item(s) still "
                    "needed.",
                    opening.revision, answer.find("products")->as_array()->size(),
                    answer.find("missingFields")->as_array()->size()),
        answer);
  }
  // Fits a tool that takes no arguments and changes nothing: it can run before the model has asked
  // for anything.
  bool turn_start() const override { return true; }
};

class SetConsentTool final : public OpeningTool {
 public:
  chat::ToolDefinition definition() const override {
    return {"set_consent", std::string(kConsentDescription), json::parse(kConsentSchema)};
  }
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const ConsentInput input = read_tool_input<ConsentInput>(arguments, kConsentInputText);
    const SharedCatalog catalog = require_product_catalog(context, true, stop);
    Opening copy = open_opening_for_change(context, input.expected_revision, stop);
    // The time comes from the host's clock, not from the model, and is stored as UTC text with the
    // decision.
    record_opening_consent(copy, *catalog, input.consent, input.decision,
                           platform::format_rfc3339_utc(context.host->host_env().now()));
    const uint64_t revision = save_opening(context, copy, stop);
    const std::vector<std::string> missing =
        opening_missing_items(copy, *catalog, load_application_values(context, stop));
    const std::string rest = missing.empty() ? std::string("Nothing is missing for review.")
                                             : fmt::format("Still needed: {}.", joined(missing));
    return chat::ToolOutput::plain(
        fmt::format("Consent recorded (revision {}). {}", revision, rest));
  }
};

// One entry per key the catalog defines, in the order given. A null decision means there is no
// current one, which covers both a consent never answered and an answer to an earlier disclosure
// or version.
json::Value consent_states(const Opening& opening, const ProductCatalog& catalog,
                           const std::vector<std::string>& keys) {
  json::Value list = json::Value::array();
  for (const std::string& key : keys) {
    const ConsentDef* def = find_catalog_consent(catalog, key);
    if (def == nullptr) continue;
    const std::optional<ConsentDecision> decision = current_consent_decision(opening, catalog, key);
    json::Value e = json::Value::object();
    e["decision"] = decision ? json::Value(json::wire_name(*decision)) : json::Value();
    e["key"] = json::Value(def->key);
    e["label"] = json::Value(def->label);
    e["optional"] = json::Value(def->optional);
    list.as_array()->push_back(std::move(e));
  }
  return list;
}

}  // namespace

// Derives everything afresh from the opening, the catalog and the application's values, so the
// view can't disagree with the record it was built from. Members that don't apply are null instead
// of absent.
json::Value opening_view(const Opening& opening, const ProductCatalog& catalog,
                         const ValueMap& application_values) {
  const std::vector<std::string> asked = asked_consents(opening, catalog);
  std::vector<std::string> to_ask;
  for (const std::string& key : asked) {
    const std::optional<ConsentDecision> decision = current_consent_decision(opening, catalog, key);
    // A declined consent is asked again only if it is required. With no answer, either kind is
    // listed; after "declined", an optional one drops out while a required one stays until
    // accepted. The lookup is reached only when a current decision exists, which presupposes that
    // the catalog defines the key.
    if (!decision ||
        (*decision == ConsentDecision::Declined && !find_catalog_consent(catalog, key)->optional)) {
      to_ask.push_back(key);
    }
  }
  std::vector<std::string> from_application;
  for (const std::string& key : opening_needs(opening, catalog)) {
    // Lists needed fields whose value comes from the loan application alone. A value in the
    // opening itself keeps the key out, even if the application has one too.
    if (!opening.fields.contains(key) && application_values.contains(key)) {
      from_application.push_back(key);
    }
  }
  const std::vector<std::string> missing =
      opening_missing_items(opening, catalog, application_values);
  json::Value fields = json::Value::object();
  // Copies each stored value, with no check that the current picks still need it.
  for (const auto& [key, value] : opening.fields) fields[key] = json::Value(value);
  json::Value offered = json::Value::array();
  for (const Product& p : catalog.products) {
    json::Value e = json::Value::object();
    e["key"] = json::Value(p.key);
    e["label"] = json::Value(p.label);
    e["summary"] = json::Value(p.summary);
    offered.as_array()->push_back(std::move(e));
  }
  json::Value view = json::Value::object();
  view["consents"] = consent_states(opening, catalog, asked);
  view["consentsToAsk"] = text_list(to_ask);
  view["fields"] = std::move(fields);
  view["fromLoanApplication"] = text_list(from_application);
  view["membership"] = membership_value(opening.membership);
  view["membershipEligibility"] =
      catalog.membership ? json::Value(catalog.membership->eligibility) : json::Value();
  view["missingFields"] = text_list(missing);
  view["offered"] = json::Value(true);
  view["offeredProducts"] = std::move(offered);
  view["products"] = product_ref_entries(catalog, opening.products);
  // The pick test matters because an opening without an offered product needs no product fields or
  // consents. Once membership is known its missing list could be empty, and it would look ready
  // with nothing to open.
  view["readyForReview"] = json::Value(any_offered_pick(opening, catalog) && missing.empty());
  view["revision"] = json::Value(opening.revision);
  view["submission"] =
      opening.submission ? opening_submission_value(*opening.submission) : json::Value();
  return view;
}

// The variant is ignored by all four factories. Each call makes a new const tool, which can be
// shared because calls leave it unchanged.
chat::ToolHandle make_update_opening(chat::ToolVariant) {
  return std::make_shared<const UpdateOpeningTool>();
}
chat::ToolHandle make_select_products(chat::ToolVariant) {
  return std::make_shared<const SelectProductsTool>();
}
chat::ToolHandle make_get_opening(chat::ToolVariant) {
  return std::make_shared<const GetOpeningTool>();
}
chat::ToolHandle make_set_consent(chat::ToolVariant) {
  return std::make_shared<const SetConsentTool>();
}

}  // namespace norva::loan_application
