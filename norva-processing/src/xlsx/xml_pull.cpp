/*
 * Cuts XML into start, end and text events without building a tree. Each call of next() skips
 * comments and processing instructions, then sets the views and positions that the accessors
 * return. When a token runs past the loaded bytes, fill() slides the window so that the token
 * starts at its front, which is why scanning code holds offsets from pos_ and takes views only
 * once the token's end is found. Attribute lists and entities are worked out on request from the
 * raw bytes of the current token, so they must be read before the next call of next().
 */
#include "norva-processing/src/xlsx/xml_pull.hpp"

#include <cstring>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"

namespace norva::processing::xlsx {

namespace {

// The window starts at two chunks, and fill() makes sure that at least one chunk is free before
// each read.
constexpr size_t kChunk = 64 * 1024;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits at the first colon only: "x:a:b" gives "a:b", and a name without a colon comes back
// whole.
std::string_view local_of(std::string_view name) noexcept {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ':') return name.substr(i + 1);
  }
  return name;
}

void append_reference(std::string_view ref, std::string& out) {
  if (ref == "lt")
    out += '<';
  else if (ref == "gt")
    out += '>';
  else if (ref == "amp")
    out += '&';
  else if (ref == "quot")
    out += '"';
  else if (ref == "apos")
    out += '\'';
  else if (ref.size() >= 2 && ref[0] == '#') {
    uint32_t cp = 0;
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    // Eight digits are the most that cannot overflow cp: FFFFFFFF in hexadecimal just fits 32
    // bits, and 99999999 in decimal is smaller. The range check below relies on a value that has
    // not wrapped.
    if (digits.empty() || digits.size() > 8) throw XmlError("malformed character reference");
    for (char c : digits) {
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        throw XmlError("malformed character reference");
      // For "&#x41;" this goes 0, 4, then 4 * 16 + 1 = 65, the letter A.
      cp = cp * (hex ? 16 : 10) + d;
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw XmlError("character reference to a character XML does not allow");
    }
    json::append_utf8(out, cp);
  } else {
    throw XmlError(fmt::format("unknown entity &{};", ref.substr(0, 32)));
  }
}

}  // namespace

void xml_unescape(std::string_view raw, std::string& out) {
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp + 1);
    // Allows up to 11 characters between "&" and ";". The longest form append_reference() accepts
    // is "#x" with eight digits, which is 10.
    if (semi == std::string_view::npos || semi - amp > 12)
      throw XmlError("malformed entity reference");
    append_reference(raw.substr(amp + 1, semi - amp - 1), out);
    i = semi + 1;
  }
}

XmlPullReader::XmlPullReader(XmlSource& source, size_t max_token)
    : source_(&source), max_token_(max_token) {
  buffer_.resize(2 * kChunk);
  data_ = std::string_view(buffer_.data(), 0);
}

XmlPullReader::XmlPullReader(std::string_view whole) : max_token_(whole.size()), data_(whole) {
  // With eof_ set, fill() returns false at once, so the null source_ and the empty buffer_ are
  // never touched and max_token_ is never consulted. Views then point straight into the caller's
  // memory.
  eof_ = true;
}

// Makes more bytes available after the current token's start (pos_). The bytes before pos_
// are dropped, so offsets relative to pos_ stay valid; absolute ones are kept through base_.
bool XmlPullReader::fill(size_t) {
  if (eof_ || !source_) return false;
  size_t keep = data_.size() - pos_;
  if (keep > max_token_) {
    std::string_view token = data_.substr(pos_);
    // Tells character data from markup by how the token begins: anything not starting with "<" is
    // a text run, and a CDATA section counts as text too.
    throw XmlTokenTooLong(token.front() != '<' || token.starts_with("<![CDATA["));
  }
  if (pos_ > 0) {
    // The ranges may overlap, hence memmove. The sum base_ + pos_ stays the same: base_ 0 with
    // pos_ 100 becomes base_ 100 with pos_ 0, so token_begin_ remains right.
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    base_ += pos_;
    pos_ = 0;
  }
  // Resizing may move the buffer, which leaves data_ and every view into it dangling until data_
  // is rebuilt below. Callers must take their views again after a fill().
  if (buffer_.size() - keep < kChunk) buffer_.resize(std::max(buffer_.size() * 2, keep + kChunk));
  size_t n = source_->read(buffer_.data() + keep, buffer_.size() - keep);
  if (n == 0) eof_ = true;
  data_ = std::string_view(buffer_.data(), keep + n);
  return n > 0;
}

// The offset (from pos_) of the first `c` at or after pos_ + from, reading more as needed;
// npos when the part ends first.
size_t XmlPullReader::find_in_buffer(size_t from, char c) {
  for (;;) {
    if (pos_ + from < data_.size()) {
      const void* hit = std::memchr(data_.data() + pos_ + from, c, data_.size() - pos_ - from);
      if (hit) return static_cast<size_t>(static_cast<const char*>(hit) - data_.data()) - pos_;
      // Resumes after the bytes already searched, so a long token is not scanned again from its
      // start on each read. The offset counts from pos_ and survives the shift in fill().
      from = data_.size() - pos_;
    }
    if (!fill(0)) return std::string_view::npos;
  }
}

void XmlPullReader::skip_until(std::string_view terminator, size_t from) {
  for (;;) {
    size_t hit = find_in_buffer(from, terminator[0]);
    if (hit == std::string_view::npos) throw XmlError("unterminated markup");
    // The terminator's first character may be the last byte loaded, so the rest of it must be read
    // before comparing.
    while (pos_ + hit + terminator.size() > data_.size()) {
      if (!fill(0)) throw XmlError("unterminated markup");
    }
    if (data_.substr(pos_ + hit, terminator.size()) == terminator) {
      pos_ += hit + terminator.size();
      return;
    }
    // Moves on by one byte only, since candidates can overlap: in "--->" the first "-" fails and
    // the second one starts the match.
    from = hit + 1;
  }
}

XmlPullReader::Event XmlPullReader::next() {
  if (pending_end_) {
    pending_end_ = false;
    return Event::End;
  }
  for (;;) {
    if (pos_ >= data_.size() && !fill(0)) return Event::Eof;
    token_begin_ = base_ + pos_;
    if (data_[pos_] != '<') {
      size_t end = find_in_buffer(0, '<');
      // The text runs to the end of the part. The size is taken after the search because fill()
      // may have changed both data_ and pos_.
      if (end == std::string_view::npos) end = data_.size() - pos_;
      // A CDATA section ends the run, so "a<![CDATA[b]]>c" arrives as three Text events that the
      // caller has to join.
      text_raw_ = data_.substr(pos_, end);
      text_is_cdata_ = false;
      pos_ += end;
      token_end_ = base_ + pos_;
      return Event::Text;
    }
    Event e = read_markup();
    if (e != Event::Eof) return e;  // Eof here means "skipped markup; go on"
  }
}

XmlPullReader::Event XmlPullReader::read_markup() {
  while (pos_ + 1 >= data_.size()) {
    if (!fill(0)) throw XmlError("unterminated markup");
  }
  char kind = data_[pos_ + 1];
  if (kind == '?') {
    skip_until("?>", 2);
    return Event::Eof;
  }
  if (kind == '!') {
    // Nine bytes are the length of "<![CDATA[". Running out earlier is no error yet, since a
    // shorter head can still be told apart below.
    while (pos_ + 9 > data_.size()) {
      if (!fill(0)) break;
    }
    std::string_view head = data_.substr(pos_, std::min<size_t>(9, data_.size() - pos_));
    if (head.starts_with("<!--")) {
      // Starting at 4 keeps the opening dashes from serving as part of the closing "-->".
      skip_until("-->", 4);
      return Event::Eof;
    }
    if (head.starts_with("<![CDATA[")) {
      skip_until("]]>", 9);
      // The window may have moved while reading; the section begins at the token's start.
      size_t length = static_cast<size_t>((base_ + pos_) - token_begin_);
      size_t rel = static_cast<size_t>(token_begin_ - base_);
      // Drops the 9 bytes of "<![CDATA[" and the 3 of "]]>": "<![CDATA[a]]>" is 13 bytes long and
      // leaves 1. An empty section is exactly 12 bytes, so the length cannot go below zero.
      text_raw_ = data_.substr(rel + 9, length - 12);
      text_is_cdata_ = true;
      token_end_ = base_ + pos_;
      return Event::Text;
    }
    throw XmlError("a document type declaration or other declaration is not read here");
  }
  if (kind == '/') {
    size_t close = find_in_buffer(2, '>');
    if (close == std::string_view::npos) throw XmlError("unterminated end tag");
    std::string_view inner = data_.substr(pos_ + 2, close - 2);
    while (!inner.empty() && is_space(inner.back())) inner.remove_suffix(1);
    while (!inner.empty() && is_space(inner.front())) inner.remove_prefix(1);
    raw_ = data_.substr(pos_, close + 1);
    name_ = inner;
    local_ = local_of(name_);
    self_closing_ = false;
    pos_ += close + 1;
    token_end_ = base_ + pos_;
    return Event::End;
  }
  // A start tag: find its ">" outside quoted attribute values. Most tags hold no ">" inside a
  // value: take the first ">" when no quote stands before it unbalanced.
  size_t i = 1;
  char quote = 0;
  size_t gt = find_in_buffer(1, '>');
  if (gt == std::string_view::npos) throw XmlError("unterminated start tag");
  {
    std::string_view head = data_.substr(pos_ + 1, gt - 1);
    size_t quotes = 0;
    bool mixed = false;
    for (char c : head) {
      if (c == '"')
        ++quotes;
      else if (c == '\'' || c == '<')
        mixed = true;
    }
    // <c r="A1" s="3"> has four quotes before its ">", so that ">" ends the tag. In <a b="x>y">
    // one quote precedes the first ">", so i stays at 1 and the loop below walks the tag from its
    // name on.
    if (!mixed && quotes % 2 == 0) i = gt;
  }
  for (bool slow = i != gt; slow;) {  // the slow way: quote by quote
    // One fill() is enough, because it returns true only after adding at least one byte and i is
    // at most one past the loaded ones.
    if (pos_ + i >= data_.size() && !fill(0)) throw XmlError("unterminated start tag");
    char c = data_[pos_ + i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      gt = i;
      break;
    } else if (c == '<') {
      throw XmlError("\"<\" inside a tag");
    }
    ++i;
  }
  raw_ = data_.substr(pos_, i + 1);
  self_closing_ = raw_.size() >= 3 && raw_[raw_.size() - 2] == '/';
  size_t name_end = 1;
  while (name_end < raw_.size() && !is_space(raw_[name_end]) && raw_[name_end] != '/' &&
         raw_[name_end] != '>') {
    ++name_end;
  }
  name_ = raw_.substr(1, name_end - 1);
  if (name_.empty()) throw XmlError("a tag without a name");
  local_ = local_of(name_);
  // Only marks the list as stale; a caller that never asks for attributes does not pay for parsing
  // them, nor sees an error in them.
  attributes_parsed_ = false;
  // Makes the following next() return End without reading, so the name, raw tag and positions
  // still describe this tag.
  pending_end_ = self_closing_;
  pos_ += i + 1;
  token_end_ = base_ + pos_;
  return Event::Start;
}

void XmlPullReader::parse_attributes() {
  attributes_.clear();
  // For <c r="A1"/> this leaves ' r="A1"' once the "/>" is cut off.
  std::string_view rest = raw_.substr(1 + name_.size());
  rest.remove_suffix(self_closing_ ? 2 : 1);
  size_t i = 0;
  for (;;) {
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (i >= rest.size()) break;
    size_t name_begin = i;
    while (i < rest.size() && !is_space(rest[i]) && rest[i] != '=') ++i;
    std::string_view name = rest.substr(name_begin, i - name_begin);
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (name.empty() || i >= rest.size() || rest[i] != '=') throw XmlError("malformed attribute");
    ++i;
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\''))
      throw XmlError("malformed attribute");
    char quote = rest[i++];
    size_t close = rest.find(quote, i);
    if (close == std::string_view::npos) throw XmlError("malformed attribute");
    attributes_.push_back({name, rest.substr(i, close - i), local_of(name)});
    i = close + 1;
    // Attributes must be separated by white space: a="1"b="2" is refused.
    if (i < rest.size() && !is_space(rest[i])) throw XmlError("malformed attribute");
  }
  attributes_parsed_ = true;
}

const std::vector<XmlPullReader::Attribute>& XmlPullReader::attributes() {
  if (!attributes_parsed_) parse_attributes();
  return attributes_;
}

// Prefixes are ignored, so asking for "id" matches "r:id" as well as "id", whichever comes first.
std::string_view XmlPullReader::attribute(std::string_view local, bool& found) {
  for (const Attribute& a : attributes()) {
    if (a.local_name() == local) {
      found = true;
      return a.raw_value;
    }
  }
  found = false;
  return {};
}

std::string_view XmlPullReader::text() {
  // Without an "&" the view goes straight into the window and nothing is copied; otherwise the
  // result lives in text_scratch_, which the next decoded text overwrites.
  if (text_is_cdata_ || text_raw_.find('&') == std::string_view::npos) return text_raw_;
  text_scratch_.clear();
  xml_unescape(text_raw_, text_scratch_);
  return text_scratch_;
}

}  // namespace norva::processing::xlsx
