/*
 * Looks a credential up first among the chat's connected values and then in the environment, and
 * accepts from either source only valid UTF-8 that is not blank, trimmed at both ends.
 */
#include "norva-chat/src/tools/credentials.hpp"

#include "norva-json/src/text.hpp"

namespace norva::chat {

std::optional<std::string> credential_or_env(const ChatContext& context, std::string_view key,
                                             std::string_view variable,
                                             const platform::Environment& environment,
                                             std::stop_token stop) {
  std::optional<std::string> stored;
  try {
    stored = context.connected_value(key, stop);
  } catch (const std::exception&) {
    // The environment stands in for a store that cannot be read.
  }
  // A stored value that is malformed or blank falls through to the environment, just as an absent
  // one does.
  if (stored && json::is_valid_utf8(*stored) && !json::is_blank(*stored)) {
    return std::string(json::trim_unicode(*stored));
  }
  const std::optional<std::string> value = environment.get(variable);
  if (!value || !json::is_valid_utf8(*value) || json::is_blank(*value)) return std::nullopt;
  return std::string(json::trim_unicode(*value));
}

}  // namespace norva::chat
