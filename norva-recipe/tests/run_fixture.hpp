// A kit on a fresh temporary workspace for recipe runs: notebooks made through the notebook
// registry, recipes published in the local store or the catalog with their seal, the kit's host,
// and recipe tools made from a function, registered beside the built-in ones.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-catalog/src/catalog.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-recipe/src/run.hpp"
#include "norva-recipe/src/tool.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::recipe::testing {

using sdk::testing::log_file;
using sdk::testing::log_offset;
using sdk::testing::log_since;

// A tool whose run is a function.
class FnTool final : public RecipeTool {
 public:
  using Fn =
      std::function<json::Value(chat::ChatHost&, const RecipeRunContext&, const json::Value&)>;
  // With `text` set, returns_text() answers true for every input, and the run then stores the
  // result as markdown text and not as JSON.
  FnTool(std::string name, Fn fn, bool text = false)
      : name_(std::move(name)), fn_(std::move(fn)), text_(text) {}
  std::string_view name() const noexcept override { return name_; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token) const override {
    // The stop token is not passed on, so a function that wants to end the run early has to throw.
    return fn_(host, run, input);
  }
  bool returns_text(const json::Value&) const override { return text_; }

 private:
  // name() returns a view into this string, which is valid only while the tool lives.
  std::string name_;
  Fn fn_;
  bool text_;
};

// The built-in tools followed by `extra`.
inline RecipeTools tools_with(std::vector<std::unique_ptr<RecipeTool>> extra) {
  RecipeTools tools = builtin_recipe_tools();
  for (auto& tool : extra) tools.push_back(std::move(tool));
  return tools;
}

// `bundle` (an object's JSON text) with its seal stamped.
inline std::string sealed(std::string_view bundle) {
  json::Value value = json::parse(bundle);
  // The hash is taken before the stamp is written. insert_or_assign then also replaces a sha256
  // the bundle already had, so the returned text carries exactly one seal.
  const std::string seal = catalog::bundle_sha256(value);
  value.as_object()->insert_or_assign("sha256", json::Value(seal));
  return json::to_string(value);
}

// GoogleTest builds a new instance for each test, so each has its own directory, kit and event
// list. The usual order is new_notebook(), a publish call, then run().
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)log_file(); }

  std::string new_notebook(std::string_view name = "Loan file") {
    return notebooks::notebooks_registry(*kit).create_notebook(name, std::nullopt).id;
  }
  void publish_local(std::string_view bundle, std::string_view key,
                     std::string_view institution = "*ALL", std::string_view product = "*ALL") {
    catalog::CatalogService::for_kit(*kit).publish_local_recipe(bundle, institution, product, key);
  }
  // A catalog slot holding `bundle_json` as given (sealed or not).
  void publish_catalog(std::string bundle_json, std::string_view key,
                       std::string_view institution = "*ALL", std::string_view product = "*ALL") {
    catalog::PreparedRecipe row;
    // Key, institution and product together form the id, for example "k/inst-a/prod-p", so one key
    // can fill several slots.
    row.recipe_id = std::string(key) + "/" + std::string(institution) + "/" + std::string(product);
    row.institution_id = std::string(institution);
    row.product_key = std::string(product);
    row.recipe_key = std::string(key);
    row.name = std::string(key);
    row.version = "1.0.0";
    row.bundle_json = std::move(bundle_json);
    // The column stays empty because the seal a run compares is the one inside the bundle: a
    // bundle stamped "00" is refused with that very stamp in the message.
    row.sha256 = "";
    kit->catalog().publish_recipe_row(row);
  }

  // With null `tools` the run still finds the built-in ones, as the extract test relies on. The
  // pointer is borrowed, so the list must outlive the run.
  RecipeRunSetup setup(const RecipeTools* tools = nullptr) {
    RecipeRunSetup s;
    // The host factory holds `this` and uses the fixture's kit, so the setup must not be used
    // after the fixture is gone. The meter is handed on to the host.
    s.make_host = [this](std::shared_ptr<inference::UsageMeter> meter) {
      return chat_host::make_kit_host(kit, std::move(meter), nullptr);
    };
    s.tools = tools;
    return s;
  }
  // The default run id can be used again in another notebook, since run rows are looked up per
  // notebook.
  ExecuteRecipeParams request(std::string notebook, std::string key, std::string run_id = "run-1") {
    ExecuteRecipeParams r;
    r.run_id = std::move(run_id);
    r.notebook_id = std::move(notebook);
    r.recipe_key = std::move(key);
    return r;
  }
  // Runs the request, keeping the events' JSON texts.
  RecipeRunResult run(const ExecuteRecipeParams& r, const RecipeTools* tools = nullptr) {
    // Events are appended as they arrive, so those sent before a throw are kept. A test that runs
    // twice must clear the list in between.
    return execute_recipe(
        kit, r, [this](const WorkflowEvent& e) { events.push_back(emit_workflow_event(e)); },
        setup(tools));
  }
  notebook_file::NotebookDb notebook_db(std::string_view id) {
    return notebooks::resolve_notebook_ref(*kit, id);
  }

  // Must stay above `kit`: the kit's initialiser reads this path, and the reverse order of
  // destruction closes the kit before the directory object goes.
  norva::testing::TempDir tmp;
  std::shared_ptr<sdk::NorvaKit> kit = [this] {
    sdk::NorvaKitOptions o;
    o.config_dir = (tmp.path() / "app").string();
    o.notebooks_dir = (tmp.path() / "notebooks").string();
    o.disable_context_store = true;
    sdk::KitOpenHooks hooks;
    // Both hooks are given empty functions, so opening the kit neither prints operator lines nor
    // starts logging through them.
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }();
  std::vector<std::string> events;
};

}  // namespace norva::recipe::testing
