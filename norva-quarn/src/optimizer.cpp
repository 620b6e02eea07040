/*
 * Turns page surveys into per-page plans, then carries out the grayscale plans on a parsed copy of
 * the PDF. The planned pages' resources are walked first to map each image object to the plans
 * that use it, so a shared image is converted once and credited to each of them. Conversion edits
 * the image objects inside the parsed document, which is then serialized and compared in size with
 * the input. Where nothing is planned, nothing changes or nothing is saved, the result is a copy
 * of the input bytes.
 */
#include "norva-quarn/src/optimizer.hpp"

#include <fmt/format.h>
#include "norva-quarn/src/qpdf.hpp"

#include <cmath>
#include <map>
#include <set>

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/image.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/pdf_objects.hpp"

namespace norva::quarn {

namespace {

// Equal to 512 x 512, and the bound itself qualifies: 512 x 511 = 261,632 pixels is too few.
constexpr uint64_t kMinPixels = 262'144;
constexpr int kJpegQuality = 82;

// Clamps instead of wrapping, so a 5 GiB size is reported as 4294967295 and not as 1 GiB.
uint32_t saturate(size_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// The report for returning the input as it came. Every plan counts as skipped, even one whose
// action is "grayscale", and the plans keep their actions.
OptimizeReport unchanged(ByteView pdf, std::vector<PageImageAdjustment> plans) {
  OptimizeReport report;
  // Must come before the move on the next line, which takes the vector's contents.
  report.pages_skipped = saturate(plans.size());
  report.plans = std::move(plans);
  report.output.assign(pdf.begin(), pdf.end());
  report.original_size_bytes = saturate(pdf.size());
  report.optimized_size_bytes = report.original_size_bytes;
  return report;
}

// The image streams that a page draws, directly or inside form XObjects.
void collect_images(QPDFObjectHandle resources, int depth, std::set<QPDFObjGen>& forms_seen,
                    std::set<QPDFObjGen>& images) {
  if (!resources.isDictionary()) return;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return;
  for (auto& [name, value] : xobjects.ditems()) {
    // Images and forms are tracked by object number, so a value without one of its own is passed
    // over.
    if (!value.isStream() || !value.isIndirect()) continue;
    QPDFObjectHandle subtype = value.getDict().getKey("/Subtype");
    if (subtype.isNameAndEquals("/Image")) {
      images.insert(value.getObjGen());
    } else if (subtype.isNameAndEquals("/Form") && depth < limits::kMaxFormDepth &&
               forms_seen.insert(value.getObjGen()).second) {
      // The form was marked as seen before this descent, so forms that refer to each other end the
      // recursion. The depth test runs ahead of the marking, so a form refused for depth can still
      // be entered by a shorter path.
      collect_images(value.getDict().getKey("/Resources"), depth + 1, forms_seen, images);
    }
  }
}

// The RGB pixels of a convertible image, or none when a test or a step fails.
std::optional<Pixels> rgb_pixels(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return std::nullopt;
  if (dict.hasKey("/SMask") || dict.hasKey("/Mask")) return std::nullopt;
  // An absent or non-numeric entry gives an empty optional, which compares unequal to 8.0 and so
  // is refused too. The colour space test below works the same way.
  if (number_value(dict.getKey("/BitsPerComponent")) != 8.0) return std::nullopt;
  const std::optional<std::string> space = colour_space_name(dict.getKey("/ColorSpace"));
  if (space != "CalRGB" && space != "DeviceRGB") return std::nullopt;
  const std::optional<uint32_t> width = dimension_value(dict.getKey("/Width"));
  const std::optional<uint32_t> height = dimension_value(dict.getKey("/Height"));
  // Widening to 64 bits first keeps the product of two 32-bit sides from wrapping.
  if (!width || !height || uint64_t{*width} * *height < kMinPixels) return std::nullopt;
  const std::optional<std::vector<std::string>> filters = filter_names(image);
  if (!filters) return std::nullopt;
  const std::string first = filters->empty() ? std::string() : filters->front();
  if (first == "DCTDecode") {
    std::shared_ptr<Buffer> raw = image.getRawStreamData();
    try {
      return decode_jpeg({raw->getBuffer(), raw->getSize()}, limits::kMaxImageBytes);
    } catch (const ImageError&) {
      return std::nullopt;
    }
  }
  if (!first.empty() && first != "FlateDecode") return std::nullopt;
  const uint64_t expected = uint64_t{*width} * *height * 3;
  if (expected > limits::kMaxImageBytes) return std::nullopt;
  std::string samples;
  bool capped = false;
  std::string error;
  // The cap equals the exact size wanted: a 1000 x 1000 image must give 3,000,000 bytes. More
  // stops the decoder, fewer fails the size test.
  if (!decode_stream(image, expected, samples, capped, error) || samples.size() != expected)
    return std::nullopt;
  return Pixels{*width, *height, 3, std::vector<uint8_t>(samples.begin(), samples.end())};
}

// Rewrites the image as a grayscale JPEG when that is shorter than its stored bytes.
bool convert_image(QPDFObjectHandle image) {
  std::optional<Pixels> px = rgb_pixels(image);
  if (!px) return false;
  std::vector<uint8_t> jpeg;
  try {
    // A JPEG may decode to a single band whatever its dictionary says; that one is already gray
    // and skips the conversion.
    jpeg = encode_jpeg(px->bands == 1 ? *px : gray_from_rgb(*px), kJpegQuality);
  } catch (const ImageError&) {
    return false;
  }
  // Tested before anything is modified, so a false return leaves the object untouched. Equal
  // length is also refused.
  if (jpeg.size() >= image.getRawStreamData()->getSize()) return false;
  QPDFObjectHandle dict = image.getDict();
  // The object is changed in place, so everything that refers to it now draws the gray picture,
  // and the dictionary entries below must describe the new data.
  image.replaceStreamData(std::string(jpeg.begin(), jpeg.end()),
                          QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(px->width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(px->height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
  dict.removeKey("/DecodeParms");
  dict.removeKey("/Decode");
  return true;
}

}  // namespace

// The content type is tested first, so a "vector" page is skipped even when its colour mode is
// "rgb".
std::vector<PageImageAdjustment> plan_pages(const std::vector<PageSurvey>& surveys) {
  std::vector<PageImageAdjustment> plans;
  plans.reserve(surveys.size());
  for (const PageSurvey& s : surveys) {
    PageImageAdjustment p;
    p.page_index = s.page_index;
    p.original_dpi = s.image_dpi;
    if (s.content_type == "vector") {
      p.action = "skip";
      p.reason = "Vector page - text preserved as-is";
    } else if (s.color_mode == "rgb") {
      p.action = "grayscale";
      p.reason = "Scanned color -> grayscale";
      // The target is the source resolution, as the conversion does not resample.
      p.target_dpi = s.image_dpi;
    } else {
      p.action = "skip";
      p.reason = fmt::format("No RGB image optimization needed at {} DPI",
                             s.image_dpi ? std::to_string(*s.image_dpi) : std::string("?"));
    }
    plans.push_back(std::move(p));
  }
  return plans;
}

OptimizeReport optimize(ByteView pdf, const std::vector<PageSurvey>& surveys, const Context&) {
  std::vector<PageImageAdjustment> plans = plan_pages(surveys);
  const size_t total = plans.size();
  size_t planned = 0;
  for (const auto& p : plans) planned += p.action != "skip";
  // Returns before parsing, so a file with nothing planned gives no parse error.
  if (planned == 0) return unchanged(pdf, std::move(plans));

  // No repair here: a file that needs one is never rewritten, and its parse error is the answer.
  Document doc = parse_document(pdf);

  size_t changed_pages = 0;
  try {
    // Which planned pages use which images.
    std::map<QPDFObjGen, std::vector<size_t>> users;
    for (size_t i = 0; i < plans.size(); ++i) {
      // page_by_number throws for a page beyond the end, which would abandon the other pages as
      // well.
      if (plans[i].action == "skip" || plans[i].page_index >= doc.page_count()) continue;
      // Fresh sets for each page, so a form or image shared by two pages is found for both.
      std::set<QPDFObjGen> forms_seen, images;
      collect_images(
          inherited_attribute(page_by_number(doc, uint64_t{plans[i].page_index} + 1), "/Resources"),
          0, forms_seen, images);
      // Records the position in plans, not the page index. An image drawn by plans 0 and 2 gets
      // {0, 2}, and one conversion marks both.
      for (const QPDFObjGen& og : images) users[og].push_back(i);
    }
    std::vector<bool> page_changed(plans.size(), false);
    QPDF& qpdf = *doc.impl().pdf;
    for (const auto& [og, plan_indexes] : users) {  // ascending object number, then generation
      bool converted = false;
      try {
        converted = convert_image(qpdf.getObject(og));
      } catch (const std::exception&) {
        // left as it was
      }
      if (!converted) continue;
      for (size_t i : plan_indexes) page_changed[i] = true;
    }
    // Counts pages, not images: a page with three converted images adds one.
    for (bool c : page_changed) changed_pages += c;
  } catch (const std::exception&) {
    // An image that cannot be read is left alone; a document that cannot be walked is left as
    // it is.
    return unchanged(pdf, std::move(plans));
  }
  if (changed_pages == 0) return unchanged(pdf, std::move(plans));

  // Outside the try block above, so a failure to write reaches the caller instead of returning the
  // input.
  std::vector<uint8_t> output = write_document(doc);
  if (output.size() >= pdf.size()) return unchanged(pdf, std::move(plans));
  OptimizeReport report;
  // The size test above guarantees a non-empty input here, so the division is defined.
  const double saved =
      (1.0 - static_cast<double>(output.size()) / static_cast<double>(pdf.size())) * 100.0;
  // Rounded to a whole percent: 1,000,000 bytes cut to 996,000 saves 0.4 and reports 0, while
  // 994,000 saves 0.6 and reports 1.
  report.reduction_percent = static_cast<uint32_t>(std::max(0.0, std::round(saved)));
  if (report.reduction_percent == 0) {
    // A saving that rounds to zero reports all pages as skipped, though the smaller output is
    // still returned.
    report.pages_optimized = 0;
  } else {
    report.pages_optimized = saturate(changed_pages);
  }
  report.pages_skipped = saturate(total - report.pages_optimized);
  report.plans = std::move(plans);
  report.original_size_bytes = saturate(pdf.size());
  // Read the size before the next line moves the buffer away.
  report.optimized_size_bytes = saturate(output.size());
  report.output = std::move(output);
  return report;
}

}  // namespace norva::quarn
