// The spoken vocabulary of the lending world that voice hands to the xAI services: the key
// terms speech recognition is to listen for, and the written forms the voice is to say
// otherwise.
//
// Threads: any. Nothing here fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::voice {

// The built-in key terms, then the institution's name (the runtime-state value
// "institutionName") when there is one: each trimmed, left out when empty, longer than 50
// characters or equal to a kept term ignoring case (Unicode lower-casing); at most 100.
std::vector<std::string> speech_vocabulary(sdk::NorvaKit& kit);
// The same over the terms given.
std::vector<std::string> filter_vocabulary(const std::vector<std::string>& terms);
// The 56 built-in key terms, in their order.
std::vector<std::string> builtin_key_terms();

// The 14 names that are said differently from how they are written, each with its spoken form,
// in a fixed order.
std::vector<std::pair<std::string, std::string>> spoken_name_aliases();

}  // namespace norva::voice
