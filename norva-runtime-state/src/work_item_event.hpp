// The append-only log of what happened to each work item (`work_item_events`). The store never
// updates an event; old ones are pruned by age. Operations are methods of RuntimeStateStore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norva::runtime_state {

struct WorkItemEvent {
  int64_t id = 0;  // assigned by the database, strictly increasing
  std::string work_item_id;
  int64_t attempt = 0;  // the item's attempt number when the event happened
  std::string at;
  std::string kind;
  std::optional<std::string> data_json = std::nullopt;
  bool operator==(const WorkItemEvent&) const = default;
};

}  // namespace norva::runtime_state
