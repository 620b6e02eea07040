// A proposal as staff see it and act on it: its view in proposals.list (the tools it concerns,
// where it came from, its counts, its quick-tool choices, whether it can be drafted here), the
// brief that explains an open recipe proposal in words, and the decisions accepting and
// drafting ask for first: which quick tool a chip adds, which provider Recipe Authoring runs on
// here, and whether a recipe proposal counted on one provider may be drafted on it.
//
// Pure, except recipe_authoring_provider and proposal_not_draftable, which resolve the
// authoring lane as a blocking task (call them from a call-pool thread).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-memory/src/records.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

inline constexpr std::string_view kDraftingAgent = "starlark-recipe-authoring";

// "sequence" for "seq:…", "request" for "request:…", else "tool".
std::string_view request_pattern_kind(std::string_view pattern_key) noexcept;
// The steps of "seq:" + a sequence key (split at ">", empty pieces kept), the one name of
// "tool:" + a name; empty for anything else.
std::vector<std::string> pattern_tools(std::string_view pattern_key);

// The tool a quick-tool proposal's evidence names, or none.
std::optional<std::string> proposal_tool(const MemoryProposal& proposal);

// The brief of a recipe proposal whose evidence carries its counts; empty for any other row.
std::string memory_requests_report(const MemoryProposal& proposal);

// The view of a row, or none for a dismissed row or one whose pattern was cleared. `labels`
// are the quick-tool labels of the proposal's tool (quick-tool rows), `authoring_provider` the
// provider Recipe Authoring runs on here, when it is known.
std::optional<MemoryProposalView> memory_requests_view(
    MemoryProposal proposal, const std::optional<std::string>& authoring_provider,
    std::span<const std::string> labels);

// The label a quick-tool chip adds: the asked label when it is one of the choices (byte for
// byte), the only choice when none is asked. Throws the Memory kit error "This tool no longer
// offers a quick tool to add.", "Choose one of: {}." or "Choose which quick tool to add: {}.".
std::string choose_quick_tool_message(std::span<const std::string> choices,
                                      const std::optional<std::string>& asked);

// The provider Recipe Authoring runs on here. Throws the Memory kit error "Recipe Authoring is
// not available here." (any kit error of the resolution) or "proposals: {}" (the task failed).
std::string recipe_authoring_provider(sdk::NorvaKit& kit);

// Nothing when the proposal may be drafted here; throws recipe_authoring_provider's errors, or
// "This was counted on {}, and Recipe Authoring runs on {} here, so it cannot be drafted.".
void proposal_not_draftable(sdk::NorvaKit& kit, const MemoryProposal& proposal);

}  // namespace norva::memory
