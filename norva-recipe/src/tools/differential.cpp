// The second reading of a document: a second model reads the job's eligible facts from the
// document's rendered page images on its own, in a one-off request outside the run's
// conversation, and every eligible value is marked by how the two readings compare. A model that
// may take no images under the workspace's inference policy is not asked: the document counts as
// one without page images.
#include <fmt/format.h>

#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/tool.hpp"
#include "norva-recipe/src/tools/extract_job.hpp"
#include "norva-recipe/src/tools/extract_prompts.hpp"

namespace norva::recipe {

namespace {

constexpr std::string_view kSkipDifferential = "NORVA_SKIP_DIFFERENTIAL";
constexpr std::string_view kSecondReaderModel = "claude-sonnet-5";
constexpr int64_t kSecondReaderTokens = 8192;
constexpr uint32_t kMaxPages = 60;

struct PageImage {
  std::string media_type;
  std::vector<uint8_t> content;
};

// The outcome when the page images cannot be gathered, or the images in page order.
struct PageImages {
  std::optional<std::string_view> unavailable;
  std::vector<PageImage> images;
};

PageImages gather_page_images(ExtractCall& call, const DocumentCandidate& doc) {
  if (!doc.file_id || !doc.start_page || !doc.end_page || *doc.end_page < *doc.start_page) {
    return {"no-page-range", {}};
  }
  if (uint64_t{*doc.end_page} - *doc.start_page + 1 > kMaxPages) return {"too-large", {}};
  PageImages pages;
  for (uint64_t page = *doc.start_page; page <= *doc.end_page; ++page) {
    const std::string id = fmt::format("{}:page-{:04}", *doc.file_id, page + 1);
    std::optional<chat::ArtifactContent> image =
        call.host.host_get_artifact(call.run.notebook_id, id, call.stop);
    if (!image) return {"no-page-images", {}};
    pages.images.push_back(PageImage{std::move(image->mime_type), std::move(image->content)});
  }
  return pages;
}

std::optional<inference::InferenceProviderId> second_reader_provider(const ExtractCall& call) {
  return call.run.model_choice ? call.run.model_choice->inference_provider : std::nullopt;
}

// Whether the second reader's model may take the page images under the workspace's inference
// policy; one that takes no images would answer from the preamble alone. The pages are pictures
// of one kind, so the first one tells. A check that cannot be made lets the request go.
bool second_reader_sees(ExtractCall& call, const PageImages& pages) {
  const PageImage& first = pages.images.front();
  try {
    return call.host.service<notebooks::DocumentHost>()
        .host_model_document(first.content, first.media_type, second_reader_provider(call), 1,
                             call.stop)
        .has_value();
  } catch (const inference::InferenceCancelled&) {
    throw;
  } catch (const std::exception&) {
    return true;
  }
}

inference::CompleteRequest second_reader_request(ExtractCall& call, const DocumentJob& job,
                                                 std::vector<PageImage> images,
                                                 const std::vector<ReviewEntry>& eligible) {
  std::vector<inference::InferenceContentBlock> blocks;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string label = fmt::format("Page {}", i + 1);
    blocks.emplace_back(inference::TextBlock{label});
    blocks.emplace_back(inference::DocumentBlock{
        inference::InferenceDocumentSource{inference::Base64Tag::Base64,
                                           std::move(images[i].media_type),
                                           crypto::base64_encode(images[i].content)},
        label});
  }
  blocks.emplace_back(
      inference::TextBlock{page_images_preamble(job.candidate.display_name, eligible)});

  inference::CompleteRequest request;
  request.provider = second_reader_provider(call);
  request.model = std::string(kSecondReaderModel);
  request.messages.push_back(
      inference::InferenceMessage{inference::InferenceRole::User, std::move(blocks)});
  request.max_tokens = kSecondReaderTokens;
  request.json_schema = extraction_reply_schema();
  request.log_label = fmt::format("recipe.differential:{}", job.candidate.display_name);
  return request;
}

// Reads the eligible values again and marks them; answers the outcome.
std::string_view run_second_reader(ExtractCall& call, const DocumentJob& job,
                                   const WorkLists& lists) {
  if (skip_switch_on(call.env, kSkipDifferential)) {
    call.counters.differential_suppressed += lists.eligible.size();
    return "suppressed";
  }
  if (lists.eligible.empty()) return "no-eligible-fields";
  PageImages pages = gather_page_images(call, job.candidate);
  if (!pages.unavailable && !second_reader_sees(call, pages)) pages.unavailable = "no-page-images";
  if (pages.unavailable) {
    call.counters.documents_unavailable += 1;
    return *pages.unavailable;
  }

  std::string_view outcome = "ran";
  inference::InferenceResponse reply;
  try {
    reply = call.host.host_infer(
        second_reader_request(call, job, std::move(pages.images), lists.eligible), call.stop);
  } catch (const inference::InferenceCancelled&) {
    throw;
  } catch (const std::exception&) {
    mark_unanswered(lists.eligible, call.results, "error");
    outcome = "unanswered";
  }
  if (outcome == "ran") {
    record_model_usage(call.run, inference::provider_name(reply.provider_id), reply.model,
                       reply.usage);
    if (reply.stop_reason == "max_tokens" || reply.stop_reason == "refusal") {
      mark_unanswered(lists.eligible, call.results, *reply.stop_reason);
      outcome = "unanswered";
    }
  }
  if (outcome == "ran") {
    const auto fields = fact_fields_view(chat::response_text(reply.content));
    for (const ReviewEntry& entry : lists.eligible) {
      json::Value& result = call.results[entry.result_index];
      auto it = fields.find(entry.path);
      if (it == fields.end()) {
        result["differential"] = json::Value(json::Value::Object{{"unanswered", "omitted"}});
        continue;
      }
      const PageImageField& field = it->second;
      const std::string_view verdict = document_verdict_label(
          entry.value, entry.fact_type,
          field.value ? std::optional<std::string_view>(*field.value) : std::nullopt, true);
      result["differential"] = json::Value(json::Value::Object{
          {"verdict", json::Value(verdict)},
          {"value", field.value ? json::Value(*field.value) : json::Value()},
          {"label", field.label ? json::Value(*field.label) : json::Value()},
      });
    }
  }
  call.counters.documents_ran += 1;
  for (const IneligibleValue& value : lists.ineligible) {
    call.results[value.position]["differential"] = json::Value(json::Value::Object{
        {"verdict", "ineligible"},
        {"reason", json::Value(value.reason)},
    });
  }
  return outcome;
}

}  // namespace

void second_reading(ExtractCall& call, const DocumentJob& job, const WorkLists& lists) {
  const std::string_view outcome =
      call.run.differential_corroboration ? run_second_reader(call, job, lists) : "disabled";
  job.resolution.insert_or_assign("differential", json::Value(outcome));
}

}  // namespace norva::recipe
