// The text of a Word (.docx) upload: the runs of "word/document.xml", with line breaks for
// paragraphs, table rows and breaks and tabs for tab characters.
//
// The archive is read with libzip and the XML is scanned as it inflates, a chunk at a time; the
// inflated part is bounded (kDocxXmlMaxBytes, and a compression ratio no real document has), so
// a small upload cannot expand without limit. Pure apart from memory; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norva::chat_service {

// The most "word/document.xml" may inflate to.
inline constexpr uint64_t kDocxXmlMaxBytes = 64ull * 1024 * 1024;
// Above this many inflated bytes per stored byte (and past 1 MiB) the part is refused unread.
inline constexpr uint64_t kDocxXmlMaxRatio = 200;

// Why no text could be had; what() is the reason ("not a valid .docx (zip) file", "missing
// word/document.xml — not a Word document", "failed to read word/document.xml: {cause}").
class DocxTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The document's text: runs of every "t" element (escapes and character references decoded),
// "\n" at the end of each "p" and "tr" and for each empty "br" and "cr", "\t" for each empty
// "tab"; runs of more than two line feeds cut to two, then trimmed. XML that stops being
// well-formed ends the scan with the text collected so far. Throws DocxTextError.
std::string docx_text(std::span<const uint8_t> bytes);

}  // namespace norva::chat_service
