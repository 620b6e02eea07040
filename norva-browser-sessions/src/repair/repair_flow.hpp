// The model-made repair of a browser recipe whose test run failed on a browser step: the run's
// evidence (its failure record, the page snapshots, the screenshot) is gathered from the
// notebook, a model is asked for the corrected recipe text, the answer is vetted against the
// current text (norva-browser's review_repair_proposal) and the outcome is stored as a hidden
// "browser-repair-proposal" artifact of the notebook, pending or refused.
//
//   RepairProposal p = build_repair_proposal(host, fix, now);
//
// Page text and snapshots go to the model as data inside fixed framing, the screenshot titled as
// untrusted page content; whatever the model answers is only vetted text, stored and never run.
//
// Threads: any thread that may block; each host call is awaited in turn. Errors: the kit error
// Automation with one message (a refused proposal is no error).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-browser-sessions/src/records.hpp"
#include "norva-browser/src/repair/vetting.hpp"
#include "norva-chat/src/context/host_records.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::browser_sessions {

// What the repair needs of its host. Each call blocks; failures are thrown.
class RepairHost {
 public:
  virtual ~RepairHost() = default;
  // Every artifact of the given type, as the notebook lists them, along with their references.
  virtual std::vector<std::pair<chat::ArtifactEntry, chat::ArtifactRefs>> artifacts_of_type(
      const std::string& notebook, std::string_view type) = 0;
  // The artifact's text, none without content.
  virtual std::optional<std::string> read_artifact_text(const std::string& notebook,
                                                        const std::string& id) = 0;
  virtual std::optional<chat::ArtifactContent> get_artifact(const std::string& notebook,
                                                            const std::string& id) = 0;
  virtual inference::InferenceResponse infer(const inference::CompleteRequest& request) = 0;
  // The new artifact's id.
  virtual std::string create_artifact(const std::string& notebook,
                                      const chat::NewArtifact& artifact) = 0;
  virtual void replace_artifact_content(const std::string& notebook, const std::string& id,
                                        chat::Bytes content, chat::ArtifactRefs refs) = 0;
};

// The repair host over a kit's notebooks and inference registry, its model call metered against
// `notebook_id` as a "recipe" call of run `run_id` for the purpose "browser-repair".
std::shared_ptr<RepairHost> kit_repair_host(sdk::NorvaKit& kit, const std::string& notebook_id,
                                            const std::string& run_id);

enum class BuilderFixStatus : uint8_t { Pending, Refused };

// The stored and answered proposal.
struct RepairProposal {
  std::string id;
  std::string notebook_id;
  std::string run_id;
  std::string recipe_key;
  std::string recipe_name;
  BuilderFixStatus status = BuilderFixStatus::Refused;
  std::string headline;
  std::string current_script;
  std::optional<std::string> proposed_script;
  std::vector<browser::ScriptChange> changes;
  std::optional<std::string> refusal;
  std::optional<std::string> explanation;
  json::Value failure;
  std::optional<std::string> failure_screenshot_id;
  std::string created_at;
};

// The proposal's JSON text, its keys in the record's order, nulls written.
std::string serialize_builder_fix(const RepairProposal& proposal);

// The artifact references of a stored proposal: run_id, recipe_key, status, display "hidden",
// name "{recipe name} repair".
chat::ArtifactRefs repair_proposal_refs(const RepairProposal& proposal);

// The text between the first "<tag>" and the first "</tag>" after it, white space around it
// trimmed; none when either marker is missing.
std::optional<std::string> text_between_tags(std::string_view text, std::string_view tag);

// Texts up to 60,000 bytes come back whole; a longer one is cut back to a character boundary
// no later than byte 60,000 and gets "…(truncated)" appended.
std::string truncate_for_prompt(std::string_view text);

// The whole flow for the draft `fix` (recipe key "draft"), stamped `now`.
RepairProposal build_repair_proposal(RepairHost& host, const BuilderFix& fix,
                                     std::chrono::system_clock::time_point now);

}  // namespace norva::browser_sessions
