#include "norva-chat-service/src/run_tool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/ledger_entries.hpp"
#include "norva-chat-service/src/prompt/sources.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat-service/src/turn_guards.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

namespace {

bool scope_allows(const std::optional<SessionScope>& scope, std::string_view notebook_id) {
  if (!scope) return true;
  return notebook_id == scope->session_id ||
         std::find(scope->notebook_ids.begin(), scope->notebook_ids.end(), notebook_id) !=
             scope->notebook_ids.end();
}

constexpr std::string_view kTaxIdType = "tax-id";

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The notebook the run reads as its source: a feature profile's own notebook, or the notebook
// pinned to the user assistant behind the key when the scope admits it (the source-selection
// tools are then withheld).
std::optional<std::string> run_source_notebook(sdk::NorvaKit& kit, AgentToolRegistry& tools,
                                               std::string_view agent_key,
                                               const std::optional<SessionScope>& scope) {
  if (tools.feature) return feature_source_notebook(*tools.feature);
  const std::optional<UserAssistant> assistant =
      agent_directory(kit)->find_user_assistant(kit, agent_key);
  const std::optional<PinnedNotebook> pinned = pinned_source_notebook(kit, assistant);
  if (!pinned || !scope_allows(scope, pinned->id)) return std::nullopt;
  drop_source_selection_tools(tools.registry, tools.agent_key);
  return pinned->id;
}

// The error a failed tool call answers: the token ceiling when the failure came from it (or the
// conversation has reached it), else WorkflowRun with the tool's error and its causes.
std::exception_ptr tool_failure(sdk::NorvaKit& kit, std::string_view session_id,
                                std::string_view tool_name, std::exception_ptr error) {
  std::string detail;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    detail = norva::chain_text(e);
  } catch (...) {
    detail = "unknown error";
  }
  std::exception_ptr reclassified = reclassify_token_ceiling(kit, session_id, error);
  try {
    std::rethrow_exception(reclassified);
  } catch (const sdk::SdkError& e) {
    if (e.kind() == sdk::SdkErrorKind::NotebookTokenCeiling) return reclassified;
  } catch (...) {
  }
  return std::make_exception_ptr(sdk::SdkError::with_text(
      sdk::SdkErrorKind::WorkflowRun, fmt::format("chat tool '{}' failed: {}", tool_name, detail)));
}

}  // namespace

std::string not_granted_text(std::string_view tool_name, std::string_view agent_key) {
  return fmt::format("chat tool '{}' is not granted to agent '{}'", tool_name, agent_key);
}

chat::ToolHandle tool_for_agent(const chat::ToolRegistry& registry, std::string_view agent_key,
                                std::string_view tool_name) {
  return registry.lookup_available_tool(agent_key, tool_name);
}

std::vector<QuickTool> tool_chips(const chat::ToolRegistry& registry, std::string_view agent_key,
                                  std::string_view tool_name) {
  std::vector<QuickTool> chips = quick_tools(registry, agent_key);
  std::erase_if(chips, [&](const QuickTool& chip) { return chip.tool != tool_name; });
  return chips;
}

const QuickTool* choose_chip(const std::vector<QuickTool>& chips, std::string_view label) {
  const std::string_view wanted = json::trim_unicode(label);
  for (const QuickTool& chip : chips) {
    if (chip.label == wanted) return &chip;
  }
  if (wanted.empty() && chips.size() == 1) return &chips.front();
  return nullptr;
}

SummaryForm summary_form(const QuickTool& chip, const std::vector<std::string>& sensitive_keys) {
  SummaryForm form{.label = chip.label, .fields = {}};
  for (const QuickToolField& field : chip.fields) {
    form.fields.push_back(SummaryField{
        .name = field.name,
        .sensitive = field.sensitive || contains(sensitive_keys, field.name),
        .tax_id = field.kind == forms::FieldType::TaxId,
    });
  }
  return form;
}

std::vector<std::string> run_sensitive_keys(const chat::ToolRegistry& registry,
                                            const std::vector<QuickTool>& chips,
                                            const chat::Tool& tool) {
  std::set<std::string> marked;
  for (const QuickTool& chip : chips) {
    for (const QuickToolField& field : chip.fields) {
      if (field.sensitive || field.kind == forms::FieldType::TaxId) marked.insert(field.name);
    }
  }
  if (auto forms = registry.chips.find(tool.definition().name); forms != registry.chips.end()) {
    for (const chat::QuickToolChip& form : forms->second) {
      for (const chat::ChipInput& input : form.inputs) {
        if (input.type == kTaxIdType) marked.insert(input.key);
      }
    }
  }
  std::vector<std::string> keys(marked.begin(), marked.end());
  for (std::string& key : tool_sensitive_inputs(tool)) keys.push_back(std::move(key));
  return keys;
}

std::string run_tool_directly(sdk::NorvaKit& kit, const RunToolParams& params) {
  AgentToolRegistry tools = agent_tool_registry(kit, params.agent_key);
  const std::optional<SessionScope> scope = resolve_notebook_scope(kit, params.session_id);
  const std::optional<std::string> source =
      run_source_notebook(kit, tools, params.agent_key, scope);
  const chat::ToolHandle tool = tool_for_agent(tools.registry, tools.agent_key, params.tool_name);
  if (!tool) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   not_granted_text(params.tool_name, params.agent_key));
  }

  // The kit outlives the call; the run's host and usage meter borrow it.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  const std::shared_ptr<chat::ChatHost> host =
      chat_host::make_kit_host(borrowed, new_area_handle(borrowed, params.session_id, kChatArea),
                               host_conversation_scope(scope));
  uint64_t context_turn = 0;
  {
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, params.session_id);
    context_turn = next_turn_number(session, params.session_id);
  }
  chat::ChatContext context = new_chat_context(*host, params.session_id, tools.agent_key);
  context.direct_run = true;
  context = with_shared_host(std::move(context), host);
  context.turn = context_turn;
  if (source) context = with_pinned_source(std::move(context), *source);

  const std::vector<QuickTool> chips =
      tool_chips(tools.registry, tools.agent_key, params.tool_name);
  const QuickTool* chip = choose_chip(chips, params.label);
  const std::vector<std::string> tool_keys = tool_sensitive_inputs(*tool);
  std::optional<SummaryForm> form;
  if (chip != nullptr) form = summary_form(*chip, tool_keys);
  const std::string display = mask_secret_values(form, params.label, params.input);

  chat::ToolOutput output;
  try {
    output = tool->call(params.input, context, {});
  } catch (...) {
    std::rethrow_exception(
        tool_failure(kit, params.session_id, params.tool_name, std::current_exception()));
  }

  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, params.session_id);
  const bool blank = json::trim_unicode(output.text).empty();
  const json::Value masked =
      mask_sensitive_input(params.input, run_sensitive_keys(tools.registry, chips, *tool));
  // The two rows take their numbers in the transaction that writes them, so that a message
  // delivered meanwhile never shares one.
  with_chat_errors([&] {
    session.write([&](notebook_file::NotebookDb& scope) {
      const uint64_t turn = next_turn_number(scope, params.session_id);
      append_row(scope, params.session_id, "user", display.empty() ? params.tool_name : display,
                 turn, std::nullopt, std::nullopt, kit.env());
      const std::string answer_id = append_row(scope, params.session_id, "assistant",
                                               blank ? std::string(kDoneText) : output.text,
                                               turn + 1, std::nullopt, std::nullopt, kit.env());
      file_widget(scope, answer_id, output.widget);
      file_tool_call(scope, answer_id, {new_ledger_entry(params.tool_name, masked, output.text)});
    });
  });
  return std::move(output.text);
}

std::string chat_run_tool(dispatch::Call& call) {
  const auto params = json::parse_params<RunToolParams>(call.params);
  const std::string text = run_tool_directly(call.kit, params);
  std::string out;
  json::Writer w(out);
  w.string_value(text);
  return out;
}

}  // namespace norva::chat_service
