/*
 * Turns one chunk of a PDF into a model request, sends it from a short-lived thread and reads the
 * JSON answer back as segments. segment_chunk drives this: it builds the request, has
 * run_on_segment_worker carry the call and its exceptions across the thread boundary, then parses
 * the text. The boundary shape picks both the schema in the request and the reader of the reply,
 * so the two must change together.
 */
#include "norva-processing/src/segment_inference.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "norva-inference/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-processing/src/model_settings.hpp"
#include "norva-processing/src/segment_reply.hpp"

namespace norva::processing {

namespace {

// An exception_ptr cannot be inspected directly, so it is rethrown here to reach its message. A
// null pointer and an exception not derived from std::exception both give the fixed text.
std::string text_of(const std::exception_ptr& cause) {
  try {
    if (cause) std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

constexpr std::string_view kTaxonomyIntro =
    "The documents in this file are to be named with the institution's document types. Use the "
    "label of the type that fits a document best as its document_type; aliases are other names "
    "of the same type. The document types:\n";
constexpr std::string_view kTaxonomyKeywords =
    "\n\nKeywords that may describe a document further:\n";
constexpr std::string_view kTaxonomyClosing =
    "\n\nWhen no listed type fits, give a short plain name of the document. Choose keywords only "
    "from the list.";

// For example, label Invoice with aliases Bill and Statement in category Finance gives - "Invoice"
// (aliases: Bill, Statement) [Finance], followed by the description when asked for.
std::string term_line(const SegmentTaxonomyTerm& term, bool with_description) {
  std::string aliases =
      term.aliases.empty() ? "none" : fmt::format("{}", fmt::join(term.aliases, ", "));
  std::string line = fmt::format("- \"{}\" (aliases: {}) [{}]", term.label, aliases, term.category);
  if (with_description) line += fmt::format(" — {}", term.description);
  return line;
}

// Puts line breaks between terms only, with none after the last, since the text that follows
// brings its own blank line. No terms give an empty string.
std::string joined_lines(const std::vector<SegmentTaxonomyTerm>& terms, bool with_description) {
  std::string out;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += '\n';
    out += term_line(terms[i], with_description);
  }
  return out;
}

}  // namespace

// The message is fixed here from the cause's text, and the cause itself is passed along beside it.
// The other three factories work the same way.
SegmentInferenceError SegmentInferenceError::processing(std::exception_ptr cause) {
  return {SegmentInferenceErrorKind::Processing,
          fmt::format("segment inference processing error: {}", text_of(cause)), cause};
}
SegmentInferenceError SegmentInferenceError::inference(std::exception_ptr cause) {
  return {SegmentInferenceErrorKind::Inference,
          fmt::format("segment inference: {}", text_of(cause)), cause};
}
SegmentInferenceError SegmentInferenceError::json(std::exception_ptr cause) {
  return {SegmentInferenceErrorKind::Json,
          fmt::format("segment inference JSON error: {}", text_of(cause)), cause};
}
SegmentInferenceError SegmentInferenceError::decode(std::exception_ptr cause) {
  return {SegmentInferenceErrorKind::Decode,
          fmt::format("segment inference decode error: {}", text_of(cause)), cause};
}

std::optional<inference::InferenceTextBlock> taxonomy_system_block(
    const std::vector<SegmentTaxonomyTerm>& document_types,
    const std::vector<SegmentTaxonomyTerm>& keywords, bool cache) {
  // One filled list is enough to go on; the empty one then leaves its heading with no lines under
  // it.
  if (document_types.empty() && keywords.empty()) return std::nullopt;
  std::string text;
  text += kTaxonomyIntro;
  text += joined_lines(document_types, true);
  text += kTaxonomyKeywords;
  text += joined_lines(keywords, false);
  text += kTaxonomyClosing;
  inference::InferenceTextBlock block;
  block.text = std::move(text);
  if (cache) block.cache_control = inference::InferenceCacheControl::Ephemeral;
  return block;
}

inference::CompleteRequest segment_chunk_request(const SegmentChunkInput& input,
                                                 const std::optional<std::string>& retry) {
  inference::CompleteRequest request;
  // When a registry is set, its provider choice counts even if empty: the options' provider is
  // then not consulted and the fixed default applies.
  request.provider =
      (input.registry ? input.registry->default_provider : input.options.default_provider)
          .value_or(inference::InferenceProviderId::Anthropic);
  request.model = input.model;
  if (input.taxonomy) {
    request.system = std::vector<inference::InferenceTextBlock>{*input.taxonomy};
  }
  std::vector<inference::InferenceContentBlock> content = input.content_blocks;
  // The user text goes last, after the chunk's content blocks, and a retry instruction joins it in
  // the same block, not as a further message.
  content.push_back(inference::TextBlock{retry ? fmt::format("{}\n\n{}", input.user_text, *retry)
                                               : input.user_text});
  request.messages.push_back({inference::InferenceRole::User, std::move(content)});
  const bool pages = input.boundaries == SegmentBoundaries::Pages;
  request.max_tokens = pages ? 32768 : 24576;
  request.effort = effort_for_model(
      input.model, retry ? inference::EffortLevel::Xhigh : inference::EffortLevel::High);
  request.thinking = adaptive_thinking_for_model(input.model);
  request.json_schema = pages ? segment_reply_schema() : segment_fields_schema();
  // Indexes count from 0 but the label from 1, so chunk_index 0 shows as chunk=1.
  request.log_label =
      fmt::format("notebooks/segment file={} chunk={}", input.file_name, input.chunk_index + 1);
  return request;
}

inference::InferenceResponse processing_call_task(const inference::CompleteRequest& request,
                                                  inference::InferenceRegistryOptionsJson options,
                                                  const inference::InferenceServices& services) {
  return processing_call_task(request, inference::take_inference_options(std::move(options)),
                              services);
}

inference::InferenceResponse processing_call_task(const inference::CompleteRequest& request,
                                                  inference::InferenceRegistryOptions registry,
                                                  const inference::InferenceServices& services) {
  // The registry is a local that lives until the completion returns, so each call builds its own.
  const inference::InferenceRegistry built =
      inference::new_inference_registry(std::move(registry), services);
  return inference::complete_gated_with_retry(built, request);
}

inference::InferenceResponse run_on_segment_worker(
    const std::function<inference::InferenceResponse()>& task) {
  std::optional<inference::InferenceResponse> result;
  std::exception_ptr failure;
  std::thread worker;
  try {
    // The lambda writes to this function's locals by reference, so nothing here may read them or
    // return before the join.
    worker = std::thread([&] {
      try {
        result.emplace(task());
      } catch (...) {
        // An exception that left the thread function would end the process through std::terminate,
        // so it is kept for the waiting thread instead.
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // Only a failed thread start lands here, as the task's own exceptions are caught inside the
    // lambda.
    throw inference::InferenceError::transport("failed to spawn thread");
  }
  worker.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const inference::InferenceError&) {
      // Rethrown as it is, so segment_chunk can still catch it by type and the original text is
      // kept.
      throw;
    } catch (const inference::InferenceCancelled&) {
      throw;
    } catch (const std::exception& e) {
      throw inference::InferenceError::transport(
          fmt::format("segment worker thread panicked: {}", e.what()));
    } catch (...) {
      throw inference::InferenceError::transport(
          "segment worker thread panicked: unknown panic payload");
    }
  }
  return std::move(*result);
}

SegmentChunkResult segment_chunk(const SegmentChunkInput& input,
                                 const std::optional<std::string>& retry,
                                 const inference::InferenceServices& services) {
  const inference::CompleteRequest request = segment_chunk_request(input, retry);
  inference::InferenceResponse response;
  try {
    // Both overloads take their configuration by value, so the input is copied, not consumed, and
    // can serve another attempt.
    response = run_on_segment_worker([&] {
      return input.registry ? processing_call_task(request, *input.registry, services)
                            : processing_call_task(request, input.options, services);
    });
  } catch (const inference::InferenceError&) {
    throw SegmentInferenceError::inference(std::current_exception());
  }
  std::string_view text;
  for (const inference::InferenceContentBlock& block : response.content) {
    if (const auto* t = std::get_if<inference::TextBlock>(&block)) {
      // This is a view into response, which must stay alive and unchanged until the parse below is
      // done. Later text blocks are ignored.
      text = t->text;
      break;
    }
  }
  json::Value reply;
  try {
    reply = json::parse(text);
  } catch (const json::Error&) {
    throw SegmentInferenceError::json(std::current_exception());
  }
  SegmentChunkResult result;
  if (input.boundaries == SegmentBoundaries::Pages) {
    result.segments = segments_from_pages(reply, input.first_page, input.page_count);
  } else {
    // The ranges shape keeps its list under "segments" in an object; a reply of another JSON type
    // hands the reader a null pointer.
    result.segments = segments_from_ranges(reply.is_object() ? reply.find("segments") : nullptr,
                                           input.first_page, input.page_count);
  }
  result.input_tokens = static_cast<uint32_t>(response.usage.input_tokens);
  result.output_tokens = static_cast<uint32_t>(response.usage.output_tokens);
  return result;
}

}  // namespace norva::processing
