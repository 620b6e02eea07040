/*
 * Builds one edited copy of the theme and swaps it in whole, never piece by piece. A call starts
 * from the theme the reader returns or from a blank one, lays the given arguments over it, has the
 * merged result checked, words the answer and hands the theme to the writer last. Each refusal
 * returns before the write, so a half-applied edit exists only in the local copy. The writer's own
 * refusal replaces the answer that was already worded.
 */
#include "norva-recipe-tools/src/set_theme.hpp"

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-plugins/src/theme.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

// Used only to word the answer when the theme has no scrim of its own; the theme handed to the
// writer keeps its scrim unset.
constexpr unsigned kDefaultScrim = 70;

std::string description() {
  std::string tokens;
  for (std::string_view token : plugins::kThemeColourTokens) {
    if (!tokens.empty()) tokens += ", ";
    tokens += token;
  }
  // The token list and the two limits come from the plugins constants, but the contrast ratios and
  // opacity floors are plain text here, so a change to the theme check's rules needs a matching
  // edit.
  return fmt::format(
      "Change how this conversation looks, when the user asks for a theme, colours or a "
      "background. Edits merge into the current theme: colours you pass replace those tokens, "
      "`backdrop` replaces the scene (\"\" removes it), `scrim` replaces the overlay. `reset: "
      "true` clears everything first. Colour tokens: {}. Colours are #hex, rgb(), rgba(), hsl() "
      "or hsla() only. Text must stay readable, and a theme that isn't is refused: `bg` and "
      "`text` go together, every ground you set (bg, surface, panel, user, nav-bg, code-bg) "
      "needs 4.5:1 contrast with `text`, `text-2` and `muted` need 3:1 on `bg`, and `accent` "
      "needs `accent-fg` at 3:1. Text colours must be fully opaque; grounds at least 0.8 "
      "opaque. The backdrop is a small self-contained HTML document drawn full-size behind the "
      "thread: inline <svg> and <style> only, animated with CSS @keyframes (no SVG <animate> or "
      "<set>); give body margin:0 and a background, and size the SVG to fill the viewport "
      "(width:100vw;height:100vh with preserveAspectRatio). No scripts, event handlers, links, "
      "images, fonts or outside URLs; at most {} bytes. Slow, subtle motion reads best behind "
      "text. `scrim` ({} max) is how strongly the page colour covers the backdrop behind the "
      "reading column.",
      tokens, plugins::kBackdropLimit, unsigned{plugins::kScrimLimit});
}

std::string not_saved(std::string_view reason) { return fmt::format("Not saved: {}.", reason); }

class SetTheme final : public chat::Tool {
 public:
  explicit SetTheme(chat::SharedThemeCallbacks hooks) : hooks_(std::move(hooks)) {}

  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    // The scrim maximum is a literal in the schema, while the description and the refusal text
    // take it from kScrimLimit, so both places change together.
    return tool_definition(
        "set_theme", description(),
        R"({"type":"object","properties":{)"
        R"("colors":{"type":"object","additionalProperties":{"type":"string"},"description":)"
        R"("Token name to colour, e.g. {\"bg\": \"#0b1530\", \"text\": \"#e8ecf6\"}."},)"
        R"("backdrop":{"type":"string","description":"The scene as inline SVG and CSS HTML, )"
        R"(or \"\" to remove it."},)"
        R"("scrim":{"type":"integer","minimum":0,"maximum":95,"description":"Percent )"
        R"(opacity of the page colour behind the reading column."},)"
        R"("reset":{"type":"boolean","description":"Start from the app's own look before )"
        R"(applying the rest."}}})");
  }

  chat::ToolOutput call(Value input, const chat::ChatContext&, std::stop_token) const override {
    plugins::AssistantTheme theme;
    const Value* reset = input.find("reset");
    // Only the JSON value true resets; "yes" is ignored and the edit merges as usual. With no
    // reader, or none stored, the edit starts from a blank theme too.
    if (!(reset && reset->as_bool() == std::optional(true)) && hooks_ && hooks_->read) {
      if (std::optional<plugins::AssistantTheme> current = hooks_->read()) theme = *current;
    }
    // A null argument counts as absent, here and for backdrop and scrim, so it keeps the current
    // value.
    if (const Value* colors = input.find("colors"); colors && !colors->is_null()) {
      const Value::Object* members = colors->as_object();
      if (!members)
        return chat::ToolOutput::plain(not_saved("colors must be an object of token to colour"));
      for (const auto& [key, value] : *members) {
        const json::String* colour = value.as_string();
        if (!colour) {
          return chat::ToolOutput::plain(
              not_saved(fmt::format("the colour for {} must be a string", key.view())));
        }
        // The token is normalized before it becomes the key, so "--Accent" replaces a stored
        // "accent" instead of adding a second entry beside it.
        theme.colors.insert_or_assign(plugins::normalize_theme_token(key.view()), colour->str());
      }
    }
    if (const Value* backdrop = input.find("backdrop"); backdrop && !backdrop->is_null()) {
      const json::String* scene = backdrop->as_string();
      if (!scene) return chat::ToolOutput::plain(not_saved("backdrop must be a string"));
      theme.backdrop = scene->str();
    }
    if (const Value* scrim = input.find("scrim"); scrim && !scrim->is_null()) {
      // The limit is tested on the 64-bit value before the cast to uint8_t; cast first, 256 would
      // wrap to 0 and pass.
      const std::optional<uint64_t> value =
          scrim->kept_number_text().empty() ? scrim->as_u64() : std::nullopt;
      if (!value || *value > plugins::kScrimLimit) {
        return chat::ToolOutput::plain(not_saved(fmt::format(
            "scrim must be a whole number from 0 to {}", unsigned{plugins::kScrimLimit})));
      }
      theme.scrim = static_cast<uint8_t>(*value);
    }
    // The check sees the merged theme, so an edit is also judged against colours already stored: a
    // white `bg` alone fails when the kept `text` is light.
    if (std::optional<std::string> refusal = plugins::validate_assistant_theme(theme)) {
      return chat::ToolOutput::plain(
          fmt::format("Not saved: {}. Fix it and call set_theme again.", *refusal));
    }

    const bool empty = plugins::theme_is_empty(theme);
    std::string answer = "Theme cleared; the conversation is back to the app's own look.";
    if (!empty) {
      std::vector<std::string> parts;
      if (!theme.colors.empty()) {
        std::string colours;
        for (const auto& [token, colour] : theme.colors) {
          if (!colours.empty()) colours += ", ";
          colours += token + " " + colour;
        }
        parts.push_back("colours: " + colours);
      }
      // The scrim is mentioned only beside a backdrop, since it covers nothing without one.
      if (!theme.backdrop.empty()) {
        parts.push_back(fmt::format("backdrop: {} bytes, scrim {}%", theme.backdrop.size(),
                                    theme.scrim ? unsigned{*theme.scrim} : kDefaultScrim));
      }
      std::string joined;
      for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
      answer = fmt::format(
          "Theme saved and showing now ({}). The user can reset it from the assistant's "
          "settings.",
          joined);
    }
    // Tested after the input checks, so bad input is named first even in a chat that has no
    // writer.
    if (!hooks_ || !hooks_->write) {
      return chat::ToolOutput::plain(not_saved("this conversation has no assistant to theme"));
    }
    // An empty optional tells the writer to clear the stored theme. A returned string is the
    // reason the write failed.
    if (std::optional<std::string> error =
            hooks_->write(empty ? std::nullopt : std::optional<plugins::AssistantTheme>(theme))) {
      return chat::ToolOutput::plain(not_saved(*error));
    }
    return chat::ToolOutput::plain(std::move(answer));
  }

 private:
  chat::SharedThemeCallbacks hooks_;
  // Held as a member because requirements() returns a reference to it.
  chat::ToolRequirement requirement_ = skills({});
};

}  // namespace

chat::ToolHandle make_set_theme(chat::SharedThemeCallbacks hooks) {
  return std::make_shared<SetTheme>(std::move(hooks));
}

}  // namespace norva::recipe_tools
