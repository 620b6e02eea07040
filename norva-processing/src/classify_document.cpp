/*
 * Asks a model what kind of document a staged image or PDF is, and records the answer on the
 * file's single, still untyped segment. Each file's request joins a system block built from the
 * taxonomy, the file in a form the provider takes, and a fixed instruction, with a JSON schema for
 * the reply. The reply is read leniently into a classification and applied to the notebook. A
 * failed or typeless answer leads to one more attempt with the escalation model, and files still
 * without a type are returned with the reasons.
 */
#include "norva-processing/src/classify_document.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/log_targets.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/src/model_document.hpp"
#include "norva-processing/src/model_settings.hpp"
#include "norva-processing/src/segment_reply.hpp"
#include "norva-processing/src/text_runes.hpp"

namespace norva::processing {

namespace {

// The most pages of a PDF shown as pictures to a model that takes no PDF: the first window of a
// transcription, enough to tell what a document is.
constexpr uint32_t kClassificationPages = kOcrWindowPages;

// The placeholder is filled by plain text replacement, not by fmt. The fields asked for here are
// described again in the schema, so the two should change together.
constexpr std::string_view kClassificationInstruction =
    "The attached file, \"{file_name}\", is one document. Say which document type of the "
    "institution's list it is: give the type's label as document_type (a short plain name when "
    "no listed type fits), the title printed on it, other types it also serves as, a one-line "
    "description, keywords from the list, its category, the people and organisations it names, "
    "and your confidence from 0 to 100.";

// Builds one schema node; the list helper below adds the item type to the same shape.
json::Value typed(std::string_view type, std::string_view description) {
  json::Value v = json::Value::object();
  v["type"] = type;
  v["description"] = description;
  return v;
}

json::Value string_list(std::string_view description) {
  json::Value v = typed("array", description);
  json::Value items = json::Value::object();
  items["type"] = "string";
  v["items"] = std::move(items);
  return v;
}

// The alias is tried only when the first key is not found, so a value of the wrong kind under the
// first key is not looked up again. The pointer refers into the reply, which must outlive it.
const json::Value* member(const json::Value& reply, std::string_view key,
                          std::string_view alias = {}) {
  if (!reply.is_object()) return nullptr;
  if (const json::Value* v = reply.find(key)) return v;
  return alias.empty() ? nullptr : reply.find(alias);
}

// A missing member or one of another kind gives no value instead of an error, so one bad field
// does not spoil the whole reply.
std::optional<std::string> string_of(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string()->view());
}

std::vector<std::string> strings_of(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || v->as_array() == nullptr) return out;
  for (const json::Value& item : *v->as_array()) {
    // Items that are not strings are dropped and the rest keep their order: ["a", 3, "b"] gives
    // "a" and "b".
    if (item.is_string()) out.emplace_back(item.as_string()->view());
  }
  return out;
}

// The search resumes after the inserted text, so a file itself named "{file_name}.pdf" is not
// expanded again, which would never end. The text searched for must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Blocks of other kinds before the text are passed over; a response without a text block gives an
// empty string.
std::string first_text(const inference::InferenceResponse& response) {
  for (const inference::InferenceContentBlock& block : response.content) {
    if (const auto* t = std::get_if<inference::TextBlock>(&block)) return t->text;
  }
  return {};
}

}  // namespace

// The pointer parameter only selects the overload by type and is not read. The description is
// built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const json::RecordDesc& record_desc(const UnclassifiedFile*) {
  using U = UnclassifiedFile;
  static const NoDestructor<json::RecordDesc> d(
      json::record<U>("UnclassifiedFile",
                      {json::field<&U::file_id>("fileId"), json::field<&U::file_name>("fileName"),
                       json::field<&U::reason>("reason")}));
  return *d;
}

// Every property is also listed as required and no others are allowed, so a new one has to be
// added in both places, and to the reply reader if its value is to be kept.
json::Value classification_schema() {
  json::Value properties = json::Value::object();
  properties["printed_title"] = typed("string", "The title printed on the document, as printed.");
  properties["document_type"] =
      typed("string", "The label of the institution's document type that fits the document.");
  properties["additional_types"] = string_list("Other document types the document also serves as.");
  properties["description"] = typed("string", "One line on what the document is.");
  properties["keywords"] = string_list("Keywords of the institution's list that fit the document.");
  properties["category"] = typed("string", "The category of the document type.");
  properties["parties"] = string_list("The people and organisations the document names.");
  properties["confidence"] = typed("integer", "How sure the answer is, from 0 to 100.");
  json::Value schema = json::Value::object();
  schema["additionalProperties"] = false;
  schema["properties"] = std::move(properties);
  schema["required"] = json::Value(
      std::vector<json::Value>{"printed_title", "document_type", "additional_types", "description",
                               "keywords", "category", "parties", "confidence"});
  schema["type"] = "object";
  return schema;
}

std::string_view classification_instruction() noexcept { return kClassificationInstruction; }

// Takes the schema's snake_case names and, for the three names of two words, camelCase as well.
// Missing lists become empty, and a missing description or category stays unset.
SegmentClassification read_classification(const json::Value& reply) {
  SegmentClassification c;
  // A missing type and a blank one both end up as an empty string, which the caller then tests.
  c.document_type =
      trim_white_space(string_of(member(reply, "document_type", "documentType")).value_or(""));
  if (std::optional<std::string> title =
          string_of(member(reply, "printed_title", "printedTitle"))) {
    std::string trimmed = trim_white_space(*title);
    // A title of white space alone is treated as not printed, so the field stays unset.
    if (!trimmed.empty()) c.printed_title = std::move(trimmed);
  }
  c.additional_types = strings_of(member(reply, "additional_types", "additionalTypes"));
  c.description = string_of(member(reply, "description"));
  c.keywords = strings_of(member(reply, "keywords"));
  c.category = string_of(member(reply, "category"));
  c.parties = strings_of(member(reply, "parties"));
  return c;
}

// Works through the files one at a time. The result names only files that were tried and got no
// type; files passed over by the checks at the top of the loop are not reported.
std::vector<UnclassifiedFile> classify_image_document(SegmentNotebook& notebook,
                                                      const SegmentTaxonomy& taxonomy,
                                                      const ProcessingInference& inference,
                                                      std::string_view model,
                                                      std::string_view escalation_model,
                                                      bool cache_taxonomy) {
  std::vector<UnclassifiedFile> unclassified;
  // Without document types there is nothing to choose from, so no model is called and no file is
  // reported.
  if (taxonomy.document_types.empty()) return unclassified;
  // Built once and reused in each request, as the taxonomy is the same for all files.
  const std::optional<inference::InferenceTextBlock> system =
      taxonomy_system_block(taxonomy.document_types, taxonomy.keywords, cache_taxonomy);
  CheckedSegmentNotebook checked(notebook);
  const std::vector<StagedFileEntry> files = checked.staged_files();
  for (const StagedFileEntry& file : files) {
    if (!file.mime_type.starts_with("image/") && file.mime_type != "application/pdf") continue;
    const std::vector<StagedSegment> segments = checked.staged_segments(file.id);
    // The answer describes the file as a whole, so it fits only a file with exactly one segment,
    // and a type already set is not overwritten.
    if (segments.size() != 1 || !is_untyped_document_type(segments.front().document_type)) {
      continue;
    }
    const std::optional<std::vector<uint8_t>> bytes = checked.file_bytes(file.id);
    if (!bytes) continue;
    // Collects one entry for each step that fails, in order, for the final report.
    std::vector<std::string> reasons;
    // The file in a form the provider may take; a file it cannot be shown is not asked about.
    std::optional<ModelDocument> carried;
    // A failure here leaves the carried document empty, so the attempt loop is skipped and the
    // file is reported with this reason while the others go on.
    try {
      carried = model_document(*bytes, file.mime_type, default_provider_of(inference), inference,
                               kClassificationPages);
    } catch (const std::exception& e) {
      reasons.push_back(fmt::format("the file cannot be shown to the model: {}", e.what()));
    }
    // The file name is put into the instruction alone; the lead text goes in front unchanged.
    const std::string instruction =
        (carried ? carried->lead : std::string()) +
        replace_all(std::string(kClassificationInstruction), "{file_name}", file.file_name);

    bool classified = false;
    // The first attempt uses the normal model and the second the escalation model; the loop ends
    // early once a type has been applied.
    for (int attempt = 1; carried && attempt <= 2 && !classified; ++attempt) {
      const std::string attempt_model(attempt == 1 ? model : escalation_model);
      inference::CompleteRequest request;
      if (system) request.system = std::vector<inference::InferenceTextBlock>{*system};
      // Copied, not moved, because a second attempt needs the same blocks. The instruction follows
      // the document.
      std::vector<inference::InferenceContentBlock> blocks = carried->blocks;
      blocks.push_back(inference::TextBlock{instruction});
      request.messages.push_back({inference::InferenceRole::User, std::move(blocks)});
      request.model = attempt_model;
      request.provider = default_provider_of(inference);
      request.max_tokens = 8192;
      // Effort and thinking depend on the model, so they are worked out anew for each attempt.
      request.effort = effort_for_model(attempt_model, inference::EffortLevel::High);
      request.thinking = adaptive_thinking_for_model(attempt_model);
      request.json_schema = classification_schema();
      request.log_label = fmt::format("notebooks/classify-image file={}", file.file_name);

      json::Value reply;
      try {
        const inference::InferenceResponse response = run_on_segment_worker(
            [&] { return processing_call_task(request, inference.registry, inference.services); });
        // Parsing stays inside the try block so that a malformed reply counts as a failed attempt,
        // just like a failed call.
        reply = json::parse(first_text(response));
      } catch (const std::exception& e) {
        // Cancellation must stop the whole run: treated as an ordinary failure it would start the
        // second attempt and then the next file.
        if (dynamic_cast<const inference::InferenceCancelled*>(&e) != nullptr) throw;
        platform::log_line(
            platform::LineLevel::Warn, kSegmentsTarget,
            "[segment_inference] document classification failed for {} (attempt {}, model "
            "{}): {}",
            file.file_name, attempt, attempt_model, e.what());
        reasons.push_back(fmt::format("model {} failed: {}", attempt_model, e.what()));
        continue;
      }
      const SegmentClassification classification = read_classification(reply);
      // A well-formed reply can still lack a usable type; that uses up the attempt too, but adds
      // only a reason and no log line of its own.
      if (is_untyped_document_type(classification.document_type)) {
        reasons.push_back(fmt::format("model {} returned no document type", attempt_model));
        continue;
      }
      // Outside the try block, so an error while storing the result reaches the caller and is not
      // put down to the model.
      checked.apply_classification(segments.front().id, classification);
      classified = true;
    }
    if (!classified) {
      // Two failed attempts give one text, such as "model A failed: timeout; model B returned no
      // document type", used for both the log and the returned entry.
      const std::string joined = fmt::format("{}", fmt::join(reasons, "; "));
      platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                         "[segment_inference] {} left unclassified: {}", file.file_name, joined);
      unclassified.push_back({file.id, file.file_name, joined});
    }
  }
  return unclassified;
}

}  // namespace norva::processing
