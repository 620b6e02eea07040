// Profiling: one pass over a PDF that surveys its document information and every page — its
// text and text statistics, its images and a content type ("vector" for born-digital text,
// "scanned" for a scan, "hybrid" for both).
//
// profile() runs on the caller's thread. PDFium gives the page texts when it can be bound and
// sees as many pages as the page map; otherwise the page content is scanned for its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-quarn/src/context.hpp"
#include "norva-quarn/src/document.hpp"
#include "norva-quarn/src/records.hpp"

namespace norva::quarn {

PdfSurvey profile(ByteView pdf, const Context& ctx);

// The survey of the page with 1-based `page_number`. `pdfium_texts`, when given, holds PDFium's
// text of every page (index = number − 1); `content_budget`, when given, bounds the content the
// text scan reads (see scan_page_text). Parse "page {} not found" for a missing page.
PageSurvey classify_page(const Document& doc, uint32_t page_number,
                         const std::vector<std::string>* pdfium_texts,
                         uint64_t* content_budget = nullptr);

// The page text as the content scan finds it: the strings of the text-showing operators, with
// line breaks for text moves and spaces for large gaps. Never fails; problems shorten the text.
// At most `budget` decoded content bytes are read (a page's own cap at most); the bytes read
// are taken off it. A page whose content does not fit gives no text.
std::string scan_page_text(const Document& doc, uint32_t page_number, uint64_t* budget = nullptr);

struct TextStats {
  uint32_t chars = 0;       // characters that are not Unicode whitespace
  uint32_t words = 0;       // maximal runs of such characters
  uint32_t paragraphs = 0;  // pieces between blank lines that hold more than whitespace
};
TextStats text_stats(std::string_view utf8);

}  // namespace norva::quarn
