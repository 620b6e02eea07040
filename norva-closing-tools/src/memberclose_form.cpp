/*
 * Turns the field schema of a product into a chat form document, and checks order properties
 * against that same schema. Building a form finds keys and conditions, leaves out fields that can
 * never apply, orders the rest so that a field follows those it depends on, converts each one and
 * validates the result. Drawing builds the form first, then uses its key map to carry values and
 * problems from product keys to form keys. The check works on the raw schema fields without a
 * form, and its result can be handed to the drawing as marks. A form that cannot be built or drawn
 * comes back as a reason text in place of the result.
 */
#include "norva-closing-tools/src/memberclose_form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-closing-tools/src/form_fields.hpp"
#include "norva-closing-tools/src/form_values.hpp"
#include "norva-document-tools/src/form_key_read_back.hpp"
#include "norva-error/src/error.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// Counts only fields with a text key: 200 pass and the next one refuses the form. The refusal text
// in product_form_from_schema spells the number out, so change both together.
constexpr size_t kMaxFields = 200;
// A longer option value refuses the whole form and is not cut, because the value is order data;
// labels and titles are only shown, so those are cut.
constexpr size_t kMaxOptionChars = 64;
constexpr size_t kMaxGroupKeyChars = 60;
constexpr size_t kMaxGroupLabelChars = 80;
constexpr size_t kMaxTitleChars = 120;

constexpr std::string_view kSubmitLabel = "Preview order";
constexpr std::string_view kFootnote =
    "Sending this form only previews the order: nothing reaches MemberClose until you confirm it "
    "later.";
constexpr std::string_view kTooLarge =
    "the form is too large, or carries values a drawn form cannot";

// Null both for a missing member and for one that is not text, so callers treat the two alike. The
// pointer points into `object`.
const json::String* text_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? v->as_string() : nullptr;
}

std::string_view type_text(const Value& field) {
  const json::String* type = text_member(field, "type");
  return type ? type->view() : std::string_view();
}

// Any type outside the kept list, and a missing one (empty here), is drawn as a text field. The
// view returned is of a constant, not of the argument, so it outlives the schema.
std::string_view form_type(std::string_view type) {
  static constexpr std::string_view kKept[] = {"date",   "time",   "email",
                                               "number", "select", "boolean"};
  for (std::string_view kept : kKept) {
    if (type == kept) return kept;
  }
  return "text";
}

// The `only_if` member as a list of condition values: none for missing or null, the elements of
// an array, else the one value.
std::vector<const Value*> condition_values(const Value& field) {
  const Value* only_if = field.find("only_if");
  // The pointers point into `field`, which must outlive the list.
  std::vector<const Value*> out;
  if (only_if == nullptr || only_if->is_null()) return out;
  if (const Value::Array* list = only_if->as_array()) {
    for (const Value& c : *list) out.push_back(&c);
  } else {
    out.push_back(only_if);
  }
  return out;
}

// Accepts one leading "+" and then ASCII digits only, so "+007" gives 7, while an empty text, a
// lone "+" or "1.5" gives none.
std::optional<uint64_t> read_product_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With n =
    // 1844674407370955161 the digit 5 still fits (it makes the largest 64-bit value), but for 6
    // the limit drops to 1844674407370955160 and the text is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Whether a condition's string value reads the same way in the looked-at field's form.
bool reads_alike(const Value& target, std::string_view type, const std::string& text) {
  if (type == "number") {
    // The condition value takes the same reading as an entered value and must come back as
    // identical text. If "05" reads as the number 5 and is written "5", the two differ and the
    // form is refused.
    const auto checked = check_form_value(target, "value", Value(text));
    const auto* value = std::get_if<CheckedValue>(&checked);
    return value != nullptr && one_value_text(value->value) == text;
  }
  // Only the two exact spellings pass; a condition text such as "yes" or "True" refuses the form.
  if (type == "boolean") return text == "true" || text == "false";
  return true;
}

bool is_ascii_upper(uint32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower_or_digit(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One schema field that has a text key. `key` and `field` point into the caller's schema, so the
// schema must outlive this. `conditions` first holds everything that could be read and is later
// cut down to conditions on live keys.
struct Keyed {
  std::string_view key;
  const Value* field;
  std::vector<FieldCondition> conditions;
  // Set when the field can never apply; such a field is left off the form. It is never cleared
  // again, so the loop that spreads it must end.
  bool dead = false;
};

using Refusal = std::string;

// Fills `out` with the form field of one placed schema field, or answers why it cannot.
std::optional<Refusal> convert_field(const Keyed& keyed,
                                     const std::unordered_map<std::string_view, size_t>& index,
                                     const std::vector<Keyed>& all, std::set<std::string>& features,
                                     Value& out) {
  const std::string key(keyed.key);
  const Value& field = *keyed.field;
  for (const FieldCondition& condition : keyed.conditions) {
    // A condition without a value has nothing to compare here; the operators that need one refuse
    // its absence further down.
    if (!condition.value) continue;
    // The lookup cannot fail, because product_form_from_schema has already erased conditions on
    // unknown or dead keys.
    const Keyed& target = all[index.at(condition.field)];
    const std::string_view target_type = type_text(*target.field);
    auto check = [&](const Value& v) {
      const json::String* s = v.as_string();
      // Values that are not text pass unchecked: only a text can be spelled differently from the
      // value it reads as.
      return s == nullptr || reads_alike(*target.field, target_type, s->str());
    };
    bool alike = true;
    if (const Value::Array* list = condition.value->as_array()) {
      for (const Value& element : *list) alike = alike && check(element);
    } else {
      alike = check(*condition.value);
    }
    if (!alike) return fmt::format("{}: an only_if value the form would read differently", key);
  }
  const json::String* label_text = text_member(field, "label");
  const std::string label = label_text && !json::is_blank(label_text->view())
                                ? std::string(json::trim_unicode(label_text->view()))
                                : key;
  const std::string_view type = form_type(type_text(field));
  // The form uses its own key in place of the product key; product_form_from_schema later turns it
  // back with decode_form_key.
  const std::optional<std::string> form_key = form_field_key(key);
  if (!form_key) return fmt::format("{}: a key the form cannot carry", key);
  const Value* required = field.find("required");
  // Members are added in byte order of their names, so each goes at the end.
  out = Value::object();
  Value::Object& members = *out.as_object();
  // Held back until finish(), because "appliesWhen" sorts before "choices" and has to be added
  // first.
  std::optional<Value> choices_member;
  if (type == "select") {
    Value choices = Value::array();
    const Value* options = field.find("options");
    // A select without an `options` array gets an empty list of choices here; whether that is
    // acceptable is left to the validation of the whole document.
    if (const Value::Array* list = options ? options->as_array() : nullptr) {
      for (const Value& option : *list) {
        const Value* value = option.is_object() ? option.find("value") : nullptr;
        const std::optional<std::string> text = value ? one_value_text(*value) : std::nullopt;
        // One unusable option, including a bare text instead of an object, refuses the whole form,
        // so the user is never shown a list with a choice silently missing.
        if (!text) return fmt::format("{}: an option with no value", key);
        if (json::char_count(*text) > kMaxOptionChars) {
          return fmt::format("{}: an option value over {} characters", key, kMaxOptionChars);
        }
        const json::String* option_label = text_member(option, "label");
        Value choice = Value::object();
        choice["value"] = *text;
        choice["label"] = option_label && !json::is_blank(option_label->view())
                              ? std::string(json::trim_unicode(option_label->view()))
                              : *text;
        choices.as_array()->push_back(std::move(choice));
      }
    }
    choices_member = std::move(choices);
  }
  // Adds the members common to every field, in byte order. Call it once, and last: it moves the
  // choices out, and "appliesWhen" must already be in place.
  auto finish = [&] {
    if (choices_member) members.emplace("choices", std::move(*choices_member));
    members.emplace("key", Value(*form_key));
    members.emplace("label", Value(label));
    // Only the boolean true makes a field required; a text "true" does not. check_order_properties
    // applies the same rule.
    members.emplace("required", Value(required != nullptr && required->as_bool() == true));
    members.emplace("type", Value(type));
  };
  if (keyed.conditions.empty()) {
    finish();
    return std::nullopt;
  }
  // The set is shared by all fields of the form and becomes the document's "requires" list, so
  // each form feature is named once, in sorted order.
  features.insert("appliesWhen");
  Value applies = Value::array();
  for (const FieldCondition& condition : keyed.conditions) {
    Value form_condition = Value::object();
    const std::optional<std::string> looked_at = form_field_key(condition.field);
    if (!looked_at) return fmt::format("{}: a key the form cannot carry", condition.field);
    form_condition["key"] = *looked_at;
    switch (condition.op) {
      case ConditionOperator::Equals:
      case ConditionOperator::NotEquals: {
        if (condition.op == ConditionOperator::NotEquals) features.insert("condition.not_equals");
        form_condition["op"] = condition.op == ConditionOperator::Equals ? "equals" : "not_equals";
        const std::optional<std::string> text =
            condition.value ? one_value_text(*condition.value) : std::nullopt;
        // Also reached when the condition has no value at all, since `text` is then none.
        if (!text) return fmt::format("{}: an only_if value that is not one value", key);
        form_condition["value"] = *text;
        break;
      }
      case ConditionOperator::In: {
        features.insert("condition.in");
        form_condition["op"] = "in";
        // A missing list is refused, but an empty one is kept as an empty list.
        const Value::Array* list = condition.value ? condition.value->as_array() : nullptr;
        if (list == nullptr) return fmt::format("{}: an in condition without a list", key);
        Value texts = Value::array();
        for (const Value& element : *list) {
          const std::optional<std::string> text = one_value_text(element);
          if (!text) return fmt::format("{}: an in condition without a list", key);
          texts.as_array()->push_back(Value(*text));
        }
        form_condition["value"] = std::move(texts);
        break;
      }
      case ConditionOperator::IsTrue:
        features.insert("condition.is_true");
        form_condition["op"] = "is_true";
        break;
    }
    applies.as_array()->push_back(std::move(form_condition));
  }
  members.emplace("appliesWhen", std::move(applies));
  finish();
  return std::nullopt;
}

// Groups form keys by the part of the product key before its first dot, in order of first
// appearance. "buyer.name", "property.city" and "buyer.email" give the groups buyer (two fields)
// and property (one); a key without a dot belongs to no group.
Value form_groups(const std::vector<std::pair<std::string, std::string>>& placed) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // name → form keys
  for (const auto& [product_key, form_key] : placed) {
    const size_t dot = product_key.find('.');
    if (dot == std::string::npos) continue;
    const std::string name = product_key.substr(0, dot);
    if (json::is_blank(name)) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& entry) { return entry.first == name; });
    if (group == groups.end()) group = groups.insert(groups.end(), {name, {}});
    group->second.push_back(form_key);
  }
  Value out = Value::array();
  // A single group would not divide the form, so the list stays empty below two.
  if (groups.size() < 2) return out;
  std::set<std::string> taken;
  for (const auto& [name, keys] : groups) {
    const std::string slug = group_slug(name);
    std::string key = slug;
    // Different names can share a slug: "A b" and "a-b" both give "a-b", so the second becomes
    // "a-b-2". Group keys stay distinct this way.
    for (int n = 2; taken.contains(key); ++n) key = fmt::format("{}-{}", slug, n);
    taken.insert(key);
    Value group = Value::object();
    group["key"] = key;
    group["label"] = group_label(name);
    Value members = Value::array();
    for (const std::string& form_key : keys) members.as_array()->push_back(Value(form_key));
    group["fields"] = std::move(members);
    out.as_array()->push_back(std::move(group));
  }
  return out;
}

// A value counts as given when present, not null and not a blank text.
const Value* given_value(const std::map<std::string, Value>& flat, const std::string& key) {
  const auto found = flat.find(key);
  if (found == flat.end() || found->second.is_null()) return nullptr;
  if (const json::String* s = found->second.as_string(); s && json::is_blank(s->view())) {
    return nullptr;
  }
  // False and zero therefore count as given. The pointer points into `flat`.
  return &found->second;
}

// Judges a raw schema condition against values held by product key. A condition without a text
// operator, or with an unknown one, holds, so it never hides a field.
bool condition_holds(const Value& condition, const std::map<std::string, Value>& values) {
  const json::String* op = text_member(condition, "operator");
  if (op == nullptr) return true;
  std::string key;
  // When "key" is present it decides alone, even if it is not text; "field" is read only when
  // "key" is absent.
  if (const Value* member = condition.find("key")) {
    if (const json::String* s = member->as_string()) key = s->str();
  } else if (const json::String* s = text_member(condition, "field")) {
    key = s->str();
  }
  const auto found = values.find(key);
  const Value* current = found == values.end() ? nullptr : &found->second;
  const Value* compared_member = condition.find("value");
  const Value compared = compared_member ? *compared_member : Value();
  const std::string_view name = op->view();
  if (name == "equals") return current != nullptr && values_equal(*current, compared);
  // A missing value satisfies not_equals but fails equals, in and is_true. This is why
  // product_form_from_schema lets every operator except not_equals make a field dead.
  if (name == "not_equals") return current == nullptr || !values_equal(*current, compared);
  if (name == "in") {
    const Value::Array* list = compared.as_array();
    if (current == nullptr || list == nullptr) return false;
    return std::any_of(list->begin(), list->end(),
                       [&](const Value& element) { return values_equal(element, *current); });
  }
  if (name == "is_true") {
    if (current == nullptr) return false;
    if (current->as_bool() == true) return true;
    // A text that parse_yes_no reads as yes counts as true as well, for values that were not
    // turned into a boolean.
    const json::String* s = current->as_string();
    return s != nullptr && forms::parse_yes_no(s->view()) == true;
  }
  return true;
}

}  // namespace

// Joins the time in nanoseconds and a counter, both in hex, after an "f": time 255 with counter 3
// gives "fff3". The counter is there for calls that read the same time. A clock before the epoch
// counts as 0, as the cast would otherwise turn it into a huge number.
std::string next_order_form_token() {
  const auto since = platform::default_env().now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("f{:x}{:x}", nanos < 0 ? uint64_t{0} : static_cast<uint64_t>(nanos),
                     chat::next_form_counter());
}

// Lower-cases ASCII letters, keeps digits and turns each run of other characters into one dash,
// with none at the start: "Buyer Info!" gives "buyer-info". Non-ASCII letters count as other
// characters, so a name made only of them gives "group".
std::string group_slug(std::string_view name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const uint32_t c = json::next_code_point(name, pos);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Only ASCII was written to `out`, so cutting by bytes cannot split a character.
  if (out.size() > kMaxGroupKeyChars) out.resize(kMaxGroupKeyChars);
  return out.empty() ? "group" : out;
}

// Makes a readable heading from a key part: separators become single spaces and a capital after a
// lower-case letter or digit starts a new word, so "buyerInfo_2" gives "Buyer Info 2".
std::string group_label(std::string_view name) {
  const std::string_view trimmed = json::trim_unicode(name);
  std::string out;
  size_t pos = 0;
  uint32_t previous = 0;
  while (pos < trimmed.size()) {
    const size_t start = pos;
    const uint32_t c = json::next_code_point(trimmed, pos);
    if (c == '-' || c == '_' || json::is_unicode_white_space(c)) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else {
      // Looks at the previous character so that runs of capitals stay together: "agentID" gives
      // "agent ID", not "agent I D".
      if (is_ascii_upper(c) && is_ascii_lower_or_digit(previous)) out += ' ';
      out.append(trimmed.substr(start, pos - start));
    }
    previous = c;
  }
  std::string label(json::first_chars(json::trim_unicode(out), kMaxGroupLabelChars));
  // Reached when the name holds only separators, such as "---".
  if (label.empty()) return "Other";
  size_t first = 0;
  // Moves `first` past one whole character, so a multi-byte first letter is upper-cased as a unit.
  json::next_code_point(label, first);
  return platform::unicode_upper(label.substr(0, first)) + label.substr(first);
}

// Builds the form in stages that depend on each other: dead fields must be known before conditions
// are erased, and conditions must be erased before ordering and conversion look up their targets.
// The first problem ends the work with its reason.
std::variant<ProductForm, std::string> product_form_from_schema(std::string_view product_id,
                                                                std::string_view label,
                                                                const json::Value::Array& fields) {
  const std::optional<uint64_t> id = read_product_id(product_id);
  if (!id) return std::string("the product id is not a number");

  std::vector<Keyed> keyed;
  keyed.reserve(std::min(fields.size(), kMaxFields));
  for (const Value& field : fields) {
    const json::String* key = text_member(field, "key");
    // A field without a text key is skipped without a refusal and does not count towards the
    // limit.
    if (key == nullptr) continue;
    if (keyed.size() == kMaxFields) return std::string("it has more than 200 fields");
    keyed.push_back({key->view(), &field, {}});
  }
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < keyed.size(); ++i) {
    // Values and conditions find a field by its key alone, so two fields with one key could not be
    // told apart.
    if (!index.emplace(keyed[i].key, i).second) return std::string("a key appears twice");
  }
  for (Keyed& k : keyed) {
    for (const Value* condition : condition_values(*k.field)) {
      // A condition for which nothing is read is dropped and does not restrict the field on the
      // form.
      if (auto read = read_field_condition(*condition)) k.conditions.push_back(std::move(*read));
    }
  }

  // Dead fields: a condition (other than "not_equals") on an unknown or dead key never holds.
  for (bool changed = true; changed;) {
    // Repeats until a pass changes nothing, because death spreads backwards. If a looks at b and b
    // looks at an unknown key, the first pass kills only b and the second kills a.
    changed = false;
    for (Keyed& k : keyed) {
      if (k.dead) continue;
      for (const FieldCondition& c : k.conditions) {
        if (c.op == ConditionOperator::NotEquals) continue;
        const auto target = index.find(c.field);
        if (target == index.end() || keyed[target->second].dead) {
          k.dead = changed = true;
          break;
        }
      }
    }
  }
  for (Keyed& k : keyed) {
    // On a live field only not_equals conditions can be erased here, and those hold anyway, since
    // their target never has a value. From here on every remaining condition names a key in
    // `index` that is not dead.
    std::erase_if(k.conditions, [&](const FieldCondition& c) {
      const auto target = index.find(c.field);
      return target == index.end() || keyed[target->second].dead;
    });
  }

  // Each field after every field its conditions look at, otherwise in schema order.
  std::vector<size_t> order;
  std::vector<bool> placed(keyed.size(), false);
  size_t live = 0;
  for (const Keyed& k : keyed) live += k.dead ? 0 : 1;
  size_t first_open = 0;
  // Each round places the first field whose targets are all placed, then scans again from the
  // start of the open ones. With A looking at C in the schema A, B, C, the order becomes B, C, A.
  while (order.size() < live) {
    bool found = false;
    for (size_t i = first_open; i < keyed.size(); ++i) {
      if (placed[i] || keyed[i].dead) continue;
      const bool ready =
          std::all_of(keyed[i].conditions.begin(), keyed[i].conditions.end(),
                      [&](const FieldCondition& c) { return placed[index.at(c.field)]; });
      if (!ready) continue;
      placed[i] = true;
      order.push_back(i);
      found = true;
      // Skips the finished stretch at the front so that later rounds do not scan it again.
      while (first_open < keyed.size() && (placed[first_open] || keyed[first_open].dead)) {
        ++first_open;
      }
      break;
    }
    // Live fields are left but none is ready, so their conditions form a loop; a field that looks
    // at itself ends here too.
    if (!found) return std::string("its conditions name each other in a circle");
  }

  std::set<std::string> features;
  Value form_fields = Value::array();
  std::vector<std::pair<std::string, std::string>> placed_keys;  // (product key, form key)
  for (size_t i : order) {
    Value field;
    if (auto refusal = convert_field(keyed[i], index, keyed, features, field)) return *refusal;
    // convert_field sets "key" whenever it does not refuse, so the lookup cannot be null.
    placed_keys.emplace_back(std::string(keyed[i].key), field.find("key")->as_string()->str());
    form_fields.as_array()->push_back(std::move(field));
  }

  Value document = Value::object();
  document["format"] = 1;
  document["key"] = fmt::format("memberclose-product-{}", *id);
  document["version"] = 1;
  Value needed = Value::array();
  for (const std::string& feature : features) needed.as_array()->push_back(Value(feature));
  document["requires"] = std::move(needed);
  const std::string_view trimmed_label = json::trim_unicode(label);
  document["label"] = trimmed_label.empty() ? std::string_view("MemberClose order") : trimmed_label;
  document["placements"] = Value(std::vector<Value>{Value("inline")});
  Value binding = Value::object();
  binding["tool"] = "memberclose_place_order";
  document["binding"] = std::move(binding);
  Value fixed = Value::object();
  fixed["product_id"] = Value(static_cast<unsigned long long>(*id));
  // Each build gets a new token, so drawing the same product twice gives two forms with different
  // fixed input.
  fixed["form"] = next_order_form_token();
  document["fixedInput"] = std::move(fixed);
  document["fields"] = std::move(form_fields);
  document["groups"] = form_groups(placed_keys);

  std::vector<std::string> form_keys;
  try {
    // The finished document goes through the forms library's own validator as text, and the keys
    // are taken from the schema it returns. A thrown error becomes a refusal, so callers have only
    // the variant to handle.
    const forms::FormSchema schema = forms::validate_form_schema(json::to_string(document));
    for (const forms::FormField& field : schema.fields) form_keys.push_back(field.key);
  } catch (const std::exception& e) {
    return chain_text(e);
  }
  // The key map comes from decoding the form keys, not from `placed_keys`, so it rests on the same
  // decoding that gives a form key its meaning.
  auto read_back = document_tools::read_back_form_keys(form_keys, decode_form_key);
  if (auto* refusal = std::get_if<std::string>(&read_back)) return std::move(*refusal);
  ProductForm form{std::move(document), {}};
  for (auto& [form_key, product_key] : std::get<0>(read_back)) {
    form.key_map.emplace(std::move(form_key), std::move(product_key));
  }
  return form;
}

// All conditions must hold, and a field without conditions applies. `values` is keyed by product
// key.
bool field_applies(const json::Value& field, const std::map<std::string, json::Value>& values) {
  const std::vector<const Value*> conditions = condition_values(field);
  return std::all_of(conditions.begin(), conditions.end(),
                     [&](const Value* condition) { return condition_holds(*condition, values); });
}

// Works in three steps: read every given value as its field's type, settle which values apply,
// then judge each field in schema order. Problems, rows and left-out labels are gathered together,
// so one call reports everything at once.
OrderCheck check_order_properties(const json::Value::Array& fields, const json::Value& properties) {
  const std::map<std::string, Value> flat = flatten_values(properties);
  const auto keyed = keyed_fields(fields);
  std::unordered_map<std::string_view, const Value*> first_field;
  // For a repeated key the first field stays, as emplace does not overwrite.
  for (const auto& [key, field] : keyed) first_field.emplace(key, field);

  std::map<std::string, Value> read_values;
  for (const auto& [key, field] : keyed) {
    const Value* given = given_value(flat, key);
    if (given == nullptr || read_values.contains(key)) continue;
    auto checked = check_form_value(*field, key, *given);
    auto* read = std::get_if<CheckedValue>(&checked);
    // Conditions compare typed values, so the given value is read first. One that cannot be read
    // stays as given, to take part in conditions; its problem is reported in the last step.
    read_values.emplace(key, read ? std::move(read->value) : *given);
  }
  // Starts from all given values and narrows down, since the value of a field that does not apply
  // must not satisfy another condition. If b needs a and c needs b, and a is false, round one
  // drops b, round two drops c and round three changes nothing.
  std::map<std::string, Value> applying = read_values;
  // Conditions that name each other in a circle might never settle, so the number of rounds is
  // bounded and the last result is used.
  for (size_t round = 0; round <= fields.size(); ++round) {
    std::map<std::string, Value> next;
    for (const auto& [key, value] : read_values) {
      const auto field = first_field.find(key);
      if (field == first_field.end() || field_applies(*field->second, applying)) {
        next.emplace(key, value);
      }
    }
    const bool settled = next == applying;
    applying = std::move(next);
    if (settled) break;
  }

  OrderCheck check;
  // Unknown keys are reported ahead of the field problems, in key order.
  for (const auto& [key, value] : flat) {
    if (!first_field.contains(key)) {
      check.problems.emplace_back(key, fmt::format("`{}` is not a field on this form.", key));
    }
  }
  std::map<std::string, Value> accepted;
  for (const auto& [key, field] : keyed) {
    const json::String* label_text = text_member(*field, "label");
    const std::string label = label_text ? label_text->str() : key;
    const Value* given = given_value(flat, key);
    const bool applies = field_applies(*field, applying);
    if (applies && given != nullptr) {
      auto checked = check_form_value(*field, label, *given);
      if (auto* read = std::get_if<CheckedValue>(&checked)) {
        check.rows.emplace_back(label, read->display);
        accepted.insert_or_assign(key, std::move(read->value));
      } else {
        check.problems.emplace_back(key, std::get<std::string>(checked));
      }
    } else if (applies) {
      // Required is asked only of a field that applies; a blank text counts as not given, so it
      // ends here as well.
      const Value* required = field->find("required");
      if (required != nullptr && required->as_bool() == true) {
        check.problems.emplace_back(key, fmt::format("{} is required.", label));
      }
    } else if (given != nullptr) {
      // A value for a field that does not apply is not a problem: it is kept out of the properties
      // and only its label is recorded.
      check.left_out.push_back(label);
    }
  }
  for (const auto& [key, value] : accepted) {
    // Rebuilds the nesting that flatten_values removed: "buyer.address.city" walks to buyer, then
    // address, creating objects where a step is missing, and sets city there.
    Value* node = &check.properties;
    size_t start = 0;
    for (size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', start)) {
      Value& member = (*node)[std::string_view(key).substr(start, dot - start)];
      if (!member.is_object()) member = Value::object();
      node = &member;
      start = dot + 1;
    }
    (*node)[std::string_view(key).substr(start)] = value;
  }
  return check;
}

// `values` and the problems in `check` use product keys, while the widget needs form keys; the key
// map of the new form connects them. A null `check` draws the form without marks.
std::variant<chat::ChatWidget, std::string> draw_order_form(std::string_view product_id,
                                                            std::string_view label,
                                                            const json::Value::Array& fields,
                                                            const json::Value& values,
                                                            const OrderCheck* check) {
  auto built = product_form_from_schema(product_id, label, fields);
  if (auto* refusal = std::get_if<std::string>(&built)) return std::move(*refusal);
  const ProductForm& form = std::get<ProductForm>(built);
  const std::map<std::string, Value> flat = flatten_values(values);

  std::map<std::string, std::string> filled;
  if (!fields.empty()) {
    for (const auto& entry : form.key_map) {
      const std::string& form_key = entry.first;
      const std::string& product_key = entry.second;
      const Value* given = given_value(flat, product_key);
      if (given == nullptr) continue;
      const auto field = std::find_if(fields.begin(), fields.end(), [&](const Value& f) {
        const json::String* key = text_member(f, "key");
        return key && key->view() == product_key;
      });
      if (field == fields.end()) continue;
      const auto checked = check_form_value(*field, product_key, *given);
      const auto* read = std::get_if<CheckedValue>(&checked);
      std::optional<std::string> text = read ? one_value_text(read->value) : std::nullopt;
      // A value the field does not accept is still shown as it was given, so the user can correct
      // it instead of typing it again.
      if (!text) text = one_value_text(*given);
      // A value that has no single text form cannot be filled in, and its field stays empty.
      if (!text) continue;
      std::string shown;
      size_t pos = 0;
      while (pos < text->size()) {
        const size_t start = pos;
        const uint32_t c = json::next_code_point(*text, pos);
        // Control characters, including tabs and line breaks, become spaces, so "a", a line break
        // and "b" show as "a b".
        if (c <= 31 || (c >= 127 && c <= 159)) {
          shown += ' ';
        } else {
          shown.append(*text, start, pos - start);
        }
      }
      if (!shown.empty()) filled.emplace(form_key, std::move(shown));
    }
  }

  std::map<std::string, std::string> marked;
  if (check != nullptr) {
    for (const auto& problem : check->problems) {
      const std::string& key = problem.first;
      const std::string& message = problem.second;
      // The key map runs from form key to product key, so this searches it by value. A problem on
      // a key that is not on the form finds no entry and gets no mark; with several on one key the
      // first is kept.
      const auto entry = std::find_if(form.key_map.begin(), form.key_map.end(),
                                      [&](const auto& pair) { return pair.second == key; });
      if (entry != form.key_map.end()) marked.emplace(entry->first, message);
    }
  }

  // Joins the words of the label with single spaces and drops outer white space, because the title
  // is placed inside a one-line sentence: "  Title   search " gives "Title search".
  std::string title;
  size_t pos = 0;
  std::string_view text = label;
  std::string word;
  while (pos < text.size()) {
    const size_t start = pos;
    const uint32_t c = json::next_code_point(text, pos);
    if (json::is_unicode_white_space(c)) {
      if (!word.empty()) title += (title.empty() ? "" : " ") + word;
      word.clear();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  // The loop adds a word only on reaching white space, so a last word at the end of the text is
  // added here.
  if (!word.empty()) title += (title.empty() ? "" : " ") + word;
  // Cuts by characters, not bytes, so no multi-byte character is split.
  title = std::string(json::first_chars(title, kMaxTitleChars));

  const chat::FormSubmit submit{std::string(kSubmitLabel),
                                fmt::format("Preview this order from the form: {}.", title),
                                std::string("properties"), form.key_map};
  std::optional<chat::ChatWidget> widget =
      chat::form_widget(form.document, submit, filled, marked, std::string(kFootnote));
  // form_widget gives no reason when it draws nothing, so a fixed text covers it.
  if (!widget) return std::string(kTooLarge);
  return std::move(*widget);
}

}  // namespace norva::closing_tools
