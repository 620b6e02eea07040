/*
 * Builds the survey of a PDF from two readers. profile() opens the file with the qpdf-based
 * reader, copies the document information, then asks PDFium for the texts of the whole document in
 * one go. Each page is classified in turn, from PDFium's text if that list exists, otherwise from
 * its own content streams, which are decoded, joined and parsed against one byte budget shared by
 * the pages. The amount of text and the presence of images decide a page's content type, and the
 * set of types seen decides the document's.
 */
#include "norva-quarn/src/profile.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <cmath>
#include <set>

#include "norva-json/src/text.hpp"
#include "norva-quarn/src/diagnostics.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/page_content.hpp"
#include "norva-quarn/src/pdf_objects.hpp"
#include "norva-quarn/src/pdfium.hpp"
#include "norva-quarn/src/render.hpp"
#include "norva-quarn/src/text_util.hpp"

namespace norva::quarn {

namespace {

// Non-whitespace characters a page needs before its text counts: at 29 the text is dropped from
// the survey, at 30 it is kept.
constexpr uint32_t kTextThreshold = 30;

// Clamps a 64-bit count to the 32-bit record field, so a huge count reads as the maximum instead
// of wrapping to a small number.
uint32_t saturate(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// ---- the content scan ----------------------------------------------------------------------

// Inflates raw deflate data (no zlib header) up to `cap` bytes; false on a format error.
bool inflate_raw(std::string_view in, uint64_t cap, std::string& out) {
  out.clear();
  z_stream zs{};
  // Negative window bits tell zlib to expect neither header nor checksum; 15 is the largest
  // window, so data made with any smaller one also inflates.
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < cap) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = sizeof chunk - zs.avail_out;
    // The last chunk is trimmed, so `out` never grows past `cap` even though inflate fills up to
    // 16384 bytes at a time.
    out.append(chunk, std::min<uint64_t>(got, cap - out.size()));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the data ends early: keep what came out
  }
  inflateEnd(&zs);
  // Z_OK here means the loop stopped at `cap`. Input that ends early still succeeds if it gave
  // some bytes.
  return rc == Z_OK || rc == Z_STREAM_END || (rc == Z_BUF_ERROR && !out.empty());
}

// The bytes of one content stream: decoded, else raw-inflated when its only filter is
// FlateDecode, else as stored. Appends at most `room` bytes; false when there were more.
bool append_content(QPDFObjectHandle stream, uint64_t room, std::string& all) {
  std::string decoded;
  bool capped = false;
  std::string error;
  // A decode stopped by the limit still counts when it gave bytes. An empty result falls through
  // to the stored bytes below.
  if (decode_stream(stream, room, decoded, capped, error) || (capped && !decoded.empty())) {
    if (!decoded.empty()) {
      all += decoded;
      return !capped;
    }
  }
  std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  const std::string_view stored(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  const std::optional<std::vector<std::string>> filters = filter_names(stream);
  if (filters && filters->size() == 1 && (*filters)[0] == "FlateDecode" && !stored.empty()) {
    std::string inflated;
    if (inflate_raw(stored, room, inflated) && !inflated.empty()) {
      all += inflated;
      // inflate_raw does not tell whether more data followed, so output that exactly fills `room`
      // is reported as cut. The stored bytes below have a known size, so there an exact fit is
      // whole.
      return inflated.size() < room;
    }
  }
  all.append(stored.substr(0, std::min<uint64_t>(stored.size(), room)));
  return stored.size() <= room;
}

// Gathers page text while qpdf parses the content. Operands come before their operator in a
// content stream, so they are held until the operator arrives, used if it shows text, and then
// cleared so that none leaks into the next one.
class TextCollector final : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      for (QPDFObjectHandle& operand : operands_) append_operand(operand, 0);
    } else if (op == "Td" || op == "TD" || op == "T*" || op == "ET") {
      // Several moves in a row give a single line break, so moves alone never create the blank
      // line that text_stats takes for a paragraph boundary.
      if (text.empty() || text.back() != '\n') text.push_back('\n');
    }
    operands_.clear();
  }
  void handleEOF() override {}

  std::string text;

 private:
  void append_space() {
    if (text.empty() || text.back() != ' ') text.push_back(' ');
  }
  void append_operand(QPDFObjectHandle operand, int depth) {
    if (operand.isString()) {
      const std::string bytes = operand.getStringValue();
      // A leading byte-order mark selects UTF-16, FE FF for big-endian and FF FE for
      // little-endian, and is cut off before conversion. Other strings are read as UTF-8, without
      // regard to the font's encoding.
      if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
          static_cast<unsigned char>(bytes[1]) == 0xFF) {
        text += utf8_from_utf16_bytes(std::string_view(bytes).substr(2), true);
      } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                 static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text += utf8_from_utf16_bytes(std::string_view(bytes).substr(2), false);
      } else {
        text += json::utf8_lossy(bytes);
      }
    } else if (operand.isInteger()) {
      // Numbers in a TJ array are thousandths of the font size, and negative ones widen the gap:
      // -250 gives a space, while -80 is taken for kerning.
      if (operand.getIntValue() < -100) append_space();
    } else if (operand.isArray() && depth < limits::kMaxResolveDepth) {
      // Depth bounds the recursion into nested arrays. The space added after the array separates
      // the text of successive TJ operators.
      for (QPDFObjectHandle item : operand.aitems()) append_operand(item, depth + 1);
      append_space();
    }
  }

  std::vector<QPDFObjectHandle> operands_;
};

// ---- images --------------------------------------------------------------------------------

struct ImageSummary {
  uint32_t count = 0;
  // Largest usable /Width in samples; 0 when no image gives one, which leaves the page without a
  // dpi.
  uint64_t widest = 0;
  std::optional<std::string> color_mode;
};

// Counts the images listed in the page's own or inherited resources, whether or not the content
// draws them. Images inside form XObjects are not looked for.
ImageSummary summarize_images(QPDFObjectHandle page) {
  ImageSummary s;
  QPDFObjectHandle resources = inherited_attribute(page, "/Resources");
  if (!resources.isDictionary()) return s;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return s;
  for (auto& [name, value] : xobjects.ditems()) {
    QPDFObjectHandle dict = value.isStream() ? value.getDict() : value;
    if (!dict.isDictionary() || !dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    ++s.count;
    if (const std::optional<double> w = number_value(dict.getKey("/Width"))) {
      // The range is checked before the cast because converting an out-of-range double to an
      // integer is undefined; such widths are ignored, though the image is still counted.
      const double cut = std::trunc(*w);
      if (cut >= 0 && cut < 4294967296.0)
        s.widest = std::max<uint64_t>(s.widest, static_cast<uint64_t>(cut));
    }
    const std::optional<std::string> space = colour_space_name(dict.getKey("/ColorSpace"));
    // One colour image makes the page "rgb" whatever the order, since grayscale never replaces it.
    // Other colour spaces leave the mode as it was.
    if (space == "CalRGB" || space == "DeviceRGB" || space == "DeviceCMYK") {
      s.color_mode = "rgb";
    } else if ((space == "CalGray" || space == "DeviceGray") && s.color_mode != "rgb") {
      s.color_mode = "grayscale";
    }
  }
  return s;
}

PageSurvey classify(const Document& doc, uint32_t page_number,
                    const std::vector<std::string>* pdfium_texts, uint64_t* budget) {
  QPDFObjectHandle page = page_by_number(doc, page_number);
  if (!page.isDictionary())
    throw QuarnError::parse(fmt::format("page {} is not a dictionary", page_number));
  std::string text;
  // Once PDFium's list covers the page its entry is used even when empty, and the scan budget
  // stays untouched.
  if (pdfium_texts && page_number - 1 < pdfium_texts->size()) {
    text = (*pdfium_texts)[page_number - 1];
  } else {
    text = scan_page_text(doc, page_number, budget);
  }
  const TextStats stats = text_stats(text);
  // At least one point, so the dpi division below cannot divide by zero.
  const double page_width = std::max(1.0, page_box(doc, page_number - 1).width);
  const ImageSummary images = summarize_images(page);

  PageSurvey s;
  s.page_index = page_number - 1;
  s.char_count = stats.chars;
  s.word_count = stats.words;
  s.paragraph_count = stats.paragraphs;
  s.image_count = images.count;
  s.has_images = images.count > 0;
  s.color_mode = images.color_mode;
  if (images.count > 0 && images.widest > 0) {
    // Assumes the widest image spans the page: 2550 samples on a 612 pt page are 2550 / 8.5 inches
    // = 300 dpi. The result is clamped to 1 and the 32-bit maximum.
    const double dpi = std::round(static_cast<double>(images.widest) / (page_width / 72.0));
    s.image_dpi =
        dpi >= 4294967295.0 ? 0xFFFFFFFFu : std::max<uint32_t>(1, static_cast<uint32_t>(dpi));
  }
  const bool enough_text = stats.chars >= kTextThreshold;
  if (enough_text) {
    s.content_type = s.has_images ? "hybrid" : "vector";
    s.text = std::move(text);
  } else {
    // Too little text: the counts stay in the survey but the text does not. A page with neither
    // text nor images is "vector".
    s.content_type = s.has_images ? "scanned" : "vector";
  }
  return s;
}

// PDFium's text of every page, or none when PDFium is unavailable, refuses the file or sees a
// different number of pages. A page whose content is beyond the limit is not given to PDFium:
// its text is empty.
std::optional<std::vector<std::string>> pdfium_texts(ByteView pdf, const Document& reader,
                                                     const Context& ctx) {
  const uint32_t page_count = reader.page_count();
  // Declared before `doc` because locals are destroyed in reverse order, and the document must
  // close before its handle.
  std::optional<PdfiumHandle> pdfium;
  try {
    pdfium.emplace(load_pdfium(ctx));
  } catch (const QuarnError&) {
    return std::nullopt;
  }
  std::optional<PdfiumDocument> doc;
  try {
    doc.emplace(open_with_pdfium(*pdfium, pdf, &reader, FormFill::On, ctx));
  } catch (const QuarnError&) {
    return std::nullopt;
  }
  const int seen = doc->page_count();
  // With differing page counts an index would not surely mean the same page in both readers, so
  // all the texts are given up.
  if (seen < 0 || static_cast<uint32_t>(seen) != page_count) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(page_count);
  ContentMeter meter(reader);
  for (int i = 0; i < seen; ++i) {
    const auto number = static_cast<uint32_t>(i) + 1;
    try {
      meter.check(number);
    } catch (const QuarnError& e) {
      debug_line(ctx, fmt::format("survey page={} skipped: {}", number, e.what()));
      // The empty entry keeps the list aligned, index = page number - 1.
      texts.emplace_back();
      continue;
    }
    std::string text = doc->page_text(i);
    debug_line(ctx, fmt::format("survey page={} chars={}", i + 1, text_stats(text).chars));
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

// Counts characters and words in one pass over the code points, then paragraphs on a copy with
// CRLF turned into LF. "Hi there\r\n\r\nBye" gives 10 characters, 3 words and 2 paragraphs.
TextStats text_stats(std::string_view utf8) {
  TextStats stats;
  uint64_t chars = 0, words = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < utf8.size();) {
    if (json::is_unicode_white_space(json::next_code_point(utf8, pos))) {
      in_word = false;
    } else {
      ++chars;
      if (!in_word) ++words;
      in_word = true;
    }
  }
  std::string text(utf8);
  for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p))
    text.erase(p, 1);
  uint64_t paragraphs = 0;
  size_t start = 0;
  while (true) {
    const size_t end = text.find("\n\n", start);
    const std::string_view piece = std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    // Longer runs of line breaks leave empty pieces, which are not counted: "a\n\n\n\nb" has 2
    // paragraphs.
    if (!json::is_blank(piece)) ++paragraphs;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  if (paragraphs == 0 && words > 0) paragraphs = 1;
  stats.chars = saturate(chars);
  stats.words = saturate(words);
  stats.paragraphs = saturate(paragraphs);
  return stats;
}

std::string scan_page_text(const Document& doc, uint32_t page_number, uint64_t* budget) {
  // The smaller of the page's own limit and what earlier pages left of the budget.
  const uint64_t cap =
      budget ? std::min(*budget, limits::kMaxContentBytes) : limits::kMaxContentBytes;
  try {
    QPDFObjectHandle page = page_by_number(doc, page_number);
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
      streams.push_back(contents);
    } else if (contents.isArray()) {
      for (QPDFObjectHandle item : contents.aitems()) {
        if (!item.isStream()) return {};
        streams.push_back(item);
      }
    } else {
      return {};
    }
    std::string all;
    bool whole = true;
    for (QPDFObjectHandle& stream : streams) {
      // The size test comes first so that the subtraction cannot wrap; a stream still waiting once
      // the cap is reached marks the content as cut.
      whole = all.size() < cap && append_content(stream, cap - all.size(), all);
      if (!whole) break;
    }
    // Charged even when the page is then given up, since the work was done. `all` stays within
    // `cap`, so the budget cannot go below zero.
    if (budget) *budget -= all.size();
    // Content cut at the limit is not parsed: a page that inflates beyond it gives no text.
    if (!whole) return {};
    TextCollector collector;
    // The joined bytes are wrapped in a new stream of the reader's qpdf document because the
    // parser runs on a stream object.
    QPDFObjectHandle::newStream(doc.impl().pdf.get(), all).parseAsContents(&collector);
    return std::move(collector.text);
  } catch (const std::exception&) {
    return {};
  }
}

PageSurvey classify_page(const Document& doc, uint32_t page_number,
                         const std::vector<std::string>* pdfium_texts, uint64_t* content_budget) {
  try {
    return classify(doc, page_number, pdfium_texts, content_budget);
  } catch (const QuarnError&) {
    // Caught ahead of the general handler so that the engine's own errors keep their kind and
    // text; other exceptions become Parse errors.
    throw;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
}

PdfSurvey profile(ByteView pdf, const Context& ctx) {
  const Document doc = open_document_repairing(pdf, ctx);
  PdfSurvey survey;
  survey.repair = doc.repair();
  try {
    PdfInfo info = document_info(doc);
    survey.producer = std::move(info.producer);
    survey.creator = std::move(info.creator);
    survey.created_date = std::move(info.created_date);
    survey.is_encrypted = info.is_encrypted;
    survey.has_forms = info.has_forms;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
  const std::optional<std::vector<std::string>> texts = pdfium_texts(pdf, doc, ctx);
  std::set<std::string> types;
  // Shared by all pages of the fallback scan. Once it is used up, later pages yield no text and
  // are classified by their images alone.
  uint64_t content_budget = limits::kMaxDocumentContentBytes;
  for (uint32_t n = 1; n <= doc.page_count(); ++n) {
    survey.pages.push_back(classify_page(doc, n, texts ? &*texts : nullptr, &content_budget));
    types.insert(survey.pages.back().content_type);
  }
  // No majority is taken: nine "vector" pages and one "scanned" page make "mixed". A document
  // without pages leaves the field unset.
  if (types.size() == 1) survey.dominant_content_type = *types.begin();
  if (types.size() > 1) survey.dominant_content_type = "mixed";
  return survey;
}

}  // namespace norva::quarn
