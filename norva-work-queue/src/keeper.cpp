#include "norva-work-queue/src/keeper.hpp"

#include "norva-json/src/record.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"

namespace norva::work_queue {

IntakeNotebookKeeper::IntakeNotebookKeeper(runtime_state::RuntimeStateStore& store,
                                           platform::Env& env, std::string work_item_id,
                                           int64_t attempt, std::optional<std::string> first)
    : store_(&store),
      env_(&env),
      work_item_id_(std::move(work_item_id)),
      attempt_(attempt),
      notebook_id_(std::move(first)) {}

void IntakeNotebookKeeper::record(std::string_view kind, const std::optional<json::Value>& data) {
  if (kind == "notebook_created" && data) {
    if (const json::Value* id = data->find("notebookId"); id && id->as_string())
      notebook_id_ = std::string(id->as_string()->view());
  }
  std::optional<std::string> data_json;
  if (data) data_json = json::value_to_json(*data);
  store_->insert_work_item_event(work_item_id_, attempt_, platform::format_utc_millis(env_->now()),
                                 kind, data_json);
}

void IntakeNotebookKeeper::notebook_created(std::string_view notebook_id) {
  json::Value::Object data;
  data.insert_or_assign("notebookId", json::Value(notebook_id));
  record("notebook_created", json::Value(std::move(data)));
}

void IntakeNotebookKeeper::fetched(uint64_t count) {
  json::Value::Object data;
  data.insert_or_assign("count", json::Value(static_cast<unsigned long long>(count)));
  record("fetched", json::Value(std::move(data)));
}

}  // namespace norva::work_queue
