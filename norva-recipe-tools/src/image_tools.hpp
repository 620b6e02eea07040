// The image tools: `set_image_defaults` saves the chat's image defaults (shape, detail, quality,
// number of variations) as an "image-settings" artifact of the chat, and `generate_image` makes
// one to ten pictures from a prompt, or edits the newest attached image or the newest image it
// made, through the kit's image generation, saving each as an "image" artifact of the chat.
// Both offer a quick-tool form.
//
// The saved defaults win over what the model asks for (it is told so in its answer); a direct run
// from the quick-tool form wins over the saved defaults.
//
// Threads: any; a call blocks on the host. Failures: only generate_image's read of the saved
// defaults; every other outcome of both tools is a text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

inline constexpr std::array<std::string_view, 16> kImageAspectRatioChoices = {
    "auto", "1:1", "16:9",   "9:16",   "4:3",  "3:4",  "3:2",  "2:3",
    "2:1",  "1:2", "19.5:9", "9:19.5", "20:9", "9:20", "21:9", "5:2"};
inline constexpr std::array<std::string_view, 2> kImageResolutionChoices = {"1k", "2k"};
inline constexpr std::array<std::string_view, 3> kImageQualityChoices = {"low", "medium", "auto"};

inline constexpr std::string_view kImageModel = "grok-imagine-image-2.0";
inline constexpr uint64_t kEditSourceBytes = 20'000'000;

// The member `count` as a count: an unsigned 64-bit integer; a float at least 0, below 2^64 and
// whole; a string of ASCII digits (one leading "+" allowed) after trimming that fits 64 bits.
// None for anything else.
std::optional<uint64_t> image_count_arg(const json::Value& input);

// 0 becomes 1, above 10 becomes 10.
uint8_t clamp_image_count(uint64_t count) noexcept;

// The override note of `key` ("aspect_ratio", "resolution", "quality" or "count") when the saved
// value took the place of the one asked for, else none.
std::optional<std::string> image_override_note(std::string_view key, const json::Value& arguments,
                                               const json::Value& saved);

chat::ToolHandle make_set_image_defaults(chat::ToolVariant variant);
chat::ToolHandle make_generate_image(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
