// The chat tool sync1_send_comment, the one Sync1 tool that writes: a comment on an application,
// optionally with a notebook file uploaded first, in two calls. A call without `confirm` works
// out exactly what would be posted (from its arguments, or from a drafted comment artifact),
// runs every check that needs no write, parks the result in the preview gate (a chat holds at
// most one staged Sync1 comment) and shows the user a preview. A later call with
// `confirm` true posts exactly what was staged (no argument but `confirm` is read), once, and
// only once the user has replied to the preview by typing in the chat; a successful
// posting adds its record to the hidden "sync1-comment-posted" history of the notebook.
//
// Threads: any; a call blocks its own thread. Errors: every refusal and failure is an answer
// text; a posting is never retried (the gate's entry is used up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::los_tools {

// An application number: an integer above 0, or a text that, trimmed and without its leading
// "#" signs, is an optional sign and decimal digits with a value above 0 within 64 bits.
std::optional<int64_t> comment_application_number(const json::Value& value);
// Strips LF, CR and '"' characters from the text.
std::string clean_attachment_name(std::string_view text);
// Whether a failure text shows that the request changed nothing in Sync1 (true), or leaves the
// outcome open (false): one of the markers of a request never sent or refused, or a first
// "HTTP " followed by three digits that is a 4xx status other than 408.
bool explain_sync1_failure(std::string_view text);
// The gate's refusal as this tool words it.
std::string sync1_preview_refusal(const chat::PreviewRefusal& refusal);

chat::ToolHandle make_sync1_send_comment(chat::ToolVariant variant);

// The two halves (sync1_send_comment_post.cpp holds the posting).
chat::ToolOutput preview_sync1_comment(const json::Value& arguments,
                                       const chat::ChatContext& context, bool dropped_earlier,
                                       std::stop_token stop);
std::string post_sync1_comment(const chat::ChatContext& context, std::stop_token stop);

}  // namespace norva::los_tools
