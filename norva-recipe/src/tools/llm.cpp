/*
 * Puts one question to the model inside the conversation the run shares, and answers with the
 * reply's text or the JSON value found in it. LlmTool::run reads and checks its input before it
 * takes the conversation's lock. Under the lock it applies the model choice, attaches the wanted
 * documents, sends the question and records the usage, in that order, so that the documents are in
 * the conversation when the question arrives. Usage is recorded before the reply is parsed, so a
 * reply that turns out not to be JSON is still counted.
 */
#include "norva-recipe/src/tools/llm.hpp"

#include <fmt/format.h>

#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/conversation.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::recipe {

namespace {

constexpr uint64_t kDefaultMaxTokens = 4096;
constexpr std::string_view kLogLabel = "recipe.llm";
// Added to a question that wants JSON but gives no schema.
constexpr std::string_view kJsonInstruction =
    "\n\nAnswer with one JSON value only, without prose or code fences.";

// The match is exact: "JSON" or a format that is not text means a text answer. Both returns_text
// and run ask here, which keeps the announced kind of reply equal to the one returned.
bool wants_json(const json::Value& input) {
  const json::Value* format = input.find("format");
  return format != nullptr && format->is_string() && *format->as_string() == "json";
}

std::optional<json::Value> parse_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

std::string question_text(std::string_view prompt, const json::Value& input, bool json_reply,
                          bool has_schema) {
  std::string question(prompt);
  const json::Value* inputs = input.find("inputs");
  if (inputs != nullptr && !inputs->is_null()) {
    question += "\n\n<context>\n";
    question += json::to_pretty_string(*inputs);
    question += "\n</context>";
  }
  // With a schema the instruction is left out, because run hands the schema to the call itself. A
  // schema without `format` "json" is handed over too, but the reply then comes back as text.
  if (json_reply && !has_schema) question += kJsonInstruction;
  return question;
}

void apply_model_choice(RecipeConversation& conversation, const RecipeModelChoice& choice) {
  // A part that is not set leaves the conversation's present value alone instead of clearing it.
  if (choice.model) conversation.model = *choice.model;
  if (choice.effort) conversation.effort = choice.effort;
  if (choice.inference_provider) conversation.provider = choice.inference_provider;
}

// Whether `documents` ("package" or an array of ids) asks for the document `id`.
bool wanted(const json::Value& documents, std::string_view id) {
  if (const json::String* text = documents.as_string()) return *text == "package";
  if (const json::Array* ids = documents.as_array()) {
    for (const json::Value& wanted_id : *ids) {
      if (wanted_id.is_string() && *wanted_id.as_string() == id) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<json::Value> reply_json_value(std::string_view text) {
  // The whole text goes first because a bare value such as 42 has no bracket for the search below
  // to find.
  if (std::optional<json::Value> whole = parse_json(text)) return whole;
  const size_t first = text.find_first_of("{[");
  const size_t last = text.find_last_of("}]");
  // `Here: {"a": [1]} done` is cut to `{"a": [1]}`. Brackets in the prose widen the span: `[1]
  // {"a": 2}` is tried from "[" to "}", does not parse and gives none.
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) {
    return std::nullopt;
  }
  return parse_json(text.substr(first, last - first + 1));
}

bool LlmTool::returns_text(const json::Value& input) const { return !wants_json(input); }

json::Value LlmTool::run(chat::ChatHost& host, const RecipeRunContext& run,
                         const json::Value& input, std::stop_token stop) const {
  const json::Value* prompt = input.find("prompt");
  if (prompt == nullptr || !prompt->is_string()) {
    throw RecipeError(RecipeErrorKind::Tool, "llm: missing `prompt`");
  }
  const bool json_reply = wants_json(input);
  std::optional<json::Value> schema;
  if (const json::Value* given = input.find("schema"); given != nullptr && !given->is_null()) {
    schema = *given;
  }
  const json::Value* given_max = input.find("maxTokens");
  // Text, a negative number or null falls back to the default, but a given 0 is a valid unsigned
  // integer and is passed on.
  const uint64_t max_tokens =
      given_max != nullptr ? given_max->as_u64().value_or(kDefaultMaxTokens) : kDefaultMaxTokens;
  const std::string question =
      question_text(prompt->as_string()->view(), input, json_reply, schema.has_value());

  SharedConversation& shared = *run.conversation;
  // `conversation` below refers into the shared state, so the lock must outlive its last use; it
  // also keeps another call's turn from landing between the attachments and the question.
  const MutexLock lock(shared.mutex);
  RecipeConversation& conversation = shared.conversation;
  apply_model_choice(conversation, *run.model_choice);

  const json::Value* documents = input.find("documents");
  if (documents != nullptr && !documents->is_null()) {
    for (const notebooks::DocumentSummary& document :
         host.service<notebooks::DocumentHost>().host_list_documents(run.notebook_id, stop)) {
      // Documents are attached in the host's listing order, not the order of the ids, and an id
      // the notebook does not list is passed over without an error.
      if (!wanted(*documents, document.id)) continue;
      attach_documents(conversation, host, run.notebook_id, document.id, document.name, stop);
    }
  }

  const inference::InferenceResponse reply = check_max_tokens_truncation(
      conversation, host, question, schema, max_tokens, kLogLabel, stop);
  record_model_usage(run, inference::provider_name(reply.provider_id), reply.model, reply.usage);
  std::string text = chat::response_text(reply.content);
  if (!json_reply) return json::Value(std::move(text));
  std::optional<json::Value> value = reply_json_value(text);
  if (!value) throw RecipeError(RecipeErrorKind::Tool, "llm: response was not valid JSON");
  return std::move(*value);
}

}  // namespace norva::recipe
