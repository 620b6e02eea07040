/*
 * Turns an owners reply into one sentence-like line. related_parties_line walks
 * kRelatedPartyGroups in table order and asks related_party_group_text for each group; groups that
 * yield nothing drop out, and a fixed text stands in when none is left.
 */
#include "norva-loan-tools/src/related_parties.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/value.hpp"

namespace norva::loan_tools {

std::optional<std::string> related_party_group_text(const json::Value& reply,
                                                    const RelatedPartyGroup& group) {
  // A reply that is not an object, a missing key and a value that is not an array all end as none,
  // so odd replies never throw here.
  const json::Value* list = reply.is_object() ? reply.find(group.key) : nullptr;
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const json::Value& party : *list->as_array()) {
    if (std::optional<std::string> name = chat::arg_text(party, "Name")) {
      names.push_back(std::move(*name));
    }
  }
  if (names.empty()) return std::nullopt;
  std::string label(group.label);
  // Two beneficiaries need the irregular plural; "co-signer" simply becomes "co-signers".
  if (names.size() > 1) label = label == "beneficiary" ? "beneficiaries" : label + "s";
  return fmt::format("{}: {}", label, fmt::join(names, ", "));
}

std::string related_parties_line(const json::Value& reply) {
  std::vector<std::string> texts;
  for (const RelatedPartyGroup& group : kRelatedPartyGroups) {
    if (std::optional<std::string> text = related_party_group_text(reply, group)) {
      texts.push_back(std::move(*text));
    }
  }
  if (texts.empty()) return "no joint owners, co-signers or beneficiaries";
  return fmt::format("{}", fmt::join(texts, "; "));
}

}  // namespace norva::loan_tools
