// The system prompt of a typed chat turn, built from the turn's resolved inputs in one call.
//
// A prompt is a persona followed by the sections that are present, each added after a blank line
// ("\n\n"), in this order:
//
//   persona       an external agent's own prompt; else a feature profile's text, its manifest
//                 persona and (when not blank) its contract; else a user assistant's base
//                 persona, its own part (name, instructions) and its plugin's part; else the
//                 agent's built-in or catalog persona (agents/resolution.hpp)
//   source line   the notebook pinned to the assistant, else the selected source notebook or a
//                 feature profile's own notebook (sources.hpp)
//   applications  the loan applications pinned to the conversation (sections.hpp)
//   institution   the extraction automation's section, when the conversation runs it
//                 (extraction.hpp)
//   recipes       the recipe-authoring agent's connector guides (sections.hpp)
//   context       the context assistant's note, when its persona is not its own (sections.hpp)
//   memory        the institution memory pinned to the session for the effective provider
//   carry note    the text that the turn's message assembly hands over, when there is one
//
// An external agent's prompt gets only the carry note: none of the sections and no memory.
// Everything is read afresh at every call, and every fixed text is a constant, so the same
// inputs (agent, catalog, session artifacts, memory, carry note) give the same prompt, byte for
// byte, and so the same fingerprint.
//
// Besides the text, the answer says what the rest of the turn needs from the same decisions:
// the effective agent key, the source notebook of the turn's context, the plain-agent flag, the
// effective provider and whether memory was added (the turn then offers the memory tool).
//
// Threads: any; blocks on the catalog, the session notebook and the memory store. The stores
// serialise their own reads. Writes: stale "cel-source" artifacts of the session
// are deleted under a feature profile, the memory pin of the session may be written, and the two
// source-selection tools are withheld in `tools` when a notebook is pinned. Nothing else.
//
// Errors: sdk::SdkError. UserAssistant "no user assistant '{key}' — it may have been deleted"
// and WorkflowRun "no persona for agent '{key}' in the catalog (seed it in HQ)" when no persona
// is found; the persona look-up's PoisonedLock, CatalogDisabled and Catalog; Store for the
// session's artifacts; the institution section's errors (extraction.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/prompt/sources.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

// What the turn knows before its prompt is built.
struct TurnPromptInputs {
  std::string session_id;
  // The session's stored notebook scope (none: every notebook).
  std::optional<std::vector<std::string>> notebook_scope;
  // The session's chat automation (session_settings.hpp: session_automation_id).
  std::optional<std::string> automation_id;
  // The id of the session's last boundary row, the episode the memory pin belongs to.
  std::optional<std::string> boundary_id;
  // The extra system-prompt text of the turn's message assembly (the carry note).
  std::optional<std::string> carry_note;
  // The persona, when the turn has looked it up already (turn_persona); else it is looked up.
  std::optional<std::string> persona;
};

struct TurnPrompt {
  std::string text;
  // The feature profile's key under a feature profile, else the resolved agent key.
  std::string agent_key;
  // The notebook pinned to the user assistant, when it exists.
  std::optional<PinnedNotebook> pinned_source;
  // The source notebook of the turn's context: a briefing or read-only-SQL profile's own
  // notebook, else the pinned notebook's id.
  std::optional<std::string> context_source;
  // False under a feature profile; true with a user assistant; otherwise true exactly when the
  // effective key is the requested key (after canonical mapping).
  bool plain_agent = false;
  // The provider that answers the turn: the model's, else the registry's default; none when the
  // registry cannot be built.
  std::optional<inference::InferenceProviderId> provider;
  bool memory_added = false;
};

// The persona of a feature profile: its text and its manifest persona, and its contract after
// "\n\nFeature notebook contract:\n" when the contract is not blank.
std::string feature_persona(const FeatureProfile& feature);
// The persona of a user assistant: its base agent's persona (resolve_assistant_persona for
// `base_key`), its own part, and its plugin's part for typed chat or a call when not empty; each
// after a blank line. Throws the errors of resolve_assistant_persona.
std::string assistant_persona(sdk::NorvaKit& kit, std::string_view base_key,
                              const UserAssistant& assistant, const PluginHandle& plugin,
                              bool spoken);

// The first text of a typed turn's prompt: the external agent's prompt, the feature profile's
// persona, the user assistant's persona, or the catalog's (or built-in) persona of the agent.
// Without one it throws UserAssistant "no user assistant '{}' — it may have been deleted" for an
// assistant id that names no assistant, else WorkflowRun "no persona for agent '{}' in the
// catalog (seed it in HQ)"; the lookups throw their own errors.
std::string turn_persona(sdk::NorvaKit& kit, const TurnModel& model);

// Builds the system prompt of a typed turn of `session` (the session notebook, opened) for the
// agent that `model` resolved (resolve_turn_model for the turn's agent key and chat handle), over
// the turn's tool set `tools` (probed, so that its available credentials are known).
TurnPrompt build_turn_system_prompt(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                                    chat::ToolRegistry& tools, const TurnModel& model,
                                    const TurnPromptInputs& inputs);

// The same in two halves, for a turn that learns its boundary and carry note only after the
// sections are built: the persona and the five sections (no memory, no carry note, `provider`
// left unset), then the effective provider, the memory and the carry note added to `prompt`.
TurnPrompt build_turn_prompt_sections(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                                      chat::ToolRegistry& tools, const TurnModel& model,
                                      const TurnPromptInputs& inputs);
void finish_turn_prompt(sdk::NorvaKit& kit, TurnPrompt& prompt, const TurnModel& model,
                        const TurnPromptInputs& inputs);

}  // namespace norva::chat_service
