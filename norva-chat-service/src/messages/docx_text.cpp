/*
 * Extracts plain text from the bytes of a .docx archive. docx_text opens the archive in memory,
 * finds the document part, refuses it early on its declared sizes, then inflates it in 64 KiB
 * chunks into a RunScanner while counting the real bytes. The scanner is a byte-by-byte state
 * machine whose state outlives a chunk, so markup may be split anywhere between two feeds.
 * Limiting blank lines, repairing UTF-8 and trimming follow once, on the whole collected text.
 */
#include "norva-chat-service/src/messages/docx_text.hpp"

#include <zip.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/text.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";
// Parts up to this inflated size skip the ratio check, so a small but very repetitive document is
// not refused.
constexpr uint64_t kRatioCheckFloor = 1024 * 1024;
// A start or end tag longer than this is no Word markup.
constexpr size_t kMaxTagBytes = 1024 * 1024;
constexpr size_t kMaxEntityBytes = 16;

// Drops the namespace prefix, so "w:t" and "t" are treated alike.
std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The element name at the start of a tag's inside.
std::string_view tag_name(std::string_view inside) {
  // Stopping at a slash as well gives "br" for a self-closed tag whose inside is "br/".
  size_t end = 0;
  while (end < inside.size() && !is_xml_space(inside[end]) && inside[end] != '/') ++end;
  return inside.substr(0, end);
}

std::optional<uint32_t> character_reference(std::string_view body) {
  // body is what stands between "&#" and ";".
  const bool hex = !body.empty() && body[0] == 'x';
  if (hex) body.remove_prefix(1);
  // At most eight digits keep the sum below within 32 bits: the largest are FFFFFFFF in hex and
  // 99999999 in decimal. An "x" with no digits after it is refused here too.
  if (body.empty() || body.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : body) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  // Zero, surrogates and values above 10FFFF name no XML character. For the body "x41" the loop
  // gives 4 * 16 + 1 = 65, the letter A.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

// Scans the XML as it arrives; keeps only the text of runs and the breaks it marks.
class RunScanner {
 public:
  // False once the XML stopped being well-formed: nothing more is taken.
  bool feed(std::string_view chunk) {
    for (char c : chunk) {
      if (stopped_ || !step(c)) {
        stopped_ = true;
        return false;
      }
    }
    return true;
  }

  std::string& text() { return text_; }

 private:
  enum class State : uint8_t { Content, Entity, Tag, Special };
  // The kinds of markup that are not element tags.
  enum class Special : uint8_t { Undecided, Comment, CData, Instruction, Declaration };

  bool step(char c) {
    switch (state_) {
      case State::Content:
        if (c == '<') {
          state_ = State::Tag;
          tag_.clear();
          quote_ = 0;
          return true;
        }
        if (c == '&') {
          state_ = State::Entity;
          entity_.clear();
          return true;
        }
        // Text outside a "t" element, such as the indentation between tags, is dropped.
        if (in_run_) text_.push_back(c);
        return true;
      case State::Entity:
        if (c == ';') {
          state_ = State::Content;
          return entity_done();
        }
        // A reference has to close with ";" within 16 bytes. A bare "&" in the text therefore ends
        // the scan instead of swallowing what follows it.
        if (c == '<' || c == '&' || is_xml_space(c) || entity_.size() >= kMaxEntityBytes) {
          return false;
        }
        entity_.push_back(c);
        return true;
      case State::Tag: return tag_step(c);
      case State::Special: return special_step(c);
    }
    return false;
  }

  bool entity_done() {
    if (entity_.empty()) return false;
    if (entity_[0] == '#') {
      const std::optional<uint32_t> cp = character_reference(std::string_view(entity_).substr(1));
      if (!cp) return false;
      if (in_run_) json::append_utf8(text_, *cp);
      return true;
    }
    // Outside a run the name is not looked at. Inside one, a name other than the five below adds
    // nothing and the scan goes on.
    if (!in_run_) return true;
    if (entity_ == "quot") text_.push_back('"');
    if (entity_ == "apos") text_.push_back('\'');
    if (entity_ == "amp") text_.push_back('&');
    if (entity_ == "lt") text_.push_back('<');
    if (entity_ == "gt") text_.push_back('>');
    return true;
  }

  bool tag_step(char c) {
    // Counts just as the first byte after "<"; later in a tag these two are ordinary bytes.
    if (tag_.empty() && (c == '!' || c == '?')) {
      state_ = State::Special;
      special_ = c == '?' ? Special::Instruction : Special::Undecided;
      tag_.push_back(c);
      tail_[0] = tail_[1] = 0;
      return true;
    }
    // Inside a quoted attribute value ">" and "<" are plain bytes, so a value such as "a>b" does
    // not end the tag early. The other kind of quote does not close the value either.
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
    } else if (c == '>') {
      state_ = State::Content;
      return tag_done();
    } else if (c == '<') {
      return false;
    }
    if (tag_.size() >= kMaxTagBytes) return false;
    tag_.push_back(c);
    return true;
  }

  bool special_step(char c) {
    if (special_ == Special::Undecided) {
      tag_.push_back(c);
      const std::string_view seen(tag_);
      if (seen == "!--") {
        special_ = Special::Comment;
      } else if (seen == "![CDATA[") {
        special_ = Special::CData;
      } else if (std::string_view("!--").substr(0, seen.size()) != seen &&
                 std::string_view("![CDATA[").substr(0, seen.size()) != seen) {
        special_ = Special::Declaration;
        if (c == '>') state_ = State::Content;
      }
      return true;
    }
    // tail_ holds the two bytes before c, counted from after the opener, because it is cleared on
    // entry and not filled while undecided. The dashes that open a comment thus cannot also close
    // it: "!-->" leaves it open.
    const bool closes =
        c == '>' &&
        ((special_ == Special::Comment && tail_[0] == '-' && tail_[1] == '-') ||
         (special_ == Special::CData && tail_[0] == ']' && tail_[1] == ']') ||
         (special_ == Special::Instruction && tail_[1] == '?') || special_ == Special::Declaration);
    tail_[0] = tail_[1];
    tail_[1] = c;
    if (closes) state_ = State::Content;
    return true;
  }

  bool tag_done() {
    std::string_view inside(tag_);
    if (!inside.empty() && inside[0] == '/') {
      inside.remove_prefix(1);
      while (!inside.empty() && is_xml_space(inside.back())) inside.remove_suffix(1);
      // End tags must match the innermost open element by full name, prefix included. A mismatch,
      // or an end tag with nothing open, returns false and stops the scanner for good.
      if (open_.empty() || open_.back() != inside) return false;
      open_.pop_back();
      const std::string_view local = local_name(inside);
      if (local == "t") in_run_ = false;
      // Added at the end tag so that the break follows the element's text. A table row adds its
      // line feed after the one from its last paragraph.
      if (local == "p" || local == "tr") text_.push_back('\n');
      return true;
    }
    const bool empty = !inside.empty() && inside.back() == '/';
    const std::string_view name = tag_name(inside);
    if (name.empty()) return false;
    const std::string_view local = local_name(name);
    // No end tag follows a self-closed element, so it is not pushed on open_. A self-closed "t"
    // must not set in_run_ either, as nothing would clear it before the next closing "t".
    if (empty) {
      if (local == "br" || local == "cr") text_.push_back('\n');
      if (local == "tab") text_.push_back('\t');
      return true;
    }
    open_.emplace_back(name);
    if (local == "t") in_run_ = true;
    return true;
  }

  State state_ = State::Content;
  Special special_ = Special::Undecided;
  bool stopped_ = false;
  bool in_run_ = false;
  char quote_ = 0;
  char tail_[2] = {0, 0};
  std::string tag_;
  std::string entity_;
  std::vector<std::string> open_;
  std::string text_;
};

// Closes the archive without writing anything back.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string read_failure(std::string_view cause) {
  return fmt::format("failed to read {}: {}", kDocumentPart, cause);
}

// More than two line feeds in a row become two.
std::string limit_blank_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;
  for (char c : text) {
    // Counts the line feeds in a row, and any other byte resets the count: four of them between
    // "a" and "b" come out as two.
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string docx_text(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller; libzip reads it in place, so the bytes
  // must stay valid until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw DocxTextError("not a valid .docx (zip) file");
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    // The archive takes over the source only when opening succeeds; after a failure it still has
    // to be freed here.
    zip_source_free(source);
    throw DocxTextError("not a valid .docx (zip) file");
  }
  const zip_int64_t index = zip_name_locate(archive.get(), kDocumentPart.data(), 0);
  if (index < 0) throw DocxTextError("missing word/document.xml — not a Word document");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    throw DocxTextError(read_failure(zip_strerror(archive.get())));
  }
  // A field of stat means something only when its bit in valid is set; without a declared size,
  // the count in the read loop is the limit that applies.
  if ((stat.valid & ZIP_STAT_SIZE) != 0) {
    if (stat.size > kDocxXmlMaxBytes) {
      throw DocxTextError(read_failure(
          fmt::format("it inflates to {} bytes, more than {}", stat.size, kDocxXmlMaxBytes)));
    }
    // The division drops the remainder: 10485760 bytes from 50000 stored give 209 and are refused,
    // from 52428 they give 200 and pass. Testing comp_size for 0 first avoids dividing by zero.
    if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0 && stat.size > kRatioCheckFloor &&
        (stat.comp_size == 0 || stat.size / stat.comp_size > kDocxXmlMaxRatio)) {
      throw DocxTextError(read_failure(
          fmt::format("{} stored bytes inflate to {} bytes, more than a document compresses",
                      stat.comp_size, stat.size)));
    }
  }
  // Declared after archive so that it is destroyed first: the entry must be closed before its
  // archive.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) throw DocxTextError(read_failure(zip_strerror(archive.get())));

  RunScanner scanner;
  std::vector<char> chunk(64 * 1024);
  uint64_t inflated = 0;
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
    if (got < 0) throw DocxTextError(read_failure(zip_file_strerror(file.get())));
    if (got == 0) break;
    inflated += static_cast<uint64_t>(got);
    // The stored size can lie; the bytes actually inflated are what count.
    if (inflated > kDocxXmlMaxBytes) {
      throw DocxTextError(
          read_failure(fmt::format("it inflates to more than {} bytes", kDocxXmlMaxBytes)));
    }
    // Malformed XML is not an error here: reading stops and the text gathered so far is returned.
    if (!scanner.feed(std::string_view(chunk.data(), static_cast<size_t>(got)))) break;
  }
  // UTF-8 is repaired on the joined text, not per chunk, since a chunk may end in the middle of a
  // multi-byte character.
  const std::string text = json::utf8_lossy(limit_blank_lines(scanner.text()));
  return std::string(json::trim_unicode(text));
}

}  // namespace norva::chat_service
