/*
 * Pairs form field keys with what the decoder returns for them, giving either the complete list or
 * the refusal text for the first key that fails.
 */
#include "norva-document-tools/src/form_key_read_back.hpp"

namespace norva::document_tools {

std::variant<std::vector<std::pair<std::string, std::string>>, std::string> read_back_form_keys(
    const std::vector<std::string>& field_keys, const chat::FormKeyMapping& decode) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(field_keys.size());
  for (const std::string& key : field_keys) {
    // An empty decoder counts as a failed decode, because calling an empty std::function would
    // throw.
    std::optional<std::string> input = decode ? decode(key) : std::nullopt;
    if (!input) return key + ": a key that does not read back";
    pairs.emplace_back(key, std::move(*input));
  }
  return pairs;
}

}  // namespace norva::document_tools
