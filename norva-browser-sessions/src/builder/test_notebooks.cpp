// The builder's test-run notebooks (test_notebooks.hpp).
#include "norva-browser-sessions/src/builder/test_notebooks.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::browser_sessions {
namespace {

// A test-run notebook as the purge knows it.
struct KnownNotebook {
  std::string id;
  std::chrono::system_clock::time_point created;
};

// What serialises the builder-runs folder's purges and creations (one per kit), with the
// notebooks of the folder whose creation time this kit has made or read, by file: that time
// never changes, so each file is opened once for it, not again by every later purge.
struct BuilderRunsFolder {
  Mutex mutex;
  std::map<std::filesystem::path, KnownNotebook> known GUARDED_BY(mutex);
};

// The notebook's id and creation time from its file, none when either does not read.
std::optional<KnownNotebook> read_known(sdk::NorvaKit& kit, const std::filesystem::path& file) {
  const std::optional<notebooks::NotebookSummary> summary =
      notebooks::read_notebook_summary(file, false, kit.env());
  if (!summary) return std::nullopt;
  const auto created = chat::parse_rfc3339(summary->created_at);
  if (!created) return std::nullopt;
  return KnownNotebook{summary->id, *created};
}

constexpr std::chrono::seconds kTestNotebookLifetime{86400};

}  // namespace

void purge_builder_test_notebooks(sdk::NorvaKit& kit, std::chrono::system_clock::time_point now) {
  BuilderRunsFolder& folder = kit.slot<BuilderRunsFolder>();
  const MutexLock lock(folder.mutex);
  try {
    notebooks::NotebookRegistry registry = notebooks::builder_runs_registry(kit);
    // Only the files listed now are remembered: one removed meanwhile is forgotten.
    std::map<std::filesystem::path, KnownNotebook> listed;
    for (const std::filesystem::path& file : notebooks::scan_notebook_files(registry.folder())) {
      try {
        std::optional<KnownNotebook> notebook;
        if (auto it = folder.known.find(file); it != folder.known.end()) {
          notebook = it->second;
        } else {
          notebook = read_known(kit, file);
        }
        if (!notebook) continue;
        if (now - notebook->created <= kTestNotebookLifetime) {
          listed.emplace(file, *notebook);
          continue;
        }
        registry.delete_notebook(notebook->id);
      } catch (...) {
        // A notebook that cannot be read or deleted stays for a later purge.
      }
    }
    folder.known = std::move(listed);
  } catch (...) {
    // A folder that cannot be listed is left as it is: the purge never fails a test run.
  }
}

notebooks::NotebookSummary create_builder_test_notebook(sdk::NorvaKit& kit,
                                                        const notebooks::NewNotebookFill& fill) {
  BuilderRunsFolder& folder = kit.slot<BuilderRunsFolder>();
  const MutexLock lock(folder.mutex);
  const notebooks::NotebookRegistry registry = notebooks::builder_runs_registry(kit);
  notebooks::NotebookSummary made =
      notebooks::create_notebook_file(registry.folder(), kTestNotebookName, kit.env(), fill);
  if (const auto created = chat::parse_rfc3339(made.created_at)) {
    folder.known.insert_or_assign(
        registry.folder() / (made.id + std::string(notebooks::kNotebookExtension)),
        KnownNotebook{made.id, *created});
  }
  return made;
}

}  // namespace norva::browser_sessions
