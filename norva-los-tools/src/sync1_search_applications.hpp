// The chat tool sync1_search_applications searches Sync1's loan applications by applicant name,
// member number, SSN, status or any text; a chat that has pinned applications only ever sees
// its own pinned Sync1 ones. It answers a count sentence with the
// hits as compact JSON, saves (or reuses) the chat's "loan-search" card, and pins a single hit
// when the chat has no set yet. A pinned set that cannot be read refuses the search.
//
// Threads: any; a call blocks its own thread. Errors: every refusal and Sync1 failure is an
// answer text; the call throws only when a store or the JSON writer fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"

namespace norva::los_tools {

// One hit of the search reply.
struct ApplicationSearchHit {
  std::string name;
  int64_t application_id = 0;
  std::optional<std::string> member_number;
  std::optional<std::string> ssn_last4;
  std::optional<std::string> date_of_birth;
  std::optional<std::string> email;
  std::optional<std::string> status;
  std::optional<std::string> loan_product;
  std::optional<std::string> vin;
  std::optional<std::string> zip;
  std::optional<json::Value> amount_requested;  // numbers, kept as read
  std::optional<json::Value> total_estimate;
  std::optional<std::string> submitted;
  std::optional<std::string> last_updated;
};

// One element of the reply's "results" list as a hit (an element that is no object is a hit
// named "(no applicant)" with id 0).
ApplicationSearchHit application_search_row(const json::Value& row);
// The hit as its JSON object text, keys in the result's order, absent fields left out.
std::string write_sync1_search_hit(const ApplicationSearchHit& hit);
// The search card; `pinned_label` is the pinned set's label when the search was confined to it.
std::string render_search_card(const std::vector<ApplicationSearchHit>& hits, uint64_t total,
                               const std::optional<std::string>& pinned_label);

chat::ToolHandle make_sync1_search_applications(chat::ToolVariant variant);

}  // namespace norva::los_tools
