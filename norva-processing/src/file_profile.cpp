/*
 * Turns the engine's survey of a PDF into the profile that is stored as JSON, and turns stored
 * page profiles back into the engine's form. The record tables tie each member to its JSON key and
 * say what happens when it is absent; serialize_file_profile and parse_page_profiles both depend
 * on them. Zero counts stay in the profile in memory and are dropped only on writing, and the way
 * back reads an absent count as 0, so the round trip loses nothing there.
 */
#include "norva-processing/src/file_profile.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::processing {

using json::field;
using json::record;
using json::RecordDesc;

namespace {
// A page profile's optional members may also be left off the end of its array form.
constexpr json::FieldOptions kTrailingOptional{.presence = json::Presence::DefaultNone,
                                               .omit_empty = true};
}  // namespace

const RecordDesc& record_desc(const PageProfile*) {
  using P = PageProfile;
  static const NoDestructor<RecordDesc> d(record<P>(
      "PageProfile", {
                         field<&P::page_index>("pageIndex"),
                         field<&P::content_type>("contentType"),
                         field<&P::text>("text", json::defaulted),
                         field<&P::char_count>("charCount", json::defaulted),
                         field<&P::word_count>("wordCount", kTrailingOptional),
                         field<&P::paragraph_count>("paragraphCount", kTrailingOptional),
                         field<&P::has_images>("hasImages", json::defaulted),
                         field<&P::image_count>("imageCount", kTrailingOptional),
                         field<&P::image_dpi>("imageDpi", kTrailingOptional),
                         field<&P::color_mode>("colorMode", kTrailingOptional),
                         field<&P::ocr_supplement>("ocrSupplement", kTrailingOptional),
                         field<&P::signature_conf>("signatureConf", kTrailingOptional),
                         field<&P::signature_regions>("signatureRegions", json::defaulted),
                     }));
  return *d;
}

const RecordDesc& record_desc(const FileProfile*) {
  using F = FileProfile;
  static const NoDestructor<RecordDesc> d(record<F>(
      "FileProfile", {
                         field<&F::producer>("producer", json::optional),
                         field<&F::creator>("creator", json::optional),
                         field<&F::created_date>("createdDate", json::optional),
                         field<&F::is_encrypted>("isEncrypted"),
                         field<&F::has_forms>("hasForms"),
                         field<&F::dominant_content_type>("dominantContentType", json::optional),
                         field<&F::page_profiles>("pageProfiles", json::defaulted),
                         field<&F::repair>("repair", json::optional_omitted),
                     }));
  return *d;
}

namespace {

// Runs while FileProfileError's base is being built, so it takes the kind and cause as arguments
// and touches no member. Rethrowing is the way to reach the cause's text; a null cause or one
// outside std::exception leaves "unknown error" after the prefix.
std::string display_of(FileProfileErrorKind kind, const std::exception_ptr& cause) {
  std::string text = "unknown error";
  try {
    if (cause) std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  switch (kind) {
    case FileProfileErrorKind::Processing: return "file profile processing error: " + text;
    case FileProfileErrorKind::Store: return "file profile store error: " + text;
    case FileProfileErrorKind::ProcessingStore:
      return "file profile processing-store error: " + text;
    case FileProfileErrorKind::Json: return "file profile JSON error: " + text;
  }
  return text;
}

}  // namespace

FileProfileError::FileProfileError(FileProfileErrorKind kind, std::exception_ptr cause)
    : KindedError(kind, display_of(kind, cause), cause) {}

std::string serialize_file_profile(const FileProfile& profile) {
  // Works on a copy because the zero counts are cleared below and the caller's profile has to stay
  // as it was.
  FileProfile written = profile;
  for (PageProfile& page : written.page_profiles) {
    // Compares the optional itself with 0, so an absent count is not equal and stays absent, while
    // a present 0 becomes absent and is left out by the record table. A page with 120 words and 0
    // images keeps wordCount and loses imageCount. The plain char_count is not in this list and is
    // written even when 0.
    for (std::optional<uint32_t>* count :
         {&page.word_count, &page.paragraph_count, &page.image_count, &page.image_dpi}) {
      if (*count == 0u) count->reset();
    }
  }
  return json::to_json(written);
}

FileProfile file_profile_from_pdf(const quarn::PdfSurvey& survey) {
  FileProfile profile;
  profile.producer = survey.producer;
  profile.creator = survey.creator;
  profile.created_date = survey.created_date;
  profile.is_encrypted = survey.is_encrypted;
  profile.has_forms = survey.has_forms;
  profile.dominant_content_type = survey.dominant_content_type;
  // Without a name for the survey's repair state the member stays unset, and the JSON then has no
  // "repair" key.
  if (const auto name = quarn::repair_name(survey.repair)) profile.repair = std::string(*name);
  profile.page_profiles.reserve(survey.pages.size());
  for (const quarn::PageSurvey& s : survey.pages) {
    PageProfile p;
    p.page_index = s.page_index;
    p.content_type = s.content_type;
    p.text = s.text;
    p.char_count = s.char_count;
    // The engine counts words, paragraphs and images on every page, 0 included; the stored
    // artifact leaves a count of 0 out (serialize_file_profile). A resolution of 0 is none.
    p.word_count = s.word_count;
    p.paragraph_count = s.paragraph_count;
    p.has_images = s.has_images;
    p.image_count = s.image_count;
    p.image_dpi = s.image_dpi == 0u ? std::nullopt : s.image_dpi;
    p.color_mode = s.color_mode;
    // Widening float to double is exact, so page_survey_from_profile gets the same float back when
    // it narrows the value again.
    if (s.signature_conf) p.signature_conf = static_cast<double>(*s.signature_conf);
    p.signature_regions = s.signature_regions;
    profile.page_profiles.push_back(std::move(p));
  }
  return profile;
}

quarn::PageSurvey page_survey_from_profile(const PageProfile& profile) {
  quarn::PageSurvey s;
  s.page_index = profile.page_index;
  s.content_type = profile.content_type;
  s.text = profile.text;
  s.char_count = profile.char_count;
  // The engine's form has plain numbers for these three counts, so absent and 0 become the same.
  // The resolution below stays optional and is passed on as it is.
  s.word_count = profile.word_count.value_or(0);
  s.paragraph_count = profile.paragraph_count.value_or(0);
  s.image_count = profile.image_count.value_or(0);
  s.has_images = profile.has_images;
  s.color_mode = profile.color_mode;
  s.image_dpi = profile.image_dpi;
  if (profile.signature_conf) s.signature_conf = static_cast<float>(*profile.signature_conf);
  return s;
}

std::vector<PageProfile> parse_page_profiles(std::string_view text) {
  json::Reader reader(text, json::Input::Bytes);
  std::vector<PageProfile> profiles;
  // Reads through the vector's own JSON kind, which applies PageProfile's record table to each
  // element. The call to finish() has to come after it: that is what refuses further text behind
  // the closing bracket, which the read alone would leave unnoticed.
  json::kind_of<std::vector<PageProfile>>().read(reader, &profiles);
  reader.finish();
  return profiles;
}

}  // namespace norva::processing
