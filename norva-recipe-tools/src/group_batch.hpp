// The batch of `run_recipe_on_group` once a confirmation was accepted: the recipe runs on each
// ready notebook of the source in turn (one at a time, inside the tool call; the others are
// skipped with their reason), each notebook yields one outcome row, and the rows, counters and
// usage totals become a Markdown report saved as a "group-run-report" artifact of the chat and
// the plain reply for the model. A failed run is a row, never the end of the batch; the batch
// does not watch for cancellation between notebooks.
//
// Threads: the calling tool's; the runs block it. Never fails once started.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"

namespace norva::recipe_tools {

enum class Readiness : uint8_t { Ready, Importing, IngestError, Missing, Trashed };

// A notebook's readiness from the library's listing (missing, then trashed, then its status:
// empty, "analyzed" and "completed" are ready, "error" is an ingest error, the rest importing).
Readiness readiness_of(const std::vector<notebooks::NotebookListEntry>& library,
                       std::string_view notebook_id);

struct BatchNotebook {
  std::string id;
  std::string name;
};

// The notebooks a batch covers: a group (its folder) or the chat's notebook selection.
struct BatchSource {
  bool group = true;
  std::string folder_id;  // empty for a selection
  std::string label;      // the folder's name or the selection's description
  std::vector<BatchNotebook> notebooks;
};

// `group "{}"` or `the selection ({})` with the label through clip_label.
std::string source_label(const BatchSource& source);

// The text of a count or total: a whole finite number below 10^15 as an integer, any other in its
// shortest round-trip form without an exponent.
std::string number_text(double value);

// Every "|" as "\|" and every line feed as a space.
std::string escape_cell(std::string_view text);

// Control characters as spaces, then cut to 160 characters and "…" when longer.
std::string clip_detail(std::string_view text);

// Runs the batch and answers its reply. `readiness` holds every source notebook's readiness, read
// before the batch.
std::string run_batch(const chat::ChatContext& context, const BatchSource& source,
                      const InstallRecipe& recipe,
                      const std::map<std::string, Readiness, std::less<>>& readiness,
                      std::stop_token stop);

}  // namespace norva::recipe_tools
