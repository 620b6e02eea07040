// `render_svg`: the model's SVG markup (a chart, a diagram, a status card) wrapped in a fixed,
// self-contained HTML card page and saved as an "svg" artifact of the chat, which the
// application shows as a card.
//
// The markup is untrusted and the card shows it unescaped, so it must pass the content check of
// assistant backdrops first (no scripts, event handlers, foreign objects, links or outside
// addresses); its refusal is the answer. A failed save is said in the answer. Never fails.
#pragma once

#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::notebook_tools {

// The markup with one leading code fence (```svg, ```xml or ```) and one closing ``` removed,
// trimmed.
std::string clean_svg_markup(std::string_view markup);
// The card page around the cleaned SVG, the title escaped.
std::string svg_card_page(std::string_view title, std::string_view svg);

chat::ToolHandle make_render_svg(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
