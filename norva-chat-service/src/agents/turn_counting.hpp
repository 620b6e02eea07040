// Proposals' side of a chat turn: whether proposals are active for chat (an owner of the
// institution memory, "automationProposals" exactly "on" and "allowChatMode" exactly "true"), and
// the counting of a finished typed turn's tool use into the memory's daily tallies, from which
// shortcuts are later proposed.
//
// Counting never fails the turn: a store failure is logged as "proposals: could not count a turn:
// {}" and nothing is counted.
//
// Threads: any; the stores serialise the setting reads and the one transaction that adds the
// counts.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kAutomationProposalsSetting = "automationProposals";
inline constexpr std::string_view kGroupRecipeProfileKey = "profile:group-recipe-v2";

// One tool call of a turn: the tool, and the names of its declared inputs that the call supplied.
struct CountedToolCall {
  std::string tool;
  std::vector<std::string> inputs;
};

// The memory owner resolved, proposals "on" and chat mode allowed, read in that order.
bool memory_allows_chat_mode(sdk::NorvaKit& kit);

// True for the tools whose calls are never counted (memory, recipe upkeep, notebook selection
// and the interface's own tools).
bool never_counted_tool(std::string_view tool) noexcept;
// "tool", or "tool:" and the supplied inputs sorted, without repeats, joined with ",".
std::string tool_shape(const CountedToolCall& call);
// The names of the first four calls joined with ">"; none with fewer than two calls.
std::optional<std::string> sequence_key(std::span<const CountedToolCall> counted);

// Adds one to today's count of each counted call's shape, and one to the sequence key's, for
// (owner, agent, provider). Nothing for the group-recipe profile, a turn without tool calls, a
// closed gate, or when every call is never counted or excluded.
void count_turn_tools(sdk::NorvaKit& kit, std::string_view agent_key,
                      std::string_view tool_profile_key, std::string_view provider,
                      std::span<const CountedToolCall> calls,
                      const std::set<std::string, std::less<>>& excluded);

}  // namespace norva::chat_service
