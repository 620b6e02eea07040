#include "norva-chat-host/src/document_text.hpp"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norva-chat-host/src/documents.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-inference-service/src/services.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-processing/src/markdown_ocr.hpp"
#include "norva-processing/src/model_document.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

namespace {

// The process's transcriber.
class TranscriberSlot {
 public:
  void set(Transcriber transcriber) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    transcriber_ = std::move(transcriber);
  }
  Transcriber get() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return transcriber_;
  }

 private:
  Mutex mutex_;
  Transcriber transcriber_ GUARDED_BY(mutex_);
};

TranscriberSlot& transcriber_slot() {
  static NoDestructor<TranscriberSlot> slot;
  return *slot;
}

// The model calls of a transcription: the set-up's registry on the process's services, with the
// addon run time's stop signal when the read runs inside it (kept alive until the call ends).
template <class F>
auto with_ocr_inference(const TranscriptionSetup& setup, F&& call) {
  const std::shared_ptr<dispatch::Runtime> runtime = dispatch::current_runtime();
  const processing::OcrInference inference{
      .registry = setup.registry,
      .services = inference_service::process_inference_services(
          setup.env, runtime ? &runtime->stop_signal() : nullptr)};
  return std::forward<F>(call)(inference);
}

// Markdown OCR of the processing library.
std::string ocr_whole_document(std::span<const uint8_t> bytes, std::string_view media_type,
                               const TranscriptionSetup& setup) {
  return with_ocr_inference(setup, [&](const processing::OcrInference& inference) {
    return processing::ocr_document(bytes, media_type, inference, setup.model).markdown;
  });
}

std::vector<PageTranscription> ocr_chosen_pages(std::span<const uint8_t> pdf,
                                                std::span<const uint32_t> indexes,
                                                const TranscriptionSetup& setup) {
  return with_ocr_inference(setup, [&](const processing::OcrInference& inference) {
    std::vector<PageTranscription> pages;
    for (auto& [markdown, index] :
         processing::ocr_selected_pages(pdf, indexes, inference, setup.model)) {
      pages.push_back(PageTranscription{index, std::move(markdown)});
    }
    return pages;
  });
}

// The recent transcription failures by "{notebook}/{document}", timed on the set clock or else
// on the monotonic clock of the caller's Env.
class FailureWindow {
 public:
  void set_clock(MonotonicClock clock) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    clock_ = std::move(clock);
  }
  bool failed_recently(platform::Env& env, const std::string& key) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const auto now = now_on(env);
    const auto found = failures_.find(key);
    return found != failures_.end() && elapsed(now, found->second) < kTranscriptionRetryWindow;
  }
  void record(platform::Env& env, std::string key) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const auto now = now_on(env);
    for (auto it = failures_.begin(); it != failures_.end();) {
      it = elapsed(now, it->second) >= kTranscriptionRetryWindow ? failures_.erase(it)
                                                                 : std::next(it);
    }
    failures_.insert_or_assign(std::move(key), now);
  }

 private:
  std::chrono::steady_clock::time_point now_on(platform::Env& env) const REQUIRES(mutex_) {
    return clock_ ? clock_() : env.monotonic_now();
  }
  // Whole seconds from `then` to `now`.
  static std::chrono::seconds elapsed(std::chrono::steady_clock::time_point now,
                                      std::chrono::steady_clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - then);
  }

  mutable Mutex mutex_;
  MonotonicClock clock_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> failures_
      GUARDED_BY(mutex_);
};

FailureWindow& failure_window() {
  static NoDestructor<FailureWindow> window;
  return *window;
}

std::string failure_key(std::string_view notebook_id, std::string_view document_id) {
  return fmt::format("{}/{}", notebook_id, document_id);
}

// Non-white-space characters of `text`, counted as code points.
size_t visible_chars(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (!json::is_unicode_white_space(json::next_code_point(text, pos))) ++count;
  }
  return count;
}

}  // namespace

void set_transcriber(Transcriber transcriber) { transcriber_slot().set(std::move(transcriber)); }

Transcriber current_transcriber() {
  Transcriber transcriber = transcriber_slot().get();
  if (!transcriber.ocr_document) transcriber.ocr_document = ocr_whole_document;
  if (!transcriber.transcribe_pages) transcriber.transcribe_pages = ocr_chosen_pages;
  return transcriber;
}

void set_transcription_clock(MonotonicClock clock) { failure_window().set_clock(std::move(clock)); }

bool transcription_failed_recently(platform::Env& env, std::string_view notebook_id,
                                   std::string_view document_id) {
  return failure_window().failed_recently(env, failure_key(notebook_id, document_id));
}

void record_transcription_failure(platform::Env& env, std::string_view notebook_id,
                                  std::string_view document_id) {
  failure_window().record(env, failure_key(notebook_id, document_id));
}

TranscriptionSetup transcription_setup(const KitChatHost& host) {
  sdk::NorvaKit& kit = *host.kit();
  TranscriptionSetup setup{.env = kit.env()};
  // The registry's build takes the kit state lock itself, for the secrets cache alone.
  setup.registry = inference_service::build_inference_registry(kit);
  setup.registry.observer = host.usage_meter();
  sdk::probe_sdk_state_lock(kit.state);
  setup.model = read_markdown_model(kit);
  return setup;
}

std::optional<processing::ModelDocument> document_for_model(
    const KitChatHost& host, std::span<const uint8_t> bytes, std::string_view media_type,
    std::optional<inference::InferenceProviderId> provider, uint32_t max_pages) {
  sdk::NorvaKit& kit = *host.kit();
  const TranscriptionSetup setup{.registry = inference_service::build_inference_registry(kit),
                                 .env = kit.env()};
  return with_ocr_inference(
      setup,
      [&](const processing::ProcessingInference& inference)
          -> std::optional<processing::ModelDocument> {
        const inference::InferenceProviderId chosen =
            provider ? *provider : processing::default_provider_of(inference);
        try {
          return processing::model_document(bytes, media_type, chosen, inference, max_pages);
        } catch (const inference::InferenceError& e) {
          if (e.kind() != inference::InferenceErrorKind::CapabilityUnsupported) throw;
          return std::nullopt;
        }
      });
}

void cache_transcription(const KitChatHost& host, std::string_view notebook_id,
                         std::string_view document_id, std::string_view text) {
  try {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*host.kit(), notebook_id);
    const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(text.data()),
                                           text.size());
    if (db.select_artifact(document_id)) {
      // An "ocr-document" stored without its text gets it; one with a text keeps it.
      db.insert_artifact_content(document_id, content);
      return;
    }
    notebook_file::ArtifactRow row;
    row.id = std::string(document_id);
    row.notebook_id = std::string(notebook_id);
    row.provenance = "derived";
    row.artifact_type = "ocr-document";
    row.mime_type = "text/markdown";
    row.parent_id = fmt::format("{}:pdf", document_id);
    row.inputs = "[]";
    row.created_at = platform::format_utc_millis(host.kit()->env().now());
    db.insert_new_artifact({row, content, {}}, notebook_file::ExistingArtifact::Fail);
  } catch (const std::exception&) {
    document_line(platform::LineLevel::Warn,
                  "[read_document_text] {}: transcription not cached ({})", document_id,
                  norva::chain_text(std::current_exception()));
  }
}

std::vector<uint32_t> scanned_pages_in_range(std::span<const processing::PageProfile> pages,
                                             uint32_t start, uint32_t end) {
  std::vector<uint32_t> scanned;
  for (const processing::PageProfile& page : pages) {
    const uint32_t number = page.page_index;
    if (number < start || number > end || page.content_type != "scanned") continue;
    const std::optional<std::string> text = composed_page_text(page);
    if (!text || visible_chars(*text) < 30) scanned.push_back(number);
  }
  return scanned;
}

std::string assemble_document_text(std::span<const processing::PageProfile> pages, uint32_t start,
                                   uint32_t end, const std::map<uint32_t, std::string>& by_page) {
  processing::FileProfile profile;
  profile.page_profiles.assign(pages.begin(), pages.end());
  const std::vector<std::string> composed = page_texts_of_profile(profile);
  std::string out;
  for (uint64_t page = start; page <= end; ++page) {
    std::string_view piece;
    if (const auto found = by_page.find(static_cast<uint32_t>(page)); found != by_page.end()) {
      piece = json::trim_unicode(found->second);
    }
    if (piece.empty() && page < composed.size()) piece = json::trim_unicode(composed[page]);
    if (piece.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += piece;
  }
  return out;
}

std::optional<std::string> transcribe_scanned_pages(const KitChatHost& host,
                                                    std::string_view notebook_id,
                                                    std::string_view document_id,
                                                    std::span<const processing::PageProfile> pages,
                                                    std::span<const uint32_t> scanned,
                                                    uint32_t start, uint32_t end) {
  if (transcription_failed_recently(host.kit()->env(), notebook_id, document_id)) {
    return std::nullopt;
  }
  const TranscriptionSetup setup = transcription_setup(host);
  std::optional<StoredDocument> document;
  {
    notebook_file::NotebookDb db = notebooks::resolve_notebook_ref(*host.kit(), notebook_id);
    document = read_document_info(db, document_id);
  }
  if (!document || document->media_type != "application/pdf") return std::nullopt;
  std::vector<uint32_t> indexes;
  for (uint32_t page : scanned) indexes.push_back(page - start);
  std::vector<PageTranscription> transcribed;
  try {
    transcribed = current_transcriber().transcribe_pages(document->bytes, indexes, setup);
  } catch (const std::exception&) {
    document_line(platform::LineLevel::Warn,
                  "[read_document_text] {}: scanned pages not transcribed ({})", document_id,
                  current_host_error().what());
    if (!processing::scanned_pages_refusal(std::current_exception())) {
      record_transcription_failure(host.kit()->env(), notebook_id, document_id);
    }
    return std::nullopt;
  }
  std::map<uint32_t, std::string> by_page;
  for (PageTranscription& page : transcribed) {
    by_page.insert_or_assign(page.index + start, std::move(page.text));
  }
  std::string text = assemble_document_text(pages, start, end, by_page);
  if (text.empty()) return std::nullopt;
  cache_transcription(host, notebook_id, document_id, text);
  return text;
}

chat::HostError scanned_pages_error(std::string_view subject, const std::exception_ptr& refusal) {
  return chat::HostError(
      fmt::format("{} has no text to read: {}", subject, norva::chain_text(refusal)),
      chat::HostErrorKind::Failed, refusal);
}

chat::HostError artifact_not_text_error(std::span<const uint8_t> bytes) {
  return chat::HostError(
      fmt::format("this artifact is a file of {} bytes, not text", bytes.size()));
}

}  // namespace norva::chat_host
