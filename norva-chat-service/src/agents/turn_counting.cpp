#include "norva-chat-service/src/agents/turn_counting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>

#include "norva-catalog-store/src/db.hpp"
#include "norva-error/src/error.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kLogTarget = "norva_chat_service::proposals";
constexpr size_t kSequenceCalls = 4;

constexpr std::array<std::string_view, 15> kNeverCounted = {
    "load_skill",
    "recall_memory",
    "edit_artifact",
    "delete_recipe",
    "export_recipe",
    "publish_recipe",
    "unpublish_recipe",
    "pin_applications",
    "organize_notebooks",
    "select_notebook_group",
    "select_source_notebook",
    "build_starlark_bundle",
    "run_starlark_bundle",
    "highlight_ui",
    "file_support_ticket",
};

// The local calendar date of `instant` in `env`'s zone, YYYY-MM-DD.
std::string local_day(const platform::Env& env, std::chrono::system_clock::time_point instant) {
  const std::chrono::year_month_day date =
      platform::local_date(instant, env.local_utc_offset(instant));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

void record_counts(sdk::NorvaKit& kit, std::string_view owner, std::string_view agent_key,
                   std::string_view provider, const std::vector<memory::ToolUse>& uses,
                   const std::optional<std::string>& sequence) {
  const std::string day = local_day(kit.env(), kit.env().now());
  catalog::CatalogStore* catalog = kit.stores().catalog.get();
  if (catalog == nullptr) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
  memory::MemoryStore(catalog->file())
      .record_tool_rollups(owner, agent_key, provider, day, uses, sequence);
}

}  // namespace

bool memory_allows_chat_mode(sdk::NorvaKit& kit) {
  if (!memory::memory_owner(kit)) return false;
  if (memory::read_memory_setting(kit, kAutomationProposalsSetting) != "on") return false;
  return memory::chat_mode_allowed(kit);
}

bool never_counted_tool(std::string_view tool) noexcept {
  return std::find(kNeverCounted.begin(), kNeverCounted.end(), tool) != kNeverCounted.end();
}

std::string tool_shape(const CountedToolCall& call) {
  std::vector<std::string> inputs = call.inputs;
  std::sort(inputs.begin(), inputs.end());
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
  if (inputs.empty()) return call.tool;
  return fmt::format("{}:{}", call.tool, fmt::join(inputs, ","));
}

std::optional<std::string> sequence_key(std::span<const CountedToolCall> counted) {
  if (counted.size() < 2) return std::nullopt;
  std::string key;
  for (size_t i = 0; i < std::min(counted.size(), kSequenceCalls); ++i) {
    if (i > 0) key += '>';
    key += counted[i].tool;
  }
  return key;
}

void count_turn_tools(sdk::NorvaKit& kit, std::string_view agent_key,
                      std::string_view tool_profile_key, std::string_view provider,
                      std::span<const CountedToolCall> calls,
                      const std::set<std::string, std::less<>>& excluded) {
  if (calls.empty() || tool_profile_key == kGroupRecipeProfileKey) return;
  if (!memory_allows_chat_mode(kit)) return;
  const std::optional<std::string> owner = memory::memory_owner(kit);
  if (!owner) return;
  std::vector<CountedToolCall> kept;
  for (const CountedToolCall& call : calls) {
    if (!never_counted_tool(call.tool) && excluded.count(call.tool) == 0) kept.push_back(call);
  }
  const std::optional<std::string> sequence = sequence_key(kept);
  if (kept.empty()) return;
  std::vector<memory::ToolUse> uses;
  for (const CountedToolCall& call : kept) uses.push_back({call.tool, tool_shape(call)});
  try {
    record_counts(kit, *owner, agent_key, provider, uses, sequence);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "proposals: could not count a turn: {}", exception_text(e));
  }
}

}  // namespace norva::chat_service
