/*
 * Picks texts out of JSON items, filters lists and builds two kinds of fixed text, without keeping
 * any state. The named list functions differ only in the member they pass to item_texts, which
 * relies on item_text for each item; distinct_orders compares ids through item_text too.
 * group_notebook_names reads its strings directly because it must not trim them.
 */
#include "norva-chat/src/tools/fragments.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::chat {

namespace {

// The line breaks and padding belong to the output: each value is written straight after the
// spaces that end the piece before it.
constexpr std::string_view kCoverageOpen = "      <COVERAGE>\n        <PLANKEY> ";
constexpr std::string_view kCoverageMiddle = "      </PLANKEY>\n        <TYPE>    ";
constexpr std::string_view kCoverageClose = "      </TYPE>\n      </COVERAGE>";

constexpr std::string_view kUnlistedTypes[] = {"cel-source", "chat-session", "chat-message"};

}  // namespace

std::optional<std::string> item_text(const json::Value& item, std::string_view member) {
  const json::Value* v = item.find(member);
  if (!v) return std::nullopt;
  if (const json::String* s = v->as_string()) {
    const std::string_view trimmed = json::trim_unicode(s->view());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  // A number 17 and a string "17" give the same text, so distinct_orders treats them as one id.
  if (v->is_number()) return v->number_text();
  return std::nullopt;
}

std::vector<std::string> item_texts(const std::vector<json::Value>& items,
                                    std::string_view member) {
  std::vector<std::string> out;
  for (const json::Value& item : items) {
    // Items without a text are skipped, so positions in the result need not match positions in the
    // input.
    if (auto text = item_text(item, member)) out.push_back(std::move(*text));
  }
  return out;
}

std::vector<std::string> owner_names(const std::vector<json::Value>& owners) {
  return item_texts(owners, "Name");
}
std::vector<std::string> tax_summary_companies(const std::vector<json::Value>& entries) {
  return item_texts(entries, "CompanyName");
}
std::vector<std::string> entry_descriptions(const std::vector<json::Value>& entries) {
  return item_texts(entries, "Description");
}
std::vector<std::string> product_names(const std::vector<json::Value>& products) {
  return item_texts(products, "name");
}
std::vector<std::string> upload_file_names(const std::vector<json::Value>& files) {
  return item_texts(files, "filename");
}

std::vector<std::string> group_notebook_names(const std::vector<json::Value>& notebooks) {
  std::vector<std::string> out;
  for (const json::Value& notebook : notebooks) {
    const json::Value* name = notebook.find("notebookName");
    // Unlike item_text, this keeps surrounding spaces and empty strings and leaves out numbers.
    if (const json::String* s = name ? name->as_string() : nullptr) out.emplace_back(s->view());
  }
  return out;
}

std::vector<json::Value> distinct_orders(const std::vector<json::Value>& orders) {
  std::vector<json::Value> out;
  // An absent id is a set member like any other. Orders with ids 7, none, "7" and none therefore
  // leave the first two.
  std::set<std::optional<std::string>> seen;
  for (const json::Value& order : orders) {
    if (seen.insert(item_text(order, "id")).second) out.push_back(order);
  }
  return out;
}

std::vector<ArtifactEntry> listable_artifacts(std::vector<ArtifactEntry> artifacts) {
  std::erase_if(artifacts, [](const ArtifactEntry& a) {
    return std::find(std::begin(kUnlistedTypes), std::end(kUnlistedTypes), a.artifact_type) !=
           std::end(kUnlistedTypes);
  });
  return artifacts;
}

std::vector<std::string> coverage_elements(
    const std::vector<std::pair<std::string, std::string>>& coverages) {
  std::vector<std::string> out;
  out.reserve(coverages.size());
  for (const auto& [plan_key, type] : coverages) {
    std::string element;
    element.append(kCoverageOpen).append(plan_key);
    element.append(kCoverageMiddle).append(type);
    element.append(kCoverageClose);
    out.push_back(std::move(element));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> still_needed(
    const std::vector<std::string>& required, const json::Value::Object& submitted,
    const json::Value::Array& form_fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& key : required) {
    // Only presence counts: a key submitted with null or an empty string is not reported.
    if (submitted.contains(key)) continue;
    // The view points into `required` or `form_fields`, both of which outlive its use in the
    // message.
    std::string_view label = key;
    for (const json::Value& field : form_fields) {
      const json::Value* k = field.find("key");
      const json::String* ks = k ? k->as_string() : nullptr;
      if (!ks || ks->view() != key) continue;
      const json::Value* l = field.find("label");
      if (const json::String* ls = l ? l->as_string() : nullptr) label = ls->view();
      // The first field with the key decides, even if it has no text label; later fields are not
      // tried. For key "dob" labelled "Date of birth" the message is "Date of birth is still
      // needed."
      break;
    }
    out.emplace_back(key, fmt::format("{} is still needed.", label));
  }
  return out;
}

}  // namespace norva::chat
