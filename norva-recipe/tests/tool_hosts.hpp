// Hosts for the recipe tool tests: the fake recipe host with a document listing, and agent steps
// answered from a script, every request kept.
#pragma once

#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/records.hpp"
#include "norva-recipe/tests/fake_host.hpp"

namespace norva::recipe::testing {

class ToolHost : public FakeRecipeHost {
 public:
  // What host_list_documents answers (a listing failure follows `failure`).
  std::vector<notebooks::DocumentSummary> listed;
  size_t listings = 0;

  // One answer per agent step, in order: a result or an error; host_agent_batch answers one per
  // request from the same queue, or throws `batch_failure` when set.
  std::deque<chat::AgentStepOutcome> steps;
  std::optional<std::string> batch_failure;
  std::vector<chat::AgentStepRequest> step_requests;
  size_t batches = 0;

  std::vector<notebooks::DocumentSummary> host_list_documents(std::string_view,
                                                              std::stop_token) override {
    ++listings;
    if (failure) throw chat::HostError(*failure);
    return listed;
  }
  chat::AgentStepResult host_agent_step(chat::AgentStepRequest request, std::stop_token) override {
    step_requests.push_back(std::move(request));
    chat::AgentStepOutcome outcome = next_step();
    if (auto* error = std::get_if<chat::HostError>(&outcome)) throw *error;
    return std::get<chat::AgentStepResult>(std::move(outcome));
  }
  std::vector<chat::AgentStepOutcome> host_agent_batch(std::vector<chat::AgentStepRequest> requests,
                                                       std::stop_token) override {
    ++batches;
    if (batch_failure) throw chat::HostError(*batch_failure);
    std::vector<chat::AgentStepOutcome> outcomes;
    for (auto& request : requests) {
      step_requests.push_back(std::move(request));
      outcomes.push_back(next_step());
    }
    return outcomes;
  }

 private:
  chat::AgentStepOutcome next_step() {
    if (steps.empty()) return chat::HostError("no agent step scripted");
    chat::AgentStepOutcome outcome = std::move(steps.front());
    steps.pop_front();
    return outcome;
  }
};

// A document of the listing.
inline notebooks::DocumentSummary listed_document(std::string id, std::string type,
                                                  std::vector<std::string> additional = {}) {
  notebooks::DocumentSummary document;
  document.id = id;
  document.name = id + ".pdf";
  document.doc_type = std::move(type);
  document.additional_types = std::move(additional);
  return document;
}

// The ledger's entries as "provider model input/output/read/create".
inline std::vector<std::string> ledger_lines(const RecipeRunContext& run) {
  MutexLock lock(run.ledger->mutex);
  std::vector<std::string> lines;
  for (const ModelUsageEntry& e : run.ledger->ledger.entries) {
    lines.push_back(e.provider + " " + e.model + " " + std::to_string(e.input_tokens) + "/" +
                    std::to_string(e.output_tokens) + "/" + std::to_string(e.cache_read_tokens) +
                    "/" + std::to_string(e.cache_create_tokens));
  }
  return lines;
}

}  // namespace norva::recipe::testing
