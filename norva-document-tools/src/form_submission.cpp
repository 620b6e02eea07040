/*
 * Finds what the user last typed and extracts the JSON that a submitted form puts at its end, so
 * that tools can compare their arguments with the user's own message.
 */
#include "norva-document-tools/src/form_submission.hpp"

#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::document_tools {

std::optional<std::string> latest_user_text(const chat::ChatContext& context,
                                            std::stop_token stop) {
  // Listing, searching and reading share one handler, so callers see a host failure as "no
  // message" and must treat none as unconfirmed.
  try {
    const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
    const std::optional<std::string> latest =
        chat::latest_user_message(context, artifacts, {}, stop);
    if (!latest) return std::nullopt;
    return context.read_artifact_text(*latest, stop);
  } catch (const chat::HostError&) {
    return std::nullopt;
  }
}

std::optional<json::Value> form_submission_line(std::string_view text) {
  if (!chat::is_form_submission_text(text)) return std::nullopt;
  std::string_view rest = json::trim_unicode(text);
  // Trimming comes first, so a trailing newline does not make the last line empty:
  // "Import\n{...}\n" yields "{...}". A text of one line is taken whole.
  const size_t newline = rest.rfind('\n');
  std::string_view last = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
  if (last.ends_with('\r')) last.remove_suffix(1);
  try {
    return json::parse(last);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace norva::document_tools
