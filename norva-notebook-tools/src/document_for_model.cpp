/*
 * Settles whether a document can go to the model as a block, and builds the text that replaces it
 * when it cannot. The checks of media type and of provider are separate questions, and a caller
 * that wants to attach a block needs both. For a loose file, the host extracts the text, which is
 * then cut and wrapped in a sentence naming its origin.
 */
#include "norva-notebook-tools/src/document_for_model.hpp"

#include <fmt/format.h>

#include <array>

#include "norva-inference/src/provider_id.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/document_host.hpp"

namespace norva::notebook_tools {

namespace {

// Matching is by exact bytes, so upper case or an added parameter fails. document_kind calls
// everything but a PDF an image, so a new kind of type here needs a change there too.
constexpr std::array<std::string_view, 5> kInlineDocumentTypes = {
    "application/pdf", "image/png", "image/gif", "image/jpeg", "image/webp"};

// " (page 1)", " (pages 1–{n})", or nothing when the count is unknown.
std::string page_span(std::optional<uint32_t> page_count) {
  if (!page_count || *page_count == 0) return {};
  if (*page_count == 1) return " (page 1)";
  return fmt::format(" (pages 1\u2013{})", *page_count);
}

}  // namespace

bool is_inline_document_type(std::string_view media_type) noexcept {
  for (std::string_view type : kInlineDocumentTypes) {
    if (type == media_type) return true;
  }
  return false;
}

bool model_takes_documents(const chat::ChatContext& context) noexcept {
  // The empty case is tested first, which keeps the dereference from touching an absent provider.
  return !context.provider || inference::tool_results_carry_documents(*context.provider);
}

std::string_view document_kind(std::string_view media_type) noexcept {
  return media_type == "application/pdf" ? "PDF" : "image";
}

std::string cut_document_text(std::string text) {
  // The limit counts characters, not bytes, so the cut never falls inside a UTF-8 sequence.
  // Exactly 60,000 pass unchanged; the note comes on top of the limit.
  const size_t chars = json::char_count(text);
  if (chars <= kDocumentTextLimit) return text;
  return fmt::format("{}\n\n[truncated \u2014 document is {} characters; first {} shown]",
                     json::first_chars(text, kDocumentTextLimit), chars, kDocumentTextLimit);
}

std::string text_in_place_of(std::string_view media_type, std::string_view name,
                             std::optional<uint32_t> page_count, std::string_view text) {
  const std::string_view kind = document_kind(media_type);
  return fmt::format(
      "Text taken from the {} \"{}\"{}. This model reads tool results as text, so the {} itself "
      "is not attached.\n\n{}",
      kind, name, page_span(page_count), kind, text);
}

std::optional<std::string> file_text_in_place_of(const chat::ChatContext& context,
                                                 std::span<const uint8_t> bytes,
                                                 std::string_view media_type, std::string_view name,
                                                 std::stop_token stop) {
  std::optional<notebooks::FileText> read =
      context.service<notebooks::DocumentHost>().host_file_text(bytes, media_type, std::move(stop));
  if (!read) return std::nullopt;
  // Cutting before wrapping leaves the introduction outside the limit.
  return text_in_place_of(media_type, name, read->page_count,
                          cut_document_text(std::move(read->text)));
}

}  // namespace norva::notebook_tools
