/*
 * Finds a notebook's uploaded payload, parses it and reshapes it into the result a recipe reads.
 * ReadPayloadTool::run takes the file name from the input, looks it up among the staged files,
 * reads its bytes and passes the parsed value to payload_result. That function fills in defaults
 * for absent members and reduces the decision rules to plain texts. A missing file and unparsable
 * content become RecipeErrors, while errors from the document host pass through.
 */
#include "norva-recipe/src/payload.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::recipe {

namespace {

constexpr std::string_view kDefaultPayload = "application.json";

// The text of one decision rule: a string, or an object's `text`, `rule` or `description`
// (the first that is a string).
std::optional<std::string_view> rule_text(const json::Value& rule) {
  // The returned view points into `rule`, so it may be used only while that value lives.
  if (const json::String* text = rule.as_string()) return text->view();
  if (!rule.is_object()) return std::nullopt;
  // A key whose value is not a string is passed over rather than ending the search: {"text": 5,
  // "rule": "x"} gives "x".
  for (std::string_view key : {"text", "rule", "description"}) {
    const json::Value* value = rule.find(key);
    if (value != nullptr && value->is_string()) return value->as_string()->view();
  }
  return std::nullopt;
}

json::Value decision_rules(const json::Value& payload) {
  json::Array rules;
  const json::Value* taken = payload.find("decisionRules");
  // The fallback depends on absence, not on type: a `decisionRules` that is null or an object
  // gives an empty list even when `rules` holds an array.
  if (taken == nullptr) taken = payload.find("rules");
  if (taken != nullptr && taken->is_array()) {
    for (const json::Value& rule : *taken->as_array()) {
      // Rules without a text are skipped, so the list can be shorter than the payload's and
      // positions need not match.
      if (auto text = rule_text(rule)) rules.emplace_back(*text);
    }
  }
  return json::Value(std::move(rules));
}

// The fallback covers only an absent member. A `knownValues` that is present but null stays null
// and does not become {}.
json::Value member_or(const json::Value& payload, std::string_view key, json::Value fallback) {
  const json::Value* value = payload.find(key);
  return value != nullptr ? *value : fallback;
}

}  // namespace

json::Value payload_result(const json::Value& payload) {
  json::Value::Object result;
  result.insert_or_assign("applicationId", member_or(payload, "applicationId", nullptr));
  result.insert_or_assign("decisionRules", decision_rules(payload));
  result.insert_or_assign("knownValues", member_or(payload, "knownValues", json::Value::object()));
  result.insert_or_assign("payload", payload);
  result.insert_or_assign("productKey", member_or(payload, "productKey", nullptr));
  return json::Value(std::move(result));
}

json::Value ReadPayloadTool::run(chat::ChatHost& host, const RecipeRunContext& run,
                                 const json::Value& input, std::stop_token stop) const {
  const json::Value* source = input.find("sourceName");
  const std::string name = source != nullptr && source->is_string() ? source->as_string()->str()
                                                                    : std::string(kDefaultPayload);
  std::optional<chat::Bytes> bytes;
  for (const notebooks::StagedFileEntry& file :
       host.service<notebooks::DocumentHost>().host_list_staged_files(run.notebook_id, stop)) {
    if (file.file_name != name) continue;
    bytes = host.service<notebooks::DocumentHost>().host_read_staged_file_bytes(run.notebook_id,
                                                                                file.id, stop);
    break;
  }
  // Unset only when no staged file matched. A matching file of zero length still counts as found
  // and goes on to the parser.
  if (!bytes) {
    throw RecipeError(RecipeErrorKind::Tool, fmt::format("no uploaded payload named '{}'", name));
  }
  // Views the bytes in place, so `bytes` must stay alive until the parse is done.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  json::Value payload;
  try {
    payload = json::parse(text, json::Input::Bytes);
  } catch (const json::Error& e) {
    // The parse error's text goes into the message and the exception itself is kept as the cause,
    // which is why this is thrown inside the handler.
    throw RecipeError(RecipeErrorKind::Tool,
                      fmt::format("payload '{}' is not JSON: {}", name, e.what()),
                      std::current_exception());
  }
  return payload_result(payload);
}

}  // namespace norva::recipe
