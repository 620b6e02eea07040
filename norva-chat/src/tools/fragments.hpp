// Small shared pieces of the tools that work on outside systems' JSON answers and on lists of
// the kit's own records: texts picked out of JSON items, result filters and two fixed texts.
//
// Item text: a member that is a string gives its text trimmed of white space (none when nothing
// is left), a number its decimal text; anything else, or a missing member, gives none.
//
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat/src/context/host_records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat {

// The item text of `member` of one item.
std::optional<std::string> item_text(const json::Value& item, std::string_view member);
// The item texts of `member`, in item order, items without one left out.
std::vector<std::string> item_texts(const std::vector<json::Value>& items, std::string_view member);

// The joint owners', co-signers' or beneficiaries' `Name`s of a core-banking member.
std::vector<std::string> owner_names(const std::vector<json::Value>& owners);
// The `CompanyName`s of a member's tax summary entries.
std::vector<std::string> tax_summary_companies(const std::vector<json::Value>& entries);
// The `Description`s of a member's account or loan entries.
std::vector<std::string> entry_descriptions(const std::vector<json::Value>& entries);
// The `name`s of the closing products.
std::vector<std::string> product_names(const std::vector<json::Value>& products);
// The `filename`s of a closing-document upload's files.
std::vector<std::string> upload_file_names(const std::vector<json::Value>& files);
// The `notebookName` strings of a group's notebooks exactly as they are (empty ones too);
// non-strings left out.
std::vector<std::string> group_notebook_names(const std::vector<json::Value>& notebooks);

// The first closing order of each `id` item text, in order; orders without one share one id.
std::vector<json::Value> distinct_orders(const std::vector<json::Value>& orders);

// The artifacts of a chat that its listing shows: all but "cel-source", "chat-session" and
// "chat-message" (exact types).
std::vector<ArtifactEntry> listable_artifacts(std::vector<ArtifactEntry> artifacts);

// The coverage elements of a rate request, one text per (plan key, type) pair, in order; the
// values are inserted as given.
std::vector<std::string> coverage_elements(
    const std::vector<std::pair<std::string, std::string>>& coverages);

// For each required key the submitted fields lack, in the order of `required`: the key and
// "{label} is still needed.", the label being that of the form field with the key (the key
// itself when the form has no text label for it).
std::vector<std::pair<std::string, std::string>> still_needed(
    const std::vector<std::string>& required, const json::Value::Object& submitted,
    const json::Value::Array& form_fields);

}  // namespace norva::chat
