// The event sink of one work item's run: each intake event becomes an event of the item in the
// work-item log, and the id of the last notebook the run created is kept, so that a failed run
// still names the notebook it left behind.
//
// Event kinds and their data: "loan_checked", "fetched" {count}, "notebook_created"
// {notebookId}, "ingesting", "recipe_started", "recipe_finished".
//
// Threads: one run's thread; the store it writes to serialises itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value.hpp"

namespace norva::platform {
class Env;
}
namespace norva::runtime_state {
class RuntimeStateStore;
}

namespace norva::work_queue {

class IntakeNotebookKeeper {
 public:
  // `first`: the notebook the item already names, kept until a run creates another.
  IntakeNotebookKeeper(runtime_state::RuntimeStateStore& store, platform::Env& env,
                       std::string work_item_id, int64_t attempt,
                       std::optional<std::string> first = std::nullopt);

  // Records the event (data as given, none for no data). A "notebook_created" event whose data
  // carries a text `notebookId` makes it the kept notebook.
  void record(std::string_view kind, const std::optional<json::Value>& data = std::nullopt);
  void notebook_created(std::string_view notebook_id);
  void fetched(uint64_t count);

  const std::optional<std::string>& notebook_id() const noexcept { return notebook_id_; }

 private:
  runtime_state::RuntimeStateStore* store_;
  platform::Env* env_;
  std::string work_item_id_;
  int64_t attempt_;
  std::optional<std::string> notebook_id_;
};

}  // namespace norva::work_queue
