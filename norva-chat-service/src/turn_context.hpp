// Shared ways to build a chat context: for a model turn or for a tool started on its own, with a
// shared host attached or a source notebook pinned; plus the area handle that chat turns, voice
// calls and automatic processing build their kit host on.
//
// The area handle is the notebook's usage meter (norva-notebooks/src/usage_meter.hpp): the owner
// id, the area its calls are recorded under ("chat", "ingest"), the call purpose that
// set_call_purpose fills, the kit, and the gate switch (on).
//
// Ownership: texts and the optional shared host belong to the context; a borrowed host has to live
// longer than the context does. Pure constructors; any thread. None fails but by exhausting memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-notebooks/src/usage_meter.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

inline constexpr std::string_view kChatArea = "chat";
inline constexpr std::string_view kIngestArea = "ingest";

using AreaHandle = notebooks::NotebookUsageSink;

// A context for a chat turn: no turn number, no pinned source, no shared host, every switch off.
chat::ChatContext new_chat_context(chat::ChatHost& host, std::string_view session_id,
                                   std::string agent_key);
// The same shape, for tool runs outside a turn.
chat::ChatContext new_tool_context(chat::ChatHost& host, std::string_view session_id,
                                   std::string_view agent_key);
// The context holding `host` (and no other) as its shared host.
chat::ChatContext with_shared_host(chat::ChatContext context, std::shared_ptr<chat::ChatHost> host);
// The context with `notebook_id` as its pinned source notebook (replacing any earlier one).
chat::ChatContext with_pinned_source(chat::ChatContext context, std::string_view notebook_id);

// The area handle of `owner_id` in `area`, gated, without call purpose.
std::shared_ptr<AreaHandle> new_area_handle(std::shared_ptr<sdk::NorvaKit> kit,
                                            std::string_view owner_id, std::string_view area);

}  // namespace norva::chat_service
