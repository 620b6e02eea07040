/*
 * Turns a stored proposal into the view and the brief that staff read, and settles what has to be
 * known before one is accepted or drafted. The prefix of the pattern key selects the tools and the
 * wording, while the evidence JSON supplies the counts; evidence that cannot be read leaves counts
 * missing instead of failing the view. Refusals are thrown as Memory kit errors whose text is
 * written for the person who asked.
 */
#include "norva-memory-service/src/proposal_views.hpp"

#include <exception>

#include <fmt/format.h>

#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-memory/src/words.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::memory {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kBriefLead =
    "Staff of this institution keep doing the same work by hand in chat. Draft a recipe that "
    "does it for them.";
constexpr std::string_view kBriefKeys = "The inputs they gave each step:";
constexpr std::string_view kBriefClosing =
    "Ask what the recipe should take as input and what it should produce before you write it, "
    "and keep member data out of the recipe itself.";

SdkError memory_error(std::string text) {
  return SdkError::with_text(SdkErrorKind::Memory, std::move(text));
}

// A missing key and a value that as_u64 does not convert both give nullopt, so callers need one
// check for either.
std::optional<uint64_t> count_of(const json::Value& evidence, std::string_view key) {
  const json::Value* value = evidence.find(key);
  return value != nullptr ? value->as_u64() : std::nullopt;
}

// The lines "- {step}: {keys}" of the steps whose keysByTool entry holds a key.
std::string key_text(const json::Value& evidence, std::span<const std::string> steps) {
  const json::Value* by_tool = evidence.find("keysByTool");
  std::string lines;
  for (const std::string& step : steps) {
    // An absent keysByTool, a step it does not hold and an entry that is not an array all leave
    // list null, which ends as a step without a line.
    const json::Value* keys = by_tool != nullptr ? by_tool->find(step) : nullptr;
    const json::Array* list = keys != nullptr ? keys->as_array() : nullptr;
    std::vector<std::string> names;
    if (list != nullptr) {
      for (const json::Value& key : *list) {
        if (key.is_string()) names.emplace_back(*key.as_string());
      }
    }
    if (names.empty()) continue;
    lines += fmt::format("\n- {}: {}", step, fmt::join(names, ", "));
  }
  // With no line the heading goes too. Steps a and b where b alone has keys x and y give the
  // heading and "- b: x, y".
  if (lines.empty()) return lines;
  return "\n\n" + std::string(kBriefKeys) + lines;
}

// The result is an object whatever was stored, so callers can look up keys without testing its
// type; an array or a bare number is treated like text that does not parse.
json::Value parsed_evidence(const MemoryProposal& proposal) {
  try {
    json::Value evidence = json::parse(proposal.evidence);
    if (evidence.is_object()) return evidence;
  } catch (const std::exception&) {
    // evidence that does not parse carries no counts
  }
  return json::Value::object();
}

}  // namespace

// A key without a known prefix is "tool" as well, so that answer does not promise a name: for
// "abc" pattern_tools returns an empty list.
std::string_view request_pattern_kind(std::string_view pattern_key) noexcept {
  if (pattern_key.starts_with("seq:")) return "sequence";
  if (pattern_key.starts_with("request:")) return "request";
  return "tool";
}

std::vector<std::string> pattern_tools(std::string_view pattern_key) {
  if (pattern_key.starts_with("seq:")) return split_at(pattern_key.substr(4), '>');
  if (pattern_key.starts_with("tool:")) return {std::string(pattern_key.substr(5))};
  return {};
}

std::optional<std::string> proposal_tool(const MemoryProposal& proposal) {
  const json::Value evidence = parsed_evidence(proposal);
  const json::Value* tool = evidence.find("tool");
  if (tool == nullptr || !tool->is_string()) return std::nullopt;
  return std::string(*tool->as_string());
}

std::string memory_requests_report(const MemoryProposal& proposal) {
  if (proposal.kind != kProposalRecipe || !proposal.pattern_key) return {};
  const json::Value evidence = parsed_evidence(proposal);
  const std::optional<uint64_t> days = count_of(evidence, "days");
  const std::optional<uint64_t> period = count_of(evidence, "periodDays");
  // Both counts go into the sentence, so one of them missing gives an empty brief.
  if (!days || !period) return {};
  const std::string& key = *proposal.pattern_key;
  std::string sentence;
  const std::string_view source = request_pattern_kind(key);
  if (source == "request") {
    sentence = fmt::format("They asked for {} on {} of the last {} days.",
                           slug_words(key.substr(8)), *days, *period);
  } else {
    const std::vector<std::string> steps = pattern_tools(key);
    // An unprefixed key reaches this branch with no steps, hence the guard before front().
    const std::string work = source == "sequence"
                                 ? fmt::format("ran {} in one turn", fmt::join(steps, ", then "))
                                 : fmt::format("called {}", steps.empty() ? "" : steps.front());
    sentence = fmt::format("They {} on {} of the last {} days.{}", work, *days, *period,
                           key_text(evidence, steps));
  }
  return fmt::format("{}\n\n{}\n\n{}", kBriefLead, sentence, kBriefClosing);
}

std::optional<MemoryProposalView> memory_requests_view(
    MemoryProposal proposal, const std::optional<std::string>& authoring_provider,
    std::span<const std::string> labels) {
  // The code below dereferences pattern_key on both branches and relies on this check.
  if (proposal.status == kProposalDismissed || !proposal.pattern_key) return std::nullopt;
  const json::Value evidence = parsed_evidence(proposal);
  MemoryProposalView view;
  view.days = count_of(evidence, "days");
  view.period_days = count_of(evidence, "periodDays");
  const bool accepted = proposal.status == kProposalAccepted;
  if (proposal.kind == kProposalRecipe) {
    view.tools = pattern_tools(*proposal.pattern_key);
    view.source = std::string(request_pattern_kind(*proposal.pattern_key));
    // Built while the row is still whole: the brief reads proposal.kind, which is moved out
    // further down.
    if (!accepted) view.brief = memory_requests_report(proposal);
    if (accepted) view.draft_session = proposal.draft_ref;
    // With no known authoring provider the row is shown as not draftable.
    view.draftable = authoring_provider && *authoring_provider == proposal.provider;
  } else {
    // A quick-tool row stores the bare tool name as its pattern key, without "tool:", so it is
    // used unsplit.
    view.tools = {*proposal.pattern_key};
    view.choices.assign(labels.begin(), labels.end());
    if (accepted) view.chip = proposal.draft_ref;
  }
  view.tool = view.tools.empty() ? std::string() : view.tools.front();
  view.id = std::move(proposal.id);
  view.agent_key = std::move(proposal.agent_key);
  view.kind = std::move(proposal.kind);
  view.title = std::move(proposal.title);
  view.status = std::move(proposal.status);
  view.snoozed_until = std::move(proposal.snoozed_until);
  view.created_at = std::move(proposal.created_at);
  return view;
}

std::string choose_quick_tool_message(std::span<const std::string> choices,
                                      const std::optional<std::string>& asked) {
  // Tested before the asked label, so a tool that has lost its labels gets this message and not an
  // empty list of choices.
  if (choices.empty()) throw memory_error("This tool no longer offers a quick tool to add.");
  if (asked) {
    for (const std::string& choice : choices) {
      if (choice == *asked) return choice;
    }
    throw memory_error(fmt::format("Choose one of: {}.", fmt::join(choices, ", ")));
  }
  // Two choices with none asked are an error that lists both; no default is picked.
  if (choices.size() == 1) return choices.front();
  throw memory_error(fmt::format("Choose which quick tool to add: {}.", fmt::join(choices, ", ")));
}

std::string recipe_authoring_provider(sdk::NorvaKit& kit) {
  try {
    return dispatch::run_blocking([&kit] { return chat_service::recipe_authoring_provider(kit); });
  } catch (const dispatch::BlockingTaskError& e) {
    throw memory_error(fmt::format("proposals: {}", e.what()));
  } catch (const std::exception&) {
    throw memory_error("Recipe Authoring is not available here.");
  }
}

void proposal_not_draftable(sdk::NorvaKit& kit, const MemoryProposal& proposal) {
  // If the provider cannot be resolved, that error leaves here and no comparison is made.
  const std::string provider = recipe_authoring_provider(kit);
  if (proposal.provider == provider) return;
  throw memory_error(fmt::format(
      "This was counted on {}, and Recipe Authoring runs on {} here, so it cannot be drafted.",
      proposal.provider, provider));
}

}  // namespace norva::memory
