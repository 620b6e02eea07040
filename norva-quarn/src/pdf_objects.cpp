#include "norva-quarn/src/pdf_objects.hpp"

#include <fmt/format.h>
#include "norva-quarn/src/qpdf.hpp"

#include <cmath>
#include <set>

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"

namespace norva::quarn {

QPDFObjectHandle page_by_number(const Document& doc, uint64_t number) {
  const auto& pages = doc.impl().pages;
  if (number == 0 || number > pages.size())
    throw QuarnError::parse(fmt::format("page {} not found", number));
  return pages[number - 1];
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

// The marker of the input: the bytes after "%" on the second line, up to its line end.
bool marker_has_ascii(ByteView input) {
  size_t i = 0;
  while (i < input.size() && input[i] != '\n' && input[i] != '\r') ++i;
  while (i < input.size() && (input[i] == '\n' || input[i] == '\r')) ++i;
  if (i >= input.size() || input[i] != '%') return false;
  for (++i; i < input.size() && input[i] != '\n' && input[i] != '\r'; ++i)
    if (input[i] < 128) return true;
  return false;
}

}  // namespace

std::vector<uint8_t> write_document(Document& doc) {
  std::vector<uint8_t> out;
  try {
    QPDF& pdf = *doc.impl().pdf;
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setDecodeLevel(qpdf_dl_none);
    if (!pdf.isEncrypted()) writer.setDeterministicID(true);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
  if (marker_has_ascii(doc.impl().source)) {
    // The writer's own marker is four binary bytes after "%" on the second line: the
    // replacement has the same length, so no offset moves.
    size_t i = 0;
    while (i < out.size() && out[i] != '\n') ++i;
    if (i + 6 < out.size() && out[i + 1] == '%' && out[i + 6] == '\n') {
      constexpr uint8_t kReplacement[4] = {0xBB, 0xAD, 0xC0, 0xDE};
      std::copy(std::begin(kReplacement), std::end(kReplacement),
                out.begin() + static_cast<long>(i) + 2);
    }
  }
  return out;
}

}  // namespace norva::quarn
