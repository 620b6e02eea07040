// `render_pdf`: the model's Typst markup, with optional JSON data and optional photos attached
// to the chat, typeset to a PDF and saved as a "report" artifact of the chat. Photos are named
// in the call (a plain .jpg name to an attachment id), read from the chat's staged files,
// prepared one after another on the blocking pool (pdf_image.hpp) and handed to the renderer
// under their names; the typesetting runs on the blocking pool through the limited typst child
// process (no packages, no network, time and memory limits).
//
// Every refusal is an answer the model can act on; the call fails only when the rendering task
// itself ends abnormally. A failed save is said in the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::notebook_tools {

inline constexpr size_t kMaxPdfImages = 60;
inline constexpr uint64_t kMaxPdfImageBytes = 209'715'200;  // estimated from the Base64 lengths

// The markup with one leading fence (```typst, ```typ or ```) and one closing ``` removed,
// trimmed.
std::string clean_typst_markup(std::string_view markup);
// Not empty, no "/" or "\", not starting with ".", and "jpg" or "jpeg" (any case) after the last
// "." when there is one.
bool is_plain_jpeg_name(std::string_view name) noexcept;
// The PDF's size as the answer says it: bytes / 1024 rounded to the nearest whole number, ties
// to even.
std::string kilobytes_text(uint64_t bytes);

chat::ToolHandle make_render_pdf(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
