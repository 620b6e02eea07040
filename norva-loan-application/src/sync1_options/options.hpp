// The Sync1 setup form: the institution's products, branches and codes read from Sync1, offered
// as the choices of twelve questions, with a proposed setup where the names make the choice
// obvious and notes for what they do not; and the made-up application a test sends.
//
// The reads go through the caller's gateway, one after another; nothing is stored. Any thread.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-loan-application/src/los/sync1_mapping.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"

namespace norva::loan_application {

// The form {provider, slots, proposal, notes} from Sync1's products, branches and codes; the
// first failing read's error unchanged.
ProviderProposal sync1_setup_options(LosGateway& gateway, std::stop_token stop);

// The form from the three answers (an answer that is no array counts as an empty list).
ProviderProposal build_sync1_setup_options(const json::Value& products, const json::Value& branches,
                                           const json::Value& codes);

// Whether a word of `name` (fully lower-cased, cut into ASCII words) equals a keyword, or
// begins with a keyword longer than 3 characters.
bool name_matches_keywords(std::string_view name, const std::vector<std::string_view>& keywords);

// The answer to use from a map of answers: `preferred` when it is a key, else the first key;
// none for an empty map.
std::optional<std::string> preferred_status_answer(
    const std::map<std::string, uint32_t, std::less<>>& codes, std::string_view preferred);

// The body of a made-up application of `loan_type` under `mapping`, with `reference` as its
// source id. LendingError "{} is not a kind of loan the application offers ({})." or "The
// mapping has no product for {}.", or the body builder's.
json::Value validate_sync1_setup(const Sync1Mapping& mapping, std::string_view loan_type,
                                 std::string_view reference);

}  // namespace norva::loan_application
