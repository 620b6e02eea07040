#include "norva-quarn/src/metadata.hpp"

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/pdf_objects.hpp"
#include "norva-quarn/src/text_util.hpp"

namespace norva::quarn {

namespace {

// A PDF text string as UTF-8: UTF-16BE after the bytes FE FF, UTF-8 after EF BB BF, otherwise
// PDFDocEncoding. Invalid sequences and unpaired surrogates become U+FFFD.
std::string text_string(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF")) return utf8_from_utf16_bytes(bytes.substr(2), true);
  if (bytes.starts_with("\xEF\xBB\xBF")) return json::utf8_lossy(bytes.substr(3));
  return json::utf8_lossy(QUtil::pdf_doc_to_utf8(std::string(bytes)));
}

// An Info entry: the Info dictionary must be held by reference. A string is a text string:
// UTF-16BE after its byte-order mark, UTF-8 after its byte-order mark, else PDFDocEncoding. A
// name's raw bytes are read as UTF-8. Invalid sequences are replaced.
std::optional<std::string> info_string(QPDFObjectHandle info, const char* key) {
  QPDFObjectHandle value = info.getKey(key);
  if (value.isString()) return text_string(value.getStringValue());
  if (value.isName()) return json::utf8_lossy(*name_value(value));
  return std::nullopt;
}

std::optional<BoundingBox> box_from(QPDFObjectHandle value) {
  if (!value.isArray() || value.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<double> n = number_value(value.getArrayItem(i));
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  BoundingBox box;
  box.x = v[0];
  box.y = v[1];
  box.width = v[2] - v[0];
  box.height = v[3] - v[1];
  return box;
}

BoundingBox box_of_page(QPDFObjectHandle page, uint32_t page_index) {
  std::optional<BoundingBox> box = box_from(inherited_attribute(page, "/MediaBox"));
  if (!box) box = box_from(inherited_attribute(page, "/CropBox"));
  if (!box) {
    box.emplace();
    box->width = 612;
    box->height = 792;
  }
  box->page_index = page_index;
  return *box;
}

// One image XObject as a frame, or nothing when the rules pass over it.
std::optional<PdfFrame> frame_of(QPDFObjectHandle image, const BoundingBox& bbox) {
  QPDFObjectHandle dict = image.getDict();
  const std::optional<uint32_t> width = dimension_value(dict.getKey("/Width"));
  const std::optional<uint32_t> height = dimension_value(dict.getKey("/Height"));
  if (!width || !height) return std::nullopt;
  PdfFrame frame;
  frame.pixel_width = *width;
  frame.pixel_height = *height;
  frame.bbox = bbox;

  const std::vector<std::string> filters = filter_names(image).value_or(std::vector<std::string>{});
  auto has = [&](std::string_view f) {
    return std::find(filters.begin(), filters.end(), f) != filters.end();
  };
  if (has("DCTDecode") || has("JPXDecode")) {
    frame.mime_type = has("DCTDecode") ? "image/jpeg" : "image/jp2";
    std::shared_ptr<Buffer> raw = image.getRawStreamData();
    frame.buffer.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    return frame;
  }

  if (const std::optional<double> bpc = number_value(dict.getKey("/BitsPerComponent"));
      bpc && *bpc != 8)
    return std::nullopt;
  const std::optional<std::string> space = colour_space_name(dict.getKey("/ColorSpace"));
  uint32_t bands = 0;
  if (space == "CalRGB" || space == "DeviceRGB") bands = 3;
  if (space == "CalGray" || space == "DeviceGray") bands = 1;
  if (bands == 0) return std::nullopt;

  const uint64_t expected = uint64_t{bands} * *width * *height;
  if (expected > limits::kMaxImageBytes)
    throw QuarnError::process(fmt::format(
        "an image of {} x {} pixels is too large to extract (more than {} bytes of samples)",
        *width, *height, limits::kMaxImageBytes));
  std::string samples;
  bool capped = false;
  std::string error;
  if (!decode_stream(image, expected, samples, capped, error)) {
    if (capped) return std::nullopt;  // more samples than the size says
    throw QuarnError::parse(error);
  }
  if (samples.size() != expected) return std::nullopt;
  Pixels px{*width, *height, bands, std::vector<uint8_t>(samples.begin(), samples.end())};
  try {
    frame.buffer = encode_png(px);
  } catch (const ImageError& e) {
    throw QuarnError::process(e.what());
  }
  frame.mime_type = "image/png";
  return frame;
}

}  // namespace

PdfInfo document_info(const Document& doc) {
  QPDF& pdf = *doc.impl().pdf;
  PdfInfo info;
  info.page_count = doc.page_count();
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle dict = trailer.getKey("/Info");
  if (dict.isIndirect() && dict.isDictionary()) {
    info.producer = info_string(dict, "/Producer");
    info.creator = info_string(dict, "/Creator");
    info.created_date = info_string(dict, "/CreationDate");
  }
  info.is_encrypted = trailer.hasKey("/Encrypt") || pdf.isEncrypted();
  QPDFObjectHandle root = trailer.getKey("/Root");
  info.has_forms = root.isDictionary() && root.hasKey("/AcroForm");
  return info;
}

PdfInfo read_metadata(ByteView pdf, const Context& ctx) {
  const Document doc = open_document_repairing(pdf, ctx, Reading::page_count());
  try {
    return document_info(doc);
  } catch (const QuarnError&) {
    throw;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
}

BoundingBox page_box(const Document& doc, uint32_t page_index) {
  QPDFObjectHandle page;
  try {
    page = page_by_number(doc, uint64_t{page_index} + 1);
  } catch (const std::exception&) {
    BoundingBox box;
    box.width = 612;
    box.height = 792;
    box.page_index = page_index;
    return box;
  }
  return box_of_page(page, page_index);
}

std::vector<PdfFrame> extract_frames(ByteView pdf, uint32_t page_index, const Context& ctx) {
  const uint64_t number = uint64_t{page_index} + 1;
  const Document doc = open_document_repairing(pdf, ctx, Reading::pages(number, number));
  try {
    QPDFObjectHandle page = page_by_number(doc, number);
    const BoundingBox bbox = box_of_page(page, page_index);
    std::vector<PdfFrame> frames;
    for (auto& [name, image] : image_xobjects(inherited_attribute(page, "/Resources"))) {
      if (std::optional<PdfFrame> frame = frame_of(image, bbox))
        frames.push_back(std::move(*frame));
    }
    return frames;
  } catch (const QuarnError&) {
    throw;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
}

}  // namespace norva::quarn
