/*
 * Assembles the system prompt of a typed chat turn by choosing a persona and appending the
 * sections that are present. The work is split in two: the first half settles the agent key, the
 * persona, the source notebook and the session's sections, and the second adds the provider, the
 * memory and the carry note to that same result. The second half must therefore run after the
 * first, and once per prompt, because it appends to the text.
 */
#include "norva-chat-service/src/prompt/system_prompt.hpp"

#include <utility>

#include <fmt/format.h>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-service/src/prompt/extraction.hpp"
#include "norva-chat-service/src/prompt/personas.hpp"
#include "norva-chat-service/src/prompt/sections.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/text.hpp"
#include "norva-memory/src/pins.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kBlankLine = "\n\n";

// An absent section adds nothing, not even the separator, so callers can pass every optional
// result straight in.
void add_section(std::string& prompt, const std::optional<std::string>& section) {
  if (section) prompt.append(kBlankLine).append(*section);
}

std::string agent_persona(sdk::NorvaKit& kit, std::string_view canonical_key, bool has_assistant) {
  if (std::optional<std::string> persona = load_agent_persona(kit, canonical_key)) {
    return std::move(*persona);
  }
  // `has_assistant` does not affect the lookup; it only picks the error. An assistant id with no
  // assistant behind it is reported as deleted, any other key as missing from the catalog.
  if (is_assistant_id(canonical_key) && !has_assistant) {
    throw SdkError::with_text(
        SdkErrorKind::UserAssistant,
        fmt::format("no user assistant '{}' \u2014 it may have been deleted", canonical_key));
  }
  throw SdkError::with_text(
      SdkErrorKind::WorkflowRun,
      fmt::format("no persona for agent '{}' in the catalog (seed it in HQ)", canonical_key));
}

}  // namespace

std::string feature_persona(const FeatureProfile& feature) {
  std::string persona = fmt::format("{}{}{}", feature.profile_text, kBlankLine, feature.persona);
  // The contract line starts with its own blank line, so no separator is added here. A blank
  // contract is skipped, heading included.
  if (!json::is_blank(feature.prompt_context)) {
    persona.append(feature_contract_line(feature.prompt_context));
  }
  return persona;
}

std::string assistant_persona(sdk::NorvaKit& kit, std::string_view base_key,
                              const UserAssistant& assistant, const PluginHandle& plugin,
                              bool spoken) {
  std::string persona = resolve_assistant_persona(kit, base_key);
  persona.append(kBlankLine).append(assemble_prompt_part(assistant));
  if (plugin) {
    // An empty plugin part is left out, otherwise the persona would end in a bare separator.
    if (const std::string own = plugin_prompt(*plugin, spoken); !own.empty()) {
      persona.append(kBlankLine).append(own);
    }
  }
  return persona;
}

std::string turn_persona(sdk::NorvaKit& kit, const TurnModel& model) {
  // The order of these checks is the precedence: external agent, feature profile, user assistant,
  // then the agent's own persona.
  if (model.external_agent) return model.external_agent->prompt;
  if (model.feature) return feature_persona(*model.feature);
  if (model.assistant) {
    return assistant_persona(kit, model.agent_key, *model.assistant, model.plugin, false);
  }
  return agent_persona(kit, chat::canonical_agent_key(model.requested_key), false);
}

TurnPrompt build_turn_prompt_sections(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                                      chat::ToolRegistry& tools, const TurnModel& model,
                                      const TurnPromptInputs& inputs) {
  TurnPrompt out;
  const std::string_view canonical_key = chat::canonical_agent_key(model.requested_key);
  const FeatureProfile* feature = model.feature ? &*model.feature : nullptr;
  out.agent_key = feature != nullptr ? feature->profile_key : model.agent_key;

  // A persona handed in is used as it is, even an empty one, and spares a second lookup.
  out.text = inputs.persona ? *inputs.persona : turn_persona(kit, model);
  // An external agent leaves here with its key and prompt only, so no stale selection is cleared
  // and no tool is withheld for it.
  if (model.external_agent) return out;
  if (feature != nullptr) {
    out.plain_agent = false;
  } else if (model.assistant) {
    out.plain_agent = true;
  } else {
    // False when the requested key resolved to a different agent. The flag has to be set before
    // the context assistant's note below, which depends on it.
    out.plain_agent = out.agent_key == canonical_key;
  }

  // The source line.
  if (feature == nullptr) out.pinned_source = pinned_source_notebook(kit, model.assistant);
  if (out.pinned_source) {
    drop_source_selection_tools(tools, out.agent_key);
    add_section(out.text, pinned_source_line(*out.pinned_source));
  } else {
    // This call is needed under a feature profile too, since it also clears the session's old
    // selections.
    add_section(out.text, selected_source_line(kit, session, inputs.session_id, feature,
                                               inputs.notebook_scope));
  }
  // The pinned applications.
  add_section(out.text, pinned_applications_section(session, inputs.session_id));
  // The institution context.
  if (inputs.automation_id) {
    add_section(out.text, extraction_automation_section(kit, *inputs.automation_id));
  }
  // Recipe authoring.
  add_section(out.text, recipe_authoring_prompt(tools, canonical_key));
  // The context assistant.
  add_section(out.text, context_assistant_prompt(out.agent_key, out.plain_agent));

  out.context_source = feature != nullptr ? feature_source_notebook(*feature) : std::nullopt;
  // A pinned notebook is looked up only without a feature profile, so the two sources cannot
  // compete. A notebook selected in the conversation is not reported here, although its line is in
  // the text.
  if (!out.context_source && out.pinned_source) out.context_source = out.pinned_source->id;
  return out;
}

void finish_turn_prompt(sdk::NorvaKit& kit, TurnPrompt& prompt, const TurnModel& model,
                        const TurnPromptInputs& inputs) {
  // Set for an external agent as well, although the memory below is not added for one.
  prompt.provider = effective_provider(kit, model.provider);
  if (!model.external_agent) {
    if (prompt.provider) {
      // The memory is pinned under the provider's name, so without a provider there is no memory
      // section and `memory_added` stays as it was.
      const std::optional<std::string> memory = memory::pin_memory_for_session(
          kit, inputs.session_id, inputs.boundary_id, inference::provider_name(*prompt.provider));
      prompt.memory_added = memory.has_value();
      add_section(prompt.text, memory);
    }
  }
  // Outside the check above, so an external agent's prompt gets the carry note too.
  add_section(prompt.text, inputs.carry_note);
}

TurnPrompt build_turn_system_prompt(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                                    chat::ToolRegistry& tools, const TurnModel& model,
                                    const TurnPromptInputs& inputs) {
  TurnPrompt out = build_turn_prompt_sections(kit, session, tools, model, inputs);
  finish_turn_prompt(kit, out, model, inputs);
  return out;
}

}  // namespace norva::chat_service
