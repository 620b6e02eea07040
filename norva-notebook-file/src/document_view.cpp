// Document views: a processed document gathered from the artifacts that share its id.

#include <charconv>
#include <limits>

#include "norva-json/src/text.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;

namespace {

// A "pageCount" reference as a decimal unsigned 32-bit number: digits only, one leading "+"
// allowed ("12.0", "-3", " 12" and values of 2^32 or more are not numbers).
std::optional<uint32_t> parse_page_count(std::string_view text) {
  // std::from_chars takes no plus sign, so one is removed by hand: "+12" gives 12, while "++12"
  // still starts with a plus and is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A lone "+" ends up here as well as an empty value.
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12.0" parses as 12 without an error but stops at the dot, and
  // 4294967296 is consumed to its end but reports out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The content as UTF-8 text; InvalidText when it is not.
std::string decode_text(std::vector<uint8_t> content) {
  std::string text(content.begin(), content.end());
  if (auto error = json::utf8_error_text(text)) throw NotebookDbError::invalid_text(*error);
  return text;
}

bool is_blank(std::string_view text) {
  // True for empty text too. Only these six ASCII characters count as blank, so a text holding
  // just a no-break space is kept.
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The descriptors a PDF artifact carries in its references.
struct PdfDescriptors {
  std::optional<std::string> name, document_type, category, content_profile, page_count;
  std::vector<std::string> keywords, additional_types;
};

// Sorts the references into slots by key. The two list keys collect their values in row order,
// duplicates included; the other keys keep the first value seen, and unknown keys are skipped.
PdfDescriptors read_descriptors(const std::vector<ArtifactRefRow>& refs) {
  PdfDescriptors d;
  const auto first = [](std::optional<std::string>& slot, const std::string& value) {
    // Tests whether a value was seen, not whether it is non-empty: a first "name" of "" is kept
    // over a later "Report".
    if (!slot) slot = value;
  };
  for (const ArtifactRefRow& ref : refs) {
    if (ref.ref_key == "keywords")
      d.keywords.push_back(ref.ref_value);
    else if (ref.ref_key == "additionalTypes")
      d.additional_types.push_back(ref.ref_value);
    else if (ref.ref_key == "name")
      first(d.name, ref.ref_value);
    else if (ref.ref_key == "documentType")
      first(d.document_type, ref.ref_value);
    else if (ref.ref_key == "category")
      first(d.category, ref.ref_value);
    else if (ref.ref_key == "contentProfile")
      first(d.content_profile, ref.ref_value);
    else if (ref.ref_key == "pageCount")
      first(d.page_count, ref.ref_value);
  }
  return d;
}

std::string pdf_artifact_id(std::string_view document_id) {
  return std::string(document_id) + ":pdf";
}

}  // namespace

// Reverses pdf_artifact_id: "a1:pdf" gives "a1", and an id without the suffix comes back
// unchanged. One suffix is removed at most, so "a1:pdf:pdf" gives "a1:pdf".
std::string document_id_of_pdf(std::string_view pdf_artifact_id) {
  constexpr std::string_view kSuffix = ":pdf";
  if (pdf_artifact_id.size() > 3 && pdf_artifact_id.ends_with(kSuffix)) {
    pdf_artifact_id.remove_suffix(kSuffix.size());
  }
  return std::string(pdf_artifact_id);
}

// Only the PDF artifact is required; without it the result is empty. The text, the page children
// and the OCR text are filled in when found, but text that is not UTF-8 fails the whole load with
// InvalidText.
std::optional<DocumentView> NotebookDb::load_document_with_pages(std::string_view document_id) {
  return run([&](Connection& c, NotebookDb& scope) -> std::optional<DocumentView> {
    // Holds the reads below to one state of the file, so that the artifact, its references and its
    // content belong together even if another connection writes meanwhile.
    sqlite::ReadTransaction snapshot(c);
    const auto pdf = scope.select_artifact(pdf_artifact_id(document_id));
    if (!pdf) return std::nullopt;

    DocumentView view;
    view.document_id = document_id_of_pdf(pdf->id);
    const PdfDescriptors d = read_descriptors(scope.select_artifact_refs(pdf->id));
    if (auto content = scope.read_artifact_content(pdf->id)) view.pdf_size = content->size();
    // Provisional: the time of the document artifact replaces it below when there is one.
    view.created_at = pdf->created_at;

    if (const auto document = scope.select_artifact(view.document_id)) {
      if (auto content = scope.read_artifact_content(view.document_id)) {
        view.text = decode_text(std::move(*content));
        // Counts bytes, not characters: "é" adds 2.
        view.text_length = view.text->size();
      }
      view.created_at = document->created_at;
      view.page_children = static_cast<uint64_t>(
          c.query_row(
               "SELECT COUNT(*) FROM artifacts WHERE type = 'document-page' AND "
               "parent_id = ?1",
               [](const sqlite::Statement& s) { return s.int64(0); }, view.document_id)
              .value_or(0));
    }
    // Looked up outside the branch above, so OCR text is found even when the document artifact is
    // absent.
    if (auto content = scope.read_artifact_content(view.document_id + ":ocr-text")) {
      std::string ocr = decode_text(std::move(*content));
      if (!is_blank(ocr)) view.ocr_text = std::move(ocr);
    }

    view.keywords = d.keywords;
    view.additional_types = d.additional_types;
    view.name = d.name.value_or("");
    view.document_type = d.document_type.value_or("");
    view.category = d.category.value_or("");
    // The default stands in for a missing reference only; a stored empty value stays empty.
    view.content_profile = d.content_profile.value_or("mixed");
    // A missing and an unreadable page count both become 0 here, whereas load_document_pdf leaves
    // them unset.
    view.page_count = d.page_count ? parse_page_count(*d.page_count).value_or(0) : 0;
    snapshot.commit();
    return view;
  });
}

std::optional<PdfView> NotebookDb::load_document_pdf(std::string_view document_id) {
  return run([&](Connection& c, NotebookDb& scope) -> std::optional<PdfView> {
    sqlite::ReadTransaction snapshot(c);
    const std::string id = pdf_artifact_id(document_id);
    const auto pdf = scope.select_artifact(id);
    if (!pdf) return std::nullopt;
    auto content = scope.read_artifact_content(id);
    // Unlike load_document_with_pages, which still returns a view when the PDF has no content,
    // this one has nothing to give without the bytes.
    if (!content) return std::nullopt;
    const PdfDescriptors d = read_descriptors(scope.select_artifact_refs(id));
    snapshot.commit();
    PdfView view;
    // The size is taken before the next line moves the bytes out of `content`.
    view.size = content->size();
    view.bytes = std::move(*content);
    view.name = d.name.value_or("");
    view.mime_type = pdf->mime_type;
    view.page_count = d.page_count ? parse_page_count(*d.page_count) : std::nullopt;
    return view;
  });
}

}  // namespace norva::notebook_file
