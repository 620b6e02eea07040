// A kit opened on a workspace in a temporary folder (notebook index only), with a notebook made
// through the notebooks service. The benchmarks open their kits the same way.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebooks::testing {

// The display text of the kit error that `body` throws, as the notebook families give it to
// their callers (a component error through their error table), or "no error".
inline std::string sdk_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const sdk::SdkError& error) {
    return error.what();
  } catch (...) {
    const std::optional<sdk::SdkError> kit_error =
        translate_notebooks_service_errors(std::current_exception());
    if (!kit_error) throw;
    return kit_error->what();
  }
  return "no error";
}

class KitTest : public ::testing::Test {
 protected:
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string notebook_id;

  KitTest() {
    kit = open_index_only_kit(dir.path());
    notebook_id = NotebooksService(*kit).create("Loan file", std::nullopt).id;
  }

  NotebookHandle notebook() { return bind_notebook_handle(*kit, notebook_id); }
  NotebookItemHandle artifact(const std::string& id) { return item_handle(notebook(), id); }
  notebook_file::NotebookDb open() { return resolve_notebook_ref(notebook()); }
};

}  // namespace norva::notebooks::testing
