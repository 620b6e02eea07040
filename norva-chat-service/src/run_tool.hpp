// Running one chat tool by hand (chat.runTool): the user starts a tool of the agent, most often
// from a quick-tool chip and its form, and no model is involved. The call sees what a model turn of
// this agent in this conversation would see (its tools, its notebook scope, its source notebook),
// but its context says it is a direct run. On success the transcript gains two rows, the user's
// request (turn N, its display line) and the tool's answer (turn N + 1, its output text or
// kDoneText), the answer row carries the tool's widget and a one-entry tool ledger, and the call
// answers the tool's output text as it is.
//
// Masking: the request's display line and the ledger entry's input show the mask in place of
// every field marked sensitive in any chip of the tool, every field of kind "tax-id", and every
// sensitive input key the tool declares (dotted keys reach nested members in the ledger).
//
// The run takes no session hold: it can overlap a turn of the same conversation, and each takes
// its turn numbers from the rows present when it reads them. A failed run writes nothing (what
// the tool itself stored stays).
//
// Threads: the call pool; the call blocks on the registry probe and on the tool. Errors: the
// agent resolution's and registry probe's errors, the scope's, the session's resolution error,
// sdk::SdkError WorkflowRun with the texts below, NotebookTokenCeiling for a tool that failed on
// the notebook's token ceiling, and the notebook file's own errors for the rows (the `chat` family
// maps them to Store, chat_errors.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/masking.hpp"
#include "norva-chat-service/src/agents/quick_tools.hpp"
#include "norva-chat-service/src/dispatch_records.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

// The answer row's text when the tool's output is blank.
inline constexpr std::string_view kDoneText = "Done \u2014 results are attached to the chat.";

// "chat tool '{tool}' is not granted to agent '{agent key as given}'".
std::string not_granted_text(std::string_view tool_name, std::string_view agent_key);

// Looks the tool up by name and hands it out only if the registry lets this agent use it;
// otherwise null.
chat::ToolHandle tool_for_agent(const chat::ToolRegistry& registry, std::string_view agent_key,
                                std::string_view tool_name);

// The agent's quick tools whose tool is `tool_name`, in order.
std::vector<QuickTool> tool_chips(const chat::ToolRegistry& registry, std::string_view agent_key,
                                  std::string_view tool_name);

// The first chip whose label equals `label` trimmed; else, with a blank label, the only chip;
// else none.
const QuickTool* choose_chip(const std::vector<QuickTool>& chips, std::string_view label);

// The summary form of a chip: a field is sensitive when marked so or named in `sensitive_keys`,
// and of kind tax-id when it is one.
SummaryForm summary_form(const QuickTool& chip, const std::vector<std::string>& sensitive_keys);

// The keys masked in the ledger entry: the sensitive and tax-id fields of every chip and the
// tax-id fields of every form the tool declares, sorted without repeats, then the tool's own
// sensitive inputs (tool_sensitive_inputs).
std::vector<std::string> run_sensitive_keys(const chat::ToolRegistry& registry,
                                            const std::vector<QuickTool>& chips,
                                            const chat::Tool& tool);

// Runs the tool and records it in the transcript; answers its output text.
std::string run_tool_directly(sdk::NorvaKit& kit, const RunToolParams& params);

// RunToolParams -> the output text as a JSON string.
std::string chat_run_tool(dispatch::Call& call);

}  // namespace norva::chat_service
