// The builder's test-run notebooks (test_notebooks.hpp).
#include "norva-browser-sessions/src/builder/test_notebooks.hpp"

#include <filesystem>
#include <optional>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::browser_sessions {
namespace {

// What serialises the builder-runs folder's purges and creations (one per kit).
struct BuilderRunsFolder {
  Mutex mutex;
};

constexpr std::chrono::seconds kTestNotebookLifetime{86400};

}  // namespace

void purge_builder_test_notebooks(sdk::NorvaKit& kit, std::chrono::system_clock::time_point now) {
  BuilderRunsFolder& folder = kit.slot<BuilderRunsFolder>();
  const MutexLock lock(folder.mutex);
  try {
    notebooks::NotebookRegistry registry = notebooks::builder_runs_registry(kit);
    for (const std::filesystem::path& file : notebooks::scan_notebook_files(registry.folder())) {
      try {
        const std::optional<notebooks::NotebookSummary> summary =
            notebooks::read_notebook_summary(file, false, kit.env());
        if (!summary) continue;
        const auto created = chat::parse_rfc3339(summary->created_at);
        if (!created || now - *created <= kTestNotebookLifetime) continue;
        registry.delete_notebook(summary->id);
      } catch (...) {
        // A notebook that cannot be read or deleted stays for a later purge.
      }
    }
  } catch (...) {
    // A folder that cannot be listed is left as it is: the purge never fails a test run.
  }
}

notebooks::NotebookSummary create_builder_test_notebook(sdk::NorvaKit& kit) {
  BuilderRunsFolder& folder = kit.slot<BuilderRunsFolder>();
  const MutexLock lock(folder.mutex);
  const notebooks::NotebookRegistry registry = notebooks::builder_runs_registry(kit);
  return notebooks::create_notebook_file(registry.folder(), kTestNotebookName, kit.env());
}

}  // namespace norva::browser_sessions
