// A chat host for the extract tool's tests: a notebook's documents, its document-type terms and
// artifacts kept in memory, and model calls answered by their log label.
//
// A call whose label has scripted answers takes the first of them. Otherwise the host reads the
// fields the prompt asks for and answers them from `values` (extraction and retry turns, keyed
// by the document's display name, then the fact's path), from `second` (the second reading) and
// with a "supported" verdict per value (review turns), unless `verdicts` says otherwise.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-catalog/testing/unscripted_catalog_hosts.hpp"
#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/tests/fake_host.hpp"

namespace norva::recipe::testing {

// One scripted answer: a reply text with its stop reason, or an error.
struct LabelAnswer {
  std::string text;
  std::string stop_reason = "end_turn";
  std::exception_ptr error;
};

inline LabelAnswer reply_text(std::string text) {
  return LabelAnswer{std::move(text), "end_turn", nullptr};
}
inline LabelAnswer stopped(std::string reason) {
  return LabelAnswer{"{}", std::move(reason), nullptr};
}
inline LabelAnswer failure(std::exception_ptr error) {
  return LabelAnswer{{}, {}, std::move(error)};
}

// Serves its own document types too (catalog::CatalogHost).
class ExtractHost : public FakeRecipeHost, public catalog::testing::UnscriptedCatalogHost {
 public:
  ExtractHost() { chat::testing::provide_unowned<catalog::CatalogHost>(*this, *this); }

  using Values = std::map<std::string, std::map<std::string, json::Value>>;

  std::vector<notebooks::DocumentSummary> notebook;
  std::vector<catalog::TaxonomyTerm> terms;
  std::map<std::string, chat::ArtifactContent, std::less<>> stored;  // by artifact id
  std::optional<std::string> artifact_failure;

  Values values;                                                     // document → path → value
  std::map<std::string, std::map<std::string, std::string>> second;  // document → path → value
  std::map<std::string, std::string> verdicts;                       // path → verdict
  std::map<std::string, std::deque<LabelAnswer>, std::less<>> scripted;

  // Host calls in order: "list", "types", "artifact {id}", "infer {label}".
  std::vector<std::string> calls;
  std::vector<inference::CompleteRequest> requests;

  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.log_label.value_or(""));
    return out;
  }
  const inference::CompleteRequest* request(std::string_view label) const {
    for (const auto& r : requests) {
      if (r.log_label == label) return &r;
    }
    return nullptr;
  }

  std::vector<notebooks::DocumentSummary> host_list_documents(std::string_view,
                                                              std::stop_token) override {
    calls.push_back("list");
    return notebook;
  }
  std::vector<catalog::TaxonomyTerm> host_document_types(std::stop_token) override {
    calls.push_back("types");
    return terms;
  }
  std::optional<chat::ArtifactContent> host_get_artifact(std::string_view,
                                                         std::string_view artifact_id,
                                                         std::stop_token) override {
    calls.push_back("artifact " + std::string(artifact_id));
    if (artifact_failure) throw chat::HostError(*artifact_failure);
    auto it = stored.find(artifact_id);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  }

  inference::InferenceResponse host_infer(const inference::CompleteRequest& request,
                                          std::stop_token) override {
    const std::string label = request.log_label.value_or("");
    calls.push_back("infer " + label);
    requests.push_back(request);
    auto it = scripted.find(label);
    if (it != scripted.end() && !it->second.empty()) {
      LabelAnswer answer = std::move(it->second.front());
      it->second.pop_front();
      if (answer.error) std::rethrow_exception(answer.error);
      return chat::testing::text_reply(std::move(answer.text), std::move(answer.stop_reason));
    }
    return chat::testing::text_reply(default_answer(label, last_user_text(request)));
  }

 private:
  static std::string last_user_text(const inference::CompleteRequest& request) {
    const inference::InferenceMessage& last = request.messages.back();
    if (const auto* text = std::get_if<std::string>(&last.content)) return *text;
    return chat::response_text(
        std::get<std::vector<inference::InferenceContentBlock>>(last.content));
  }
  // The paths of the prompt's lines that start with `lead` and hold `separator`.
  static std::vector<std::string> prompt_paths(std::string_view prompt, std::string_view lead,
                                               std::string_view separator) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < prompt.size()) {
      size_t end = prompt.find('\n', pos);
      if (end == std::string_view::npos) end = prompt.size();
      std::string_view line = prompt.substr(pos, end - pos);
      pos = end + 1;
      if (!line.starts_with(lead)) continue;
      line.remove_prefix(lead.size());
      const size_t at = line.find(separator);
      if (at != std::string_view::npos) out.emplace_back(line.substr(0, at));
    }
    return out;
  }
  // The document a label names: the longest document of `values` or `second` whose name follows
  // the label's "recipe.extract:" or "recipe.differential:" (a halved batch's label goes on with
  // "a" or "b").
  std::string document_of(std::string_view label) const {
    label.remove_prefix(label.find(':') + 1);
    std::string best;
    auto consider = [&](const std::string& name) {
      if (label.starts_with(name) && name.size() > best.size()) best = name;
    };
    for (const auto& [name, unused] : values) consider(name);
    for (const auto& [name, unused] : second) consider(name);
    return best;
  }

  std::string default_answer(std::string_view label, std::string_view prompt) {
    const std::string document = document_of(label);
    if (label.starts_with("recipe.differential:")) {
      json::Array fields;
      for (const std::string& path : prompt_paths(prompt, "- ", ": ")) {
        auto doc = second.find(document);
        if (doc == second.end() || !doc->second.contains(path)) continue;
        fields.emplace_back(json::Value::Object{{"path", json::Value(path)},
                                                {"value", json::Value(doc->second.at(path))},
                                                {"label", "Printed"}});
      }
      return json::to_string(json::Value(json::Value::Object{{"fields", std::move(fields)}}));
    }
    if (label.find("#review") != std::string_view::npos) {
      json::Array out;
      for (const std::string& path : prompt_paths(prompt, "  ", " = ")) {
        auto verdict = verdicts.find(path);
        out.emplace_back(json::Value::Object{
            {"path", json::Value(path)},
            {"verdict", json::Value(verdict != verdicts.end() ? verdict->second : "supported")},
            {"note", nullptr},
            {"observedInText", nullptr}});
      }
      return json::to_string(json::Value(
          json::Value::Object{{"values", json::Value::array()}, {"verdicts", std::move(out)}}));
    }
    json::Array out;
    for (const std::string& path : prompt_paths(prompt, "- ", ": ")) {
      auto doc = values.find(document);
      if (doc == values.end() || !doc->second.contains(path)) continue;
      out.emplace_back(
          json::Value::Object{{"path", json::Value(path)}, {"value", doc->second.at(path)}});
    }
    return json::to_string(json::Value(
        json::Value::Object{{"values", std::move(out)}, {"verdicts", json::Value::array()}}));
  }
};

// A document of the notebook.
inline notebooks::DocumentSummary notebook_document(
    std::string id, std::string name, std::string type,
    std::optional<std::string> file_id = std::nullopt, std::optional<uint32_t> start = std::nullopt,
    std::optional<uint32_t> end = std::nullopt) {
  notebooks::DocumentSummary d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.doc_type = std::move(type);
  d.source_file_id = std::move(file_id);
  d.start_page = start;
  d.end_page = end;
  return d;
}

}  // namespace norva::recipe::testing
