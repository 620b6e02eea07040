/*
 * Renders one saved image setting as a short phrase for a summary, or nothing when it is not
 * saved.
 */
#include "norva-document-tools/src/image_defaults.hpp"

#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::document_tools {

std::optional<std::string> image_default_part(const json::Value& defaults,
                                              const ImageDefaultSetting& setting) {
  const json::Value* value = defaults.find(setting.key);
  if (!value) return std::nullopt;
  std::string out(setting.word);
  out += ' ';
  // Strings skip the JSON writer so that they appear without quotes: "16:9" under "aspect_ratio"
  // reads `shape 16:9`, and a count of 4 reads `variations 4`.
  if (const json::String* text = value->as_string()) {
    out += text->view();
  } else {
    out += json::to_string(*value);
  }
  return out;
}

}  // namespace norva::document_tools
