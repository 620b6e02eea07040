// The "watch-folder" job: each new or changed drop of a folder brought into a notebook.
//
// A drop is a direct subfolder of the folder (with what the zone walk finds below it) or a
// document lying directly in it. The walk is the import zones' (never through a link, regular
// files only, its limits). A drop is taken when it is new or changed since the job's map
// "job:{id}:watched" (drop name to {fingerprint, notebookId}; the fingerprint is the names,
// sizes and modification times of its documents), and when none of its documents changed in
// the 60 s before the run's start. A new drop becomes a notebook named after the subfolder, or
// after the file's name without its extension, with the product; a changed one goes to the
// notebook it has. The documents whose SHA-256 the notebook lacks are staged under plain file
// names and ingested; the recipe runs when `recipeKey` is set. The map entry is written after
// each drop's documents were staged. A run takes at most 20 drops. Nothing in the folder is
// moved or deleted.
//
// Summary: "took {} drops, {} unchanged, {} still arriving, {} waiting for the next run".
//
// Errors: WorkflowRun "invalid job config: {}", "A watch folder must be a full folder path, as
// the folder picker returns it.", the zone folder texts, the intake refusals. Threads: a worker
// thread.
#pragma once

#include <optional>
#include <string>

#include "norva-json/src/record_fwd.hpp"
#include "norva-work-queue/src/kinds.hpp"

namespace norva::intake {

struct WatchFolderConfig {
  std::string folder_path;
  std::optional<std::string> product_id;
  std::optional<std::string> product_key;
  std::optional<std::string> recipe_key;
};
const json::RecordDesc& record_desc(const WatchFolderConfig*);

inline constexpr size_t kWatchDropsPerRun = 20;

work_queue::JobRunOutcome run_watch_folder_job(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                               const work_queue::JobCredentials& credentials);

}  // namespace norva::intake
