/*
 * Wraps model-written SVG in an HTML card page and attaches it to the chat. A call strips a code
 * fence, requires an svg element, passes the markup through the backdrop content check, builds the
 * page and saves it. The order matters: the page builder inserts the markup as it is, so the check
 * has to come first. Refusals and failed saves are both told in the reply.
 */
#include "norva-notebook-tools/src/render_svg.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::string_view kNoSvg = "Error: `svg` must be a complete <svg>…</svg> element.";
constexpr std::string_view kNotSaved =
    " It could not be saved to the chat, so it is not attached; try again.";

constexpr std::string_view kDescription =
    "Draw a small visual (a chart, a diagram, a status card) as SVG markup and attach it to the "
    "chat as a card. Give one complete <svg>…</svg> element with a viewBox; keep it "
    "self-contained: no scripts, event handlers, links, foreignObject or outside images and "
    "fonts (such markup is refused). Use inline styles and system fonts.";
constexpr std::string_view kSchema = R"({"type":"object","required":["svg"],"properties":{
  "svg":{"type":"string","description":"One complete <svg>…</svg> element, self-contained (no scripts, links or outside resources)."},
  "title":{"type":"string","description":"A short title for the card."}}})";

class RenderSvg final : public FactTool {
 public:
  RenderSvg() : FactTool({"render_svg", kDescription, kSchema, chat::NoRequirement{}, {}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const json::Value* markup = input.find("svg");
    // A missing or non-string svg becomes an empty string and is refused by the next test, which
    // only asks that the lower-case opening of an svg tag occurs somewhere in the text.
    const std::string svg = clean_svg_markup(
        markup != nullptr && markup->is_string() ? markup->as_string()->view() : "");
    if (svg.find("<svg") == std::string::npos) return reply(std::string(kNoSvg));
    // Checks the very string that goes into the page. Any later change to svg would put unchecked
    // markup on the card.
    if (std::optional<std::string> refusal = plugins::check_backdrop_content(svg))
      return reply("Error: " + *refusal);
    const std::string title = trimmed_string(input, "title").value_or("Image");
    std::string_view note;
    try {
      // The artifact type is "svg", but the media type is text/html because the whole card page is
      // stored, not the bare drawing.
      context.save_artifact_parts("svg", "text/html", text_bytes(svg_card_page(title, svg)),
                                  {{"title", title}}, stop);
    } catch (const chat::HostError&) {
      note = kNotSaved;
    }
    return reply(
        fmt::format("Rendered \"{}\" as an SVG card, attached to the chat.{}", title, note));
  }
};

}  // namespace

std::string clean_svg_markup(std::string_view markup) {
  return strip_code_fence(markup, {"svg", "xml"});
}

// Braces inside the title or the SVG are harmless, since fmt does not interpret arguments. A
// literal brace added to the template itself, for example in a style sheet, must be doubled.
std::string svg_card_page(std::string_view title, std::string_view svg) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title></head><body "
      "style=\"margin:0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;"
      "background:#f5f6f8;padding:16px;color:#0f172a;\"><div style=\"max-width:640px;margin:0 "
      "auto;\"><div style=\"border:1px solid #e2e8f0;border-radius:12px;overflow:hidden;"
      "background:#fff;\">{}</div></div></body></html>",
      chat::escape_html(title), svg);
}

chat::ToolHandle make_render_svg(chat::ToolVariant) { return std::make_shared<RenderSvg>(); }

}  // namespace norva::notebook_tools
