// The pieces of the summary that describes a user's saved image defaults: one "{word} {value}"
// piece for each setting the saved object holds, in the order of kImageDefaultSettings. The
// summary's caller joins the pieces with ", ".
//
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::document_tools {

// A setting of the saved defaults: its key in the saved object and the word that names it.
struct ImageDefaultSetting {
  std::string_view key;
  std::string_view word;
};

inline constexpr std::array<ImageDefaultSetting, 4> kImageDefaultSettings = {{
    {"aspect_ratio", "shape"},
    {"resolution", "detail"},
    {"quality", "quality"},
    {"count", "variations"},
}};

// "{word} {value}" for the setting's member of `defaults` (exact key): a string as its text,
// any other value as compact JSON; nothing when the member is absent.
std::optional<std::string> image_default_part(const json::Value& defaults,
                                              const ImageDefaultSetting& setting);

}  // namespace norva::document_tools
