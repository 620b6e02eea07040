// The checks an upload passes before it is staged: the name it will get, which MIME type it
// has, and (PDFs only) whether our PDF engine opens it.
//
// check_readable_pdf blocks its thread while the engine counts pages (a worker thread of
// quarn_jobs); it keeps no state, so any number of threads may call it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-quarn/src/context.hpp"

namespace norva::processing {

struct ClassifiedUpload {
  std::string file_name;  // sanitised
  std::string mime_type;
  std::vector<uint8_t> bytes;  // as given
  bool is_pdf = false;         // starts like a PDF and the engine found one page or more
  uint32_t page_count = 0;     // the engine's count for a PDF, else 0
};

// Names, types and, for content carrying "%PDF-" within its first 1024 bytes, counts the pages.
// A PDF the engine cannot read, or that has no pages, fails with std::runtime_error
// "{name} is not a readable PDF; repair or re-export it and upload again" (the engine's own
// text is not passed on). Content without the signature is typed by the declared type (unless
// empty or "application/octet-stream" once normalised), else by the name's extension, without
// looking at it.
ClassifiedUpload check_readable_pdf(std::string_view file_name,
                                    std::optional<std::string_view> declared_mime,
                                    std::vector<uint8_t> bytes, const quarn::Context& ctx);

// The part after the last "/" or "\", trimmed of Unicode white space; "document" when that
// leaves "", "." or "..".
std::string sanitize_upload_name(std::string_view name);
// The part before the first ";", trimmed, ASCII letters lower-cased.
std::string normalize_mime_type(std::string_view mime);
// Chosen by the extension, lower-cased, after the final "." (`md`, `txt`, `pdf`, `csv`, `png`,
// `jpg`, `jpeg`, `tif`, `tiff`, `json`, `xlsx`); "application/octet-stream" for any other extension
// or none.
std::string_view mime_type_for_extension(std::string_view name);

}  // namespace norva::processing
