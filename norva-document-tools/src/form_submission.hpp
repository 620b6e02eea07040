// How the form-driven tools read the user's answer to a form they drew: the text of the user's
// latest typed message of the conversation (the rule of chat::latest_user_message), and the
// JSON object on the last line of a form submission ({"tool": ..., "input": ...}).
//
// Threads: any; `latest_user_text` blocks on the host.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::document_tools {

// The text of the user's latest typed message, or none when the conversation cannot be listed,
// holds no such message, or its text cannot be read.
std::optional<std::string> latest_user_text(const chat::ChatContext& context, std::stop_token stop);

// The last line of a form submission (chat::is_form_submission_text) read as JSON: the text is
// trimmed and its last line taken without its line end; none for any other text or a line that
// is no JSON.
std::optional<json::Value> form_submission_line(std::string_view text);

}  // namespace norva::document_tools
