// The pieces of a chat turn that belong to no other part of the service: the seams of the turn
// runner (run_chat_turn, delivery.hpp), the episodes-kept setting, the fingerprint of a system
// prompt, the chat-activity clock, the name the "not set up" refusal shows, and the vendor names
// under which a session remembers its provider.
//
// Threads: any. The chat-activity clock is the memory's one process-wide value. The kit's state
// lock is taken only for single reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat-service/src/delivery.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-inference/src/provider_id.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kEpisodesKeptSetting = "chatEpisodesKept";
inline constexpr uint64_t kMaxEpisodesKept = 1000;
inline constexpr std::string_view kNoCredentialsWarning =
    "chat turn refused: bound provider has no credentials on this workstation";

// The runtime-state value "chatEpisodesKept" when it is ASCII digits only and 1 to 1000; none
// otherwise (a disabled or unreadable store, a missing key, a sign, 0, 1001). The chat sessions'
// retention reads the same setting through this.
std::optional<uint64_t> chat_episodes_kept(sdk::NorvaKit& kit);

// The first 8 bytes of the SHA-256 of the prompt's bytes, as 16 lowercase hexadecimal digits.
std::string persona_fingerprint(std::string_view system_prompt);

// Notes the start of a turn, at `env`'s time (the kit's), on the chat-activity clock, the one
// the memory's quiet-period test reads (memory::chat_recently_active).
void note_chat_turn_time(platform::Env& env);

// What the "not set up" refusal calls the assistant: a user assistant's trimmed name, else an
// active catalog agent's trimmed label, each in double quotes; else the word selected.
std::string assistant_display_name(sdk::NorvaKit& kit, std::string_view agent_key);

// The name of the provider, or "default" for none.
std::string_view vendor_name(std::optional<inference::InferenceProviderId> provider) noexcept;

// The refusal of a turn whose bound provider has no key on this workstation.
std::string not_set_up_text(std::string_view display_name);

// What a turn may have replaced from outside (benchmarks and tests): the host its loop and tools
// talk to, made from the kit's own host for the turn.
struct TurnSeams {
  std::function<std::shared_ptr<chat::ChatHost>(std::shared_ptr<chat::ChatHost> kit_host)>
      wrap_host;
};

// A turn that ends with a reply leaves its session file open for the kit's next turn (one file
// for the kit; a turn of another conversation closes it): the next turn of that conversation
// uses it again when a fresh open would find the same file (open_scoped_session), and SQLite
// sees on it every commit that other connections make meanwhile. Closes the kept file when it
// is conversation `session_id`'s, as before the conversation's file is removed.
void close_kept_session(sdk::NorvaKit& kit, std::string_view session_id);

// run_chat_turn with the seams applied.
chat::ChatLoopOutcome run_chat_turn_with(const TurnSeams& seams, const TurnInput& input,
                                         sdk::NorvaKit& kit, std::string_view session_id,
                                         std::string_view agent_key,
                                         const chat::ChatEventSink& sink,
                                         const std::shared_ptr<chat::ChatCancel>& cancel);

}  // namespace norva::chat_service
