#include "norva-quarn/src/pdf_objects.hpp"

#include <fmt/format.h>
#include "norva-quarn/src/qpdf.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"

namespace norva::quarn {

QPDFObjectHandle PageTreeIndex::page(uint64_t number) const {
  size_t at = 0;
  for (;;) {
    const Node& node = nodes[at];
    if (node.held.empty()) return node.kids[number - 1];
    size_t i = 0;
    while (number > node.held[i]) number -= node.held[i++];
    if (node.child[i] == kPage) return node.kids[i];
    at = node.child[i];
  }
}

std::optional<std::vector<QPDFObjectHandle>> kids_of(QPDFObjectHandle node) {
  QPDFObjectHandle kids = node.getKey("/Kids");
  if (kids.isArray()) return kids.getArrayAsVector();
  if (kids.isIndirect() && kids.isDictionary()) return std::vector<QPDFObjectHandle>{kids};
  return std::nullopt;
}

bool is_tree_node(QPDFObjectHandle node) {
  return kids_of(node).has_value() || node.getKey("/Type").isNameAndEquals("/Pages");
}

QPDFObjectHandle page_by_number(const Document& doc, uint64_t number) {
  const Document::Impl& impl = doc.impl();
  if (number == 0 || number > impl.page_count)
    throw QuarnError::parse(fmt::format("page {} not found", number));
  if (number >= impl.first_page && number - impl.first_page < impl.pages.size())
    return impl.pages[number - impl.first_page];
  QPDFObjectHandle page = impl.tree->page(number);
  if (!page.isDictionary() || is_tree_node(page))
    throw QuarnError::parse(fmt::format("page {} cannot be read", number));
  return page;
}

std::optional<double> number_value(QPDFObjectHandle obj) {
  if (obj.isInteger()) return static_cast<double>(obj.getIntValue());
  if (obj.isReal()) {
    const double v = obj.getNumericValue();
    if (std::isfinite(v)) return v;
  }
  return std::nullopt;
}

std::optional<uint32_t> dimension_value(QPDFObjectHandle obj) {
  const std::optional<double> v = number_value(obj);
  if (!v) return std::nullopt;
  const double cut = std::trunc(*v);
  if (cut < 1 || cut > 4294967295.0) return std::nullopt;
  return static_cast<uint32_t>(cut);
}

std::optional<std::string> name_value(QPDFObjectHandle obj) {
  if (!obj.isName()) return std::nullopt;
  std::string name = obj.getName();
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

QPDFObjectHandle inherited_attribute(QPDFObjectHandle page, const char* key) {
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  for (int depth = 0; depth < limits::kMaxInheritanceDepth && node.isDictionary(); ++depth) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    if (node.hasKey(key)) return node.getKey(key);
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

std::optional<std::string> colour_space_name(QPDFObjectHandle space) {
  for (int depth = 0; depth < limits::kMaxResolveDepth; ++depth) {
    if (space.isName()) return name_value(space);
    if (!space.isArray() || space.getArrayNItems() == 0) return std::nullopt;
    space = space.getArrayItem(0);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> filter_names(QPDFObjectHandle stream) {
  QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  std::vector<std::string> names;
  if (filter.isNull()) return names;
  if (filter.isName()) {
    names.push_back(*name_value(filter));
    return names;
  }
  if (!filter.isArray()) return std::nullopt;
  for (QPDFObjectHandle item : filter.aitems()) {
    std::optional<std::string> name = name_value(item);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::pair<std::string, QPDFObjectHandle>> image_xobjects(QPDFObjectHandle resources) {
  std::vector<std::pair<std::string, QPDFObjectHandle>> images;
  if (!resources.isDictionary()) return images;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return images;
  for (auto& [name, value] : xobjects.ditems()) {
    if (!value.isStream()) continue;
    if (!value.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
    images.emplace_back(name, value);
  }
  return images;
}

namespace {

struct CapExceeded {};

// Collects decoded bytes, refusing to grow past a cap.
class CappedSink final : public Pipeline {
 public:
  CappedSink(std::string& out, uint64_t cap)
      : Pipeline("capped sink", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    if (out_.size() + len > cap_) {
      capped = true;
      throw CapExceeded{};
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool capped = false;

 private:
  std::string& out_;
  uint64_t cap_;
};

}  // namespace

bool decode_stream(QPDFObjectHandle stream, uint64_t cap, std::string& out, bool& capped,
                   std::string& error) {
  out.clear();
  capped = false;
  CappedSink sink(out, cap);
  try {
    bool filtered = false;
    const bool ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
    if (!ok) {
      capped = sink.capped;
      error = capped ? fmt::format("decoded data exceeds {} bytes", cap)
                     : "the stream could not be decoded";
      return false;
    }
    return true;
  } catch (const CapExceeded&) {
    capped = true;
    error = fmt::format("decoded data exceeds {} bytes", cap);
  } catch (const std::exception& e) {
    capped = sink.capped;
    error = capped ? fmt::format("decoded data exceeds {} bytes", cap) : reader_error_text(e);
  }
  return false;
}

std::string reader_error_text(const std::exception& e) {
  if (const auto* qe = dynamic_cast<const QPDFExc*>(&e)) {
    const std::string& detail = qe->getMessageDetail();
    if (qe->getFilePosition() > 0)
      return fmt::format("{} (offset {})", detail, qe->getFilePosition());
    return detail;
  }
  return e.what();
}

}  // namespace norva::quarn

namespace norva::quarn {

namespace {

// Where the %PDF- header of the input begins: at byte 0, or after junk within the first 1024
// bytes, as readers look for it.
std::optional<size_t> header_start(std::string_view s) {
  const size_t at = s.substr(0, std::min<size_t>(s.size(), 1024 + 5)).find("%PDF-");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// The binary comment marker of the input: the bytes after "%" on the line after its header, up
// to the line end; none when that line is no comment. Blank lines after the header are passed
// over.
std::optional<std::string_view> header_marker(ByteView input) {
  const std::string_view s(reinterpret_cast<const char*>(input.data()), input.size());
  const size_t start = header_start(s).value_or(0);
  size_t i = s.find_first_of("\r\n", start);
  if (i == std::string_view::npos) return std::nullopt;
  i = s.find_first_not_of("\r\n", i);
  if (i == std::string_view::npos || s[i] != '%') return std::nullopt;
  const size_t end = std::min(s.find_first_of("\r\n", i + 1), s.size());
  return s.substr(i + 1, end - i - 1);
}

// The version on the input's header line ("1.4" of "%PDF-1.4"), when it is a digit, a full stop
// and a digit.
std::optional<std::string> header_version(ByteView input) {
  const std::string_view s(reinterpret_cast<const char*>(input.data()), input.size());
  const std::optional<size_t> start = header_start(s);
  if (!start || s.size() < *start + 8) return std::nullopt;
  const std::string_view v = s.substr(*start + 5, 3);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(v[0]) || v[1] != '.' || !digit(v[2])) return std::nullopt;
  if (s.size() > *start + 8 && digit(s[*start + 8])) return std::nullopt;  // "1.10"
  return std::string(v);
}

// The header lines the output gets after its version line: a marker with a byte below 128
// becomes the replacement marker, a proper marker stays as it is, and a file without one gets
// none.
std::string output_marker_line(ByteView input) {
  const std::optional<std::string_view> marker = header_marker(input);
  if (!marker || marker->empty()) return marker ? "%\n" : "";
  for (char c : *marker)
    if (static_cast<unsigned char>(c) < 128) return "%\xBB\xAD\xC0\xDE\n";
  return fmt::format("%{}\n", *marker);
}

// The writer's own marker line, which it writes after the version line.
constexpr std::string_view kWriterMarkerLine = "%\xBF\xF7\xA2\xFE\n";

// The writer copies the key length of an encrypted input from its /Length entry, while its reader
// decrypted with 40 bits for /V 1, 128 for /V 4 and 256 for /V 5, and with a guess of 128 bits
// for /V 2 or 3 when /Length is no multiple of 8 from 40 to 128. Where the two differ, a copy of
// the encryption would hold streams that no reader can decrypt.
bool encryption_copies_faithfully(QPDF& pdf) {
  QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
  if (!encrypt.isDictionary()) return true;
  QPDFObjectHandle v = encrypt.getKey("/V");
  QPDFObjectHandle length = encrypt.getKey("/Length");
  const long long version = v.isInteger() ? v.getIntValue() : 0;
  const std::optional<long long> bits =
      length.isInteger() ? std::optional<long long>(length.getIntValue()) : std::nullopt;
  switch (version) {
    case 0:
    case 1:
    case 5: return true;
    case 2:
    case 3: return bits && *bits % 8 == 0 && *bits >= 40 && *bits <= 128;
    case 4: return bits == 128;
    default: return false;
  }
}

}  // namespace

std::vector<uint8_t> write_document(Document& doc, HeaderVersion version,
                                    WrittenEncryption encryption) {
  const std::string marker_line = output_marker_line(doc.impl().source);
  // Room for the marker line: the writer's own line and what it writes after it as extra header
  // text; the bytes beyond the marker line become blank lines, so no offset moves.
  std::string extra;
  if (marker_line.size() > kWriterMarkerLine.size())
    extra.assign(marker_line.size() - kWriterMarkerLine.size(), '\n');
  std::vector<uint8_t> out;
  try {
    QPDF& pdf = *doc.impl().pdf;
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setDecodeLevel(qpdf_dl_none);
    // The reader could decrypt the file, so a copy whose encryption cannot be kept as it is
    // goes out decrypted.
    const bool keep_encryption = encryption == WrittenEncryption::KeptWhereFaithful &&
                                 pdf.isEncrypted() && encryption_copies_faithfully(pdf);
    if (!keep_encryption) writer.setPreserveEncryption(false);
    if (!keep_encryption) writer.setDeterministicID(true);
    if (!extra.empty()) writer.setExtraHeaderText(extra);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
  const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  const size_t start = text.find('\n') + 1;
  const std::string expected = std::string(kWriterMarkerLine) + extra;
  if (start == 0 || text.substr(start, expected.size()) != expected)
    throw QuarnError::parse("the PDF writer's header is not the expected one");
  std::string header = marker_line;
  header.resize(expected.size(), '\n');
  std::copy(header.begin(), header.end(), out.begin() + static_cast<long>(start));
  // The writer raises the version for what it writes; a kept version goes back in its place (the
  // same three bytes after "%PDF-", so no offset moves).
  if (version == HeaderVersion::Kept) {
    const std::optional<std::string> source = header_version(doc.impl().source);
    const std::optional<std::string> written = header_version(out);
    if (source && written && text.starts_with("%PDF-"))
      std::copy(source->begin(), source->end(), out.begin() + 5);
  }
  return out;
}

}  // namespace norva::quarn
