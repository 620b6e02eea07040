/*
 * Cuts the staged files of a notebook into one stored document per segment and answers a plan
 * entry for each. split_and_store_segments groups the segments by file and has cut_file build the
 * pieces in memory, then describes the pieces and the structured data files as artifacts and puts
 * them in place of the previous split's documents. The artifacts view bytes, texts and refs owned
 * by local vectors, which must not move until the write is over. Page indexes are zero-based and
 * both ends of a range are inclusive.
 */
#include "norva-notebooks/src/processing/split_segments.hpp"

#include <fmt/format.h>

#include <map>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/src/segment_records.hpp"

namespace norva::notebooks {

const json::RecordDesc& record_desc(const DocumentPlanEntry*) {
  using E = DocumentPlanEntry;
  using json::field;
  static const NoDestructor<json::RecordDesc> d(
      json::record<E>("DocumentPlanEntry", {
                                               field<&E::document_id>("documentId"),
                                               field<&E::segment_id>("segmentId"),
                                               field<&E::file_name>("fileName"),
                                               field<&E::page_count>("pageCount"),
                                               field<&E::pdf_size_bytes>("pdfSizeBytes"),
                                               field<&E::content_profile>("contentProfile"),
                                               field<&E::needs_markdown>("needsMarkdown"),
                                           }));
  return *d;
}

// The integer division drops the remainder, so the answer changes at nine full units: 18,874,367
// bytes divide to 8 and give false, 18,874,368 divide to 9 and give true. cut_file passes the size
// of the cut piece, so pieces of one file can differ.
bool needs_markdown(uint64_t size_bytes) noexcept { return size_bytes / 2'097'152 > 8; }

// Pages are joined in the order of the vector, without sorting. The result is unset, not an empty
// string, when no page in the range has text or a supplement that is more than blanks. For the
// range 1 to 2 with page 2 blank, it is page 1's text alone, with no separator.
std::optional<std::string> page_range_text(const std::vector<processing::PageProfile>& pages,
                                           uint32_t start, uint32_t end) {
  std::optional<std::string> joined;
  for (const processing::PageProfile& page : pages) {
    if (page.page_index < start || page.page_index > end) continue;
    const std::string_view supplement =
        page.ocr_supplement ? std::string_view(*page.ocr_supplement) : std::string_view();
    const bool has_text = !json::is_blank(page.text);
    const bool has_supplement = !json::is_blank(supplement);
    std::string part;
    // The marker line keeps the two readings of a page apart and shows the page number counted
    // from one: page_index 4 is written as page 5.
    if (has_text && has_supplement) {
      part = fmt::format("{}\n\n--- OCR supplement (page {}) ---\n{}", page.text,
                         page.page_index + 1, supplement);
    } else if (has_text) {
      part = page.text;
    } else if (has_supplement) {
      part = std::string(supplement);
    } else {
      continue;
    }
    if (joined) {
      joined->append("\n\n").append(part);
    } else {
      joined = std::move(part);
    }
  }
  return joined;
}

namespace {

using processing::ProcessingError;

// One document cut out of its file, ready to be stored.
struct Piece {
  DocumentPlanEntry entry;
  std::string file_id;
  std::string mime_type;
  // Owned here because the artifact written later only views it.
  std::vector<uint8_t> bytes;
  std::vector<notebook_file::NewArtifactRef> refs;
  // Unset when the file has no profile or the page range holds no text; no ocr-text artifact is
  // made then.
  std::optional<std::string> text;
};

// A structured data file's content, stored as its data-input artifact.
struct DataInput {
  StagedFileIdentity file;
  std::vector<uint8_t> content;
};

// The start and end pages are stored zero-based, unlike the page label in the name. A list becomes
// one ref per value under a repeated key, so two keywords give two "keywords" refs. An optional
// value that is unset or empty leaves no ref at all.
std::vector<notebook_file::NewArtifactRef> document_refs(const processing::StagedSegment& segment,
                                                         const std::string& name,
                                                         const std::string& document_id,
                                                         uint32_t page_count) {
  std::vector<notebook_file::NewArtifactRef> refs = {
      {"name", name, "string"},
      {"document_id", document_id, "string"},
      {"pageCount", std::to_string(page_count), "int"},
      {"startPage", std::to_string(segment.start_page), "int"},
      {"endPage", std::to_string(segment.end_page), "int"},
  };
  auto optional_ref = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty()) refs.push_back({std::string(key), *value, "string"});
  };
  auto list_refs = [&](std::string_view key, const std::vector<std::string>& values) {
    for (const std::string& value : values) refs.push_back({std::string(key), value, "string"});
  };
  optional_ref("documentType", segment.document_type);
  list_refs("additionalTypes", segment.additional_types);
  optional_ref("category", segment.category);
  optional_ref("contentProfile", segment.content_profile);
  list_refs("keywords", segment.keywords);
  list_refs("parties", segment.parties);
  return refs;
}

// Cuts the pieces of one staged file.
void cut_file(ProcessingHandle& handle, const StagedFile& file, const std::vector<uint8_t>& content,
              std::vector<processing::StagedSegment> segments, std::vector<Piece>& pieces,
              platform::Env& env) {
  const std::optional<processing::FileProfile> profile = read_file_profile(handle, file.id);
  const bool pdf = file.mime_type == "application/pdf";
  std::optional<uint32_t> counted;
  // The count comes from the very bytes that will be cut, and takes precedence over the stored
  // one.
  if (pdf) {
    try {
      counted = processing::run_page_count(content, {.env = env});
    } catch (const ProcessingError&) {
      // An uncountable PDF is split by its segments' pages as they are.
    }
  }
  const std::optional<uint32_t> page_count = counted ? counted : file.page_count;
  // Only a fresh count may trim the segments. With 10 pages counted, the last index is 9: a
  // segment 10 to 12 is dropped and 8 to 12 becomes 8 to 9. A count of zero is passed over, since
  // subtracting one from it would wrap around.
  if (counted && *counted > 0) {
    const uint32_t last = *counted - 1;
    std::erase_if(segments, [&](const auto& s) { return s.start_page > last; });
    for (auto& segment : segments) segment.end_page = std::min(segment.end_page, last);
  }
  const uint32_t last_index = page_count && *page_count > 0 ? *page_count - 1 : 0;
  for (const processing::StagedSegment& segment : segments) {
    // The comparison keeps the unsigned subtraction from wrapping when the end lies before the
    // start. This is the page count less one: pages 3 to 5 give 2, stored as 3 pages.
    const uint32_t span =
        segment.end_page >= segment.start_page ? segment.end_page - segment.start_page : 0;
    std::string label;
    if (segment.description) {
      label = *segment.description;
    } else if (segment.document_type) {
      label = *segment.document_type;
    } else {
      label = fmt::format("Pages {}-{}", segment.start_page + 1, segment.end_page + 1);
    }
    // The size is taken after the trimming above, so a file left with one segment keeps its plain
    // name.
    std::string name =
        segments.size() > 1 ? fmt::format("{} \u2014 {}", file.file_name, label) : file.file_name;
    Piece piece;
    // A file that is not a PDF cannot be cut by pages, so each of its segments gets the full
    // content. A PDF segment that spans all pages, such as 0 to 9 of 10, also takes the content
    // unchanged and saves a split job.
    if (!pdf || (segment.start_page == 0 && segment.end_page == last_index)) {
      piece.bytes = content;
    } else {
      piece.bytes =
          processing::run_page_split(content, segment.start_page, segment.end_page, {.env = env});
    }
    // A new id on every run means the document ids of an earlier split do not carry over to this
    // one.
    piece.entry.document_id = env.new_uuid();
    piece.entry.segment_id = segment.id;
    piece.entry.page_count = span + 1;
    piece.entry.pdf_size_bytes = piece.bytes.size();
    piece.entry.content_profile = segment.content_profile.value_or("mixed");
    piece.entry.needs_markdown = needs_markdown(piece.bytes.size());
    // The refs copy the name, so they are built before it is moved into the entry.
    piece.refs = document_refs(segment, name, piece.entry.document_id, span + 1);
    piece.entry.file_name = std::move(name);
    piece.file_id = file.id;
    piece.mime_type = file.mime_type;
    if (profile)
      piece.text = page_range_text(profile->page_profiles, segment.start_page, segment.end_page);
    pieces.push_back(std::move(piece));
  }
}

}  // namespace

// Entries follow the order of the staged files, then of the segments within each file. Structured
// data files are stored but get no entry, and a file without content or without segments adds
// nothing. A failed page split leaves by exception before the write, so the stored documents are
// still those of the previous split.
std::vector<DocumentPlanEntry> split_and_store_segments(ProcessingHandle& handle,
                                                        platform::Env& env) {
  const std::vector<StagedFile> files = list_staged_files(handle);
  std::map<std::string, std::vector<processing::StagedSegment>, std::less<>> by_file;
  for (processing::StagedSegment& segment : list_staged_segments(handle)) {
    std::string file_id = segment.file_id;
    by_file[std::move(file_id)].push_back(std::move(segment));
  }

  // Everything is cut before anything is deleted or written.
  std::vector<Piece> pieces;
  std::vector<DataInput> data_inputs;
  for (const StagedFile& file : files) {
    std::optional<std::vector<uint8_t>> content = load_preferring_optimized(handle, file.id);
    if (!content) continue;
    // Tested before the segments are looked up, so a structured data file is stored whole even if
    // segments exist for it.
    if (processing::is_structured_data(file.file_name, file.mime_type)) {
      data_inputs.push_back({{file.id, file.file_name, file.mime_type}, std::move(*content)});
      continue;
    }
    const auto found = by_file.find(file.id);
    if (found == by_file.end()) continue;
    cut_file(handle, file, *content, found->second, pieces, env);
  }

  std::vector<std::string> data_ids;
  std::vector<std::vector<notebook_file::NewArtifactRef>> data_refs;
  std::vector<notebook_file::NewArtifact> artifacts;
  std::vector<std::string> texts;
  // Reserved for the largest possible number, because the artifacts view elements of these vectors
  // and a reallocation would leave those views dangling. One text per piece is the most that can
  // be added.
  texts.reserve(pieces.size());
  data_refs.reserve(data_inputs.size());
  for (const DataInput& data : data_inputs) {
    data_refs.push_back({{"name", data.file.file_name, "string"}});
    // The id depends on the file alone, so a repeated run produces the same id for the same file.
    notebook_file::ArtifactRow row =
        derived_artifact_row(handle, fmt::format("{}:data-input", data.file.id), data.file.id,
                             "source", "data-input", data.file.mime_type, env);
    artifacts.push_back({std::move(row), std::span<const uint8_t>(data.content), data_refs.back()});
  }
  for (const Piece& piece : pieces) {
    artifacts.push_back(
        {derived_artifact_row(handle, fmt::format("{}:pdf", piece.entry.document_id), piece.file_id,
                              "derived", "staged-pdf", piece.mime_type, env),
         std::span<const uint8_t>(piece.bytes), piece.refs});
    if (piece.text && !json::is_blank(*piece.text)) {
      texts.push_back(*piece.text);
      const std::string& text = texts.back();
      artifacts.push_back(
          {derived_artifact_row(handle, fmt::format("{}:ocr-text", piece.entry.document_id),
                                piece.file_id, "derived", "ocr-text", "text/plain", env),
           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
           {}});
    }
  }

  // Old documents are removed and new ones inserted inside one write call. The data-input type is
  // not among those deleted, so with Keep a data input stored by an earlier run stays as it is.
  processing_db_step([&] {
    handle.notebook.write([&](notebook_file::NotebookDb& scope) {
      for (std::string_view type : {"ocr-document", "ocr-text", "staged-pdf"}) {
        notebook_file::ArtifactFilter filter;
        filter.notebook_id = handle.notebook_id;
        filter.artifact_type = std::string(type);
        for (const notebook_file::ArtifactRow& row : scope.query_artifacts(filter)) {
          scope.delete_artifact_subtree(row.id);
        }
      }
      scope.insert_new_artifacts(artifacts, notebook_file::ExistingArtifact::Keep);
    });
  });

  // The entries can be moved out now that the write is done; the pieces are not used again.
  std::vector<DocumentPlanEntry> entries;
  entries.reserve(pieces.size());
  for (Piece& piece : pieces) entries.push_back(std::move(piece.entry));
  return entries;
}

}  // namespace norva::notebooks
