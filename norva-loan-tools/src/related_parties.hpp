// The line that names a credit-union member's joint owners, co-signers and beneficiaries, from
// the owners record of the core-banking service ({"JointOwners": [{"Name": …}], "CoSigners": …,
// "Beneficiaries": …}; keys matched exactly). Plain text: names are not escaped.
//
// Pure; any thread; cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_tools {

struct RelatedPartyGroup {
  std::string_view key;    // the reply key
  std::string_view label;  // the label for one name
};

// JointOwners "joint owner", CoSigners "co-signer", Beneficiaries "beneficiary", in this order.
inline constexpr RelatedPartyGroup kRelatedPartyGroups[] = {
    {"JointOwners", "joint owner"}, {"CoSigners", "co-signer"}, {"Beneficiaries", "beneficiary"}};

// "{label}: {names}" with the names of the group's array ("Name" read as an argument text) joined
// by ", ", the label made plural for two or more ("beneficiaries", else "{label}s"); none when the
// group names nobody.
std::optional<std::string> related_party_group_text(const json::Value& reply,
                                                    const RelatedPartyGroup& group);

// The groups' texts joined by "; ", or "no joint owners, co-signers or beneficiaries".
std::string related_parties_line(const json::Value& reply);

}  // namespace norva::loan_tools
