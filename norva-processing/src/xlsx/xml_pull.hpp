// A small pull reader of XML, for the parts of a workbook: it streams a part through a bounded
// buffer instead of building a tree, so a sheet of a hundred megabytes is read in constant
// memory, and it reports the byte position of every tag.
//
// What it reads: elements (an empty element is reported as a start and an end), attributes,
// text with the five predefined entities and character references, CDATA sections; comments,
// processing instructions and the XML declaration are skipped. It never reads a document type
// declaration: a part that holds one fails, so no entity is ever defined or expanded and
// nothing outside the part is ever fetched. End-tag names are not matched against their start
// tags (workbook writers are not all careful); the name of an end tag is trimmed.
//
// Limits: one token (a tag, a run of text, a comment) may hold at most `max_token` bytes; a
// longer one fails (XmlTokenTooLong) instead of growing the buffer without end.
//
// One reader serves one thread. Views it hands out stay valid until the next call of next().
// Errors: XmlError (malformed markup, an unknown entity, an oversized token, a read failure of
// the source).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::processing::xlsx {

class XmlError : public norva::Error {
 public:
  explicit XmlError(const std::string& message) : Error(message) {}
  std::string_view domain() const noexcept override { return "xml"; }
  int kind_code() const noexcept override { return 0; }
};

// A token longer than the reader will hold; text() tells whether it was character data (a
// run of text or a CDATA section) rather than a tag or other markup.
class XmlTokenTooLong : public XmlError {
 public:
  explicit XmlTokenTooLong(bool text)
      : XmlError("an XML token is longer than this reader will hold"), text_(text) {}
  bool text() const noexcept { return text_; }

 private:
  bool text_;
};

// Where the reader's bytes come from.
class XmlSource {
 public:
  virtual ~XmlSource() = default;
  // Up to `capacity` bytes into `out`; 0 at the end. Throws (XmlError or the source's own
  // error) when the bytes cannot be read.
  virtual size_t read(char* out, size_t capacity) = 0;
};

class XmlPullReader {
 public:
  enum class Event : uint8_t { Start, End, Text, Eof };

  static constexpr size_t kDefaultMaxToken = size_t{64} << 20;

  // Streams from `source`, which must outlive the reader.
  explicit XmlPullReader(XmlSource& source, size_t max_token = kDefaultMaxToken);
  // Reads a part held whole in memory (which must outlive the reader).
  explicit XmlPullReader(std::string_view whole);

  Event next();

  // The element name of a Start or End (qualified), and its local part: the text after the
  // first colon.
  std::string_view name() const noexcept { return name_; }
  std::string_view local_name() const noexcept { return local_; }
  // A Start whose tag closes itself; the End that follows carries the same positions.
  bool self_closing() const noexcept { return self_closing_; }
  // Byte offsets, from the start of the part, of the current tag's "<" and of the byte after
  // its ">" (for Text, of the text run).
  uint64_t token_begin() const noexcept { return token_begin_; }
  uint64_t token_end() const noexcept { return token_end_; }
  // The raw bytes of the current tag, "<" to ">".
  std::string_view raw_tag() const noexcept { return raw_; }

  // Attributes of the current Start, in order: the qualified name and the raw (still escaped)
  // value. Throws XmlError for a malformed attribute list.
  struct Attribute {
    std::string_view name;
    std::string_view raw_value;
    std::string_view local;  // the text after the first colon of the name, or all of it
    std::string_view local_name() const noexcept { return local; }
  };
  const std::vector<Attribute>& attributes();
  // The raw value of the first attribute whose local name equals `local`, or an empty view
  // with `found` false.
  std::string_view attribute(std::string_view local, bool& found);

  // The text of a Text event, entities resolved (CDATA as it stands).
  std::string_view text();

 private:
  bool fill(size_t need_from);  // reads more; false at the end of the source
  size_t find_in_buffer(size_t from, char c);
  Event read_markup();
  void skip_until(std::string_view terminator, size_t from);
  void parse_attributes();

  XmlSource* source_ = nullptr;
  size_t max_token_;
  std::string buffer_;     // the window over the part (streaming)
  std::string_view data_;  // the valid bytes of the window (or the whole part)
  size_t pos_ = 0;         // next unread byte in data_
  uint64_t base_ = 0;      // offset of data_[0] in the part
  bool eof_ = false;
  bool pending_end_ = false;

  std::string_view name_;
  std::string_view local_;
  std::string_view raw_;
  std::string_view text_raw_;
  bool text_is_cdata_ = false;
  bool self_closing_ = false;
  uint64_t token_begin_ = 0;
  uint64_t token_end_ = 0;
  bool attributes_parsed_ = false;
  std::vector<Attribute> attributes_;
  std::string text_scratch_;
};

// Resolves the predefined entities and character references of `raw` into `out` (appended).
// Throws XmlError for an unknown or malformed reference.
void xml_unescape(std::string_view raw, std::string& out);

}  // namespace norva::processing::xlsx
