// What the tests of the vocabulary's modules share: a real workspace with one notebook, scripts
// run through the script run with the kit's host (or another), the message a member failed
// with, a list of expressions evaluated in one run, and the artifacts a run wrote.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-dalvo/tests/road_support.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-recipe/tests/run_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::dalvo::testing {

// The message of the member that failed a run: the rendered failure's "Error: " line (and what
// follows it) without its causes; the whole text when it has no such line.
inline std::string failure_message(const RunEnd& end) {
  const std::string& text = end.error;
  size_t at = text.rfind("\nError: ");
  at = at == std::string::npos ? (text.rfind("Error: ", 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (at == std::string::npos) return text;
  std::string message = text.substr(at + 7);
  if (const size_t cause = message.find("\nCaused by: "); cause != std::string::npos) {
    message.resize(cause);
  }
  return message;
}

// A kit on a workspace of its own in `dir`, with or without its catalog and context store.
inline std::shared_ptr<sdk::NorvaKit> open_workspace_kit(const std::filesystem::path& dir,
                                                         bool catalog, bool context_store) {
  sdk::NorvaKitOptions o;
  o.config_dir = (dir / "app").string();
  o.notebooks_dir = (dir / "notebooks").string();
  o.disable_catalog = !catalog;
  o.disable_context_store = !context_store;
  sdk::KitOpenHooks hooks;
  hooks.operator_lines = [](std::string_view) {};
  hooks.start_logging = [] {};
  return sdk::open_norva_kit(o, hooks);
}

class VocabTest : public recipe::testing::RunTest {
 protected:
  VocabTest() : notebook(new_notebook()) {}

  recipe::RecipeRunContext context(std::optional<std::string> run_id = std::nullopt) const {
    recipe::RecipeRunContext run;
    run.notebook_id = notebook;
    run.artifact_notebook_id = notebook;
    run.run_id = std::move(run_id);
    return run;
  }
  std::shared_ptr<chat::ChatHost> kit_host() {
    return chat_host::make_kit_host(kit, nullptr, nullptr);
  }
  RunEnd run(std::string_view script) { return run_script(kit_host(), script, context()); }
  RunEnd run(std::string_view script, const recipe::RecipeRunContext& run_context) {
    return run_script(kit_host(), script, run_context);
  }
  // The member's message of a run that must fail.
  std::string failure(std::string_view script) {
    const RunEnd end = run(script);
    EXPECT_FALSE(end.value) << script << " answered " << end.value.value_or("");
    return failure_message(end);
  }

  // Evaluates every expression in one run (after `prelude`), answering each one's compact JSON
  // text; a failed run answers the failure's message for each.
  std::vector<std::string> values(const std::vector<std::string>& expressions,
                                  std::string_view prelude = {}) {
    std::string script(prelude);
    script += "[\n";
    for (const std::string& expression : expressions) script += "    " + expression + ",\n";
    script += "]\n";
    const RunEnd end = run(script);
    if (!end.value) return std::vector<std::string>(expressions.size(), failure_message(end));
    std::vector<std::string> out;
    // The parsed list is kept in a local: a range over a member of a temporary would outlive it.
    const json::Value list = json::parse(*end.value);
    for (const json::Value& v : *list.as_array()) {
      out.push_back(json::to_string(v));
    }
    return out;
  }

  // Stages a file into the notebook as an upload (a workbook is exploded into its sheets).
  std::string stage(std::string_view file_name, std::string_view mime, std::string_view content) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                         content.size());
    return notebooks::create_staged_file(notebooks::bind_notebook_handle(*kit, notebook), file_name,
                                         mime, bytes, std::nullopt, platform::default_env());
  }
  // Writes an artifact straight into the notebook file, under `id`; creation times rise with
  // each one.
  void insert_artifact(std::string id, std::string type, std::string mime,
                       std::optional<std::string> parent, std::optional<std::string_view> body,
                       const std::vector<std::pair<std::string, std::string>>& refs = {}) {
    notebook_file::ArtifactRow row;
    row.id = std::move(id);
    row.notebook_id = notebook;
    row.provenance = "derived";
    row.artifact_type = std::move(type);
    row.mime_type = std::move(mime);
    row.parent_id = std::move(parent);
    row.created_at = fmt::format("2025-01-31T09:{:02}:{:02}.000Z", clock / 60, clock % 60);
    ++clock;
    std::vector<notebook_file::NewArtifactRef> stored;
    for (const auto& [key, value] : refs) stored.push_back({key, value, "string"});
    std::optional<std::span<const uint8_t>> bytes;
    if (body) bytes = std::span(reinterpret_cast<const uint8_t*>(body->data()), body->size());
    notebook_db(notebook).insert_new_artifact({row, bytes, stored},
                                              notebook_file::ExistingArtifact::Fail);
  }
  // Runs SQL on the catalog (taxonomies, report templates).
  void catalog_rows(std::string_view sql) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) { db.execute_batch(sql); });
  }

  // The artifacts of the notebook, oldest first.
  std::vector<chat::ArtifactEntry> artifacts() {
    return kit_host()->host_find_artifacts(notebook, {});
  }
  chat::ArtifactRefs refs(std::string_view id) {
    return kit_host()->host_artifact_refs(notebook, id, {});
  }
  std::optional<chat::ArtifactContent> content(std::string_view id) {
    return kit_host()->host_get_artifact(notebook, id, {});
  }
  static std::string text(const chat::ArtifactContent& content) {
    return std::string(content.content.begin(), content.content.end());
  }

  RuntimeAttachment runtime;
  std::string notebook;
  int clock = 0;
};

}  // namespace norva::dalvo::testing
