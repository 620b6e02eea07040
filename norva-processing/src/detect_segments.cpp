/*
 * Splits staged files into typed documents by asking a model about each chunk of pages. The
 * notebook plans the chunk jobs, single-segment files are classified whole, and then the jobs are
 * run file by file and their replies handed back to the notebook to finalize. Each chunk is sent
 * as a PDF, page images or page text alone, and a reply that leaves pages out is asked for once
 * more and then padded, so that later steps get every page of the chunk. A chunk that fails with a
 * SegmentInferenceError fails its file but not the run. Page keys are zero-based here, while the
 * model sees pages counted from 1 within its chunk.
 */
#include "norva-processing/src/detect_segments.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <set>

#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-processing/src/log_targets.hpp"
#include "norva-processing/src/page_ladder.hpp"
#include "norva-processing/src/segment_reply.hpp"
#include "norva-processing/src/text_runes.hpp"

namespace norva::processing {

namespace {

// "{pages}" is filled with the page count of the chunk, not of the file, since each chunk is sent
// as if it were a file numbered from 1.
constexpr std::string_view kSegmentationInstructions =
    "This file holds one or more documents on {pages} pages, numbered 1 to {pages} in the order "
    "given. Find where each document begins and ends and say what it is. Every page belongs to "
    "exactly one document; a document may run over many pages. Answer with the JSON object the "
    "schema describes, covering all {pages} pages.";
// Added after the page texts only when the settings ask for boundaries by page; it must agree with
// the reply that segment_chunk expects for the same boundaries setting.
constexpr std::string_view kPageBoundaryInstructions =
    "\n\nGive one verdict for every page from 1 to {pages}: whether a new document starts on it "
    "and the type of the document it belongs to; then list the documents that start on those "
    "pages.";
constexpr std::string_view kPageTextHeading =
    "\n\nThe text read from each page, one line a page:\n";
constexpr std::string_view kSizeNoteOpening = "This file is too large to attach (";
constexpr std::string_view kSizeNoteClosing =
    " MB); judge its pages from the page texts below.\n\n";
// The two retry texts match the two kinds of boundaries. "{covered}" is the chunk's page count
// less its uncovered pages: 3 left out of 100 gives 97.
constexpr std::string_view kCoverageRetryPages =
    "Your previous answer gave a verdict for only {covered} of the {pages} pages. Give a verdict "
    "for every page from 1 to {pages}, none left out.";
constexpr std::string_view kCoverageRetryRanges =
    "Your previous answer covered only {covered} of the {pages} pages. Cover every page from 1 to "
    "{pages} with exactly one document, none left out.";

// Characters kept of each page's text, which bound the prompt: a 250-page text chunk holds at most
// about 250 * 300 = 75,000 characters of extracted text, or 100,000 of transcribed text. The
// oversize cap gives each page more room when the chunk's PDF is over the inline limit.
constexpr size_t kTranscribedCap = 400;
constexpr size_t kExtractedCap = 300;
constexpr size_t kOversizeCap = 1000;

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, so a change of the system time cannot make the
// difference negative, which the unsigned cast would turn into a huge number.
uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The search goes on after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: an empty one is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// How many pages one request may carry for each payload. It is passed to prepare, so it decides
// how a file is cut before any chunk is read.
uint32_t chunk_pages_for(SegmentationPayload payload) {
  switch (payload) {
    case SegmentationPayload::Pdf: return 100;
    case SegmentationPayload::Thumbnails: return 80;
    case SegmentationPayload::Text: return 250;
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return 100;
}

// Lists, in ascending order, the pages of first..last that no segment holds. Both ends of a
// segment are inclusive and counted in the file's pages, not the chunk's: for pages 80 to 83 and
// one segment 80 to 81 the answer is 82 and 83. An empty reply leaves every page uncovered.
std::vector<uint32_t> uncovered_pages(const std::vector<RawChunkSegment>& segments, uint32_t first,
                                      uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t p = first; p <= last; ++p) {
    bool covered = false;
    for (const RawChunkSegment& s : segments) {
      if (s.start_page <= p && p <= s.end_page) {
        covered = true;
        break;
      }
    }
    if (!covered) out.push_back(p);
  }
  return out;
}

// The page text as a chunk shows it: line feeds as blanks, cut to `cap` characters with "...".
std::string page_line_text(std::string_view text, size_t cap) {
  // Each page must stay on one line, since the heading promises one line a page and the "Page n:"
  // prefix is what ties a text to its page.
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  // Counted and cut in code points, so a multi-byte character is not split. The dots come on top
  // of the cap: 450 characters with a cap of 300 give 300 and "...". Trimming comes last, so
  // leading blanks use up part of the cap.
  std::u32string runes = decode_runes(flat);
  if (runes.size() > cap) flat = encode_runes(std::u32string_view(runes).substr(0, cap)) + "...";
  return trim_white_space(flat);
}

// Wraps the message as an invalid request inside a SegmentInferenceError, the type detect_segments
// catches for each file, so only this file fails. Being noreturn, it lets the switch in run_chunk
// go without breaks.
[[noreturn]] void nothing_to_read(std::string message) {
  throw SegmentInferenceError::inference(
      std::make_exception_ptr(inference::InferenceError::invalid_request(std::move(message))));
}

// What the chunks of one file share. It only refers to the maps, which belong to the file's turn
// of the loop in detect_segments and must outlive it; both are keyed by zero-based page of the
// file.
struct FileWork {
  const std::map<uint32_t, std::string>& page_texts;
  const std::map<uint32_t, std::string>& renders;  // base64 of each page render
  bool thumbnails_read = false;
};

// Builds the request for one chunk, sends it, and repairs the coverage of the reply. Throws
// SegmentInferenceError when the PDF does not decode, when there is nothing to show the model, or
// when the first request fails; a failed retry is only logged.
SegmentDetectionChunkResult run_chunk(const SegmentChunkJob& job, const FileWork& work,
                                      const SegmentTaxonomy& taxonomy,
                                      const ProcessingInference& inference,
                                      const SegmentationSettings& settings) {
  const Clock::time_point started = Clock::now();
  const uint32_t first = job.global_start_page;
  const uint32_t last = job.global_end_page;
  const uint32_t n = last - first + 1;
  std::vector<uint8_t> pdf;
  try {
    // Decoded only to learn the PDF's size, since the request carries the base64 text as it
    // stands. It happens for every payload, so a chunk that does not decode fails even when only
    // its text would be sent.
    pdf = crypto::base64_decode(job.buffer_base64);
  } catch (const std::exception&) {
    throw SegmentInferenceError::decode(std::current_exception());
  }
  const uint64_t size = pdf.size();
  // The base64 length without padding, rounded up: 100 bytes give (400 + 2) / 3 = 134. The limit
  // is held against this encoded size, so under a 24 MiB limit an 18 MiB PDF just fits.
  const uint64_t inline_size = (size * 4 + 2) / 3;
  const uint64_t limit = inline_limit_bytes(default_provider_of(inference));
  const bool fits = inline_size <= limit;
  const bool transcribed = settings.ladder == SegmentationLadder::Transcribed;
  size_t cap = transcribed ? kTranscribedCap : kExtractedCap;
  // This also covers thumbnails, whose images are sent whatever the PDF's size; the text payload
  // keeps the cap of its ladder.
  if (!fits && settings.payload != SegmentationPayload::Text) cap = kOversizeCap;

  std::string section;
  // The test is on the whole file's texts. Once the file has any, each page of the chunk gets a
  // line, if only to say that it has no text, so the numbering has no gaps.
  if (settings.ladder != SegmentationLadder::None && !work.page_texts.empty()) {
    std::string lines;
    for (uint32_t p = first; p <= last; ++p) {
      if (p > first) lines += '\n';
      auto it = work.page_texts.find(p);
      lines += it == work.page_texts.end()
                   ? fmt::format("Page {}: [no text extracted]", p - first + 1)
                   : fmt::format("Page {}: {}", p - first + 1, page_line_text(it->second, cap));
    }
    section = fmt::format("{}{}", kPageTextHeading, lines);
  }
  std::string size_note;
  // The size shown is that of the PDF itself, not its encoded size: 20 MiB is about 26.7 MiB
  // encoded, so it is over a 24 MiB limit and is reported as 20.0 MB. The note promises page
  // texts; without any, the check for empty input below throws before it is sent.
  if (settings.payload == SegmentationPayload::Pdf && !fits) {
    size_note = fmt::format("{}{:.1f}{}", kSizeNoteOpening,
                            static_cast<double>(size) / 1024.0 / 1024.0, kSizeNoteClosing);
  }
  const std::string pages_text = std::to_string(n);
  const std::string main =
      replace_all(std::string(kSegmentationInstructions), "{pages}", pages_text);
  const std::string boundary =
      settings.boundaries == SegmentBoundaries::Pages
          ? replace_all(std::string(kPageBoundaryInstructions), "{pages}", pages_text)
          : std::string();

  SegmentChunkInput input;
  input.user_text =
      fmt::format("{}{}{}{}\nFILE: {}", size_note, main, section, boundary, job.file_name);
  if (settings.payload == SegmentationPayload::Thumbnails) {
    for (uint32_t p = first; p <= last; ++p) {
      auto it = work.renders.find(p);
      // A page without a render is passed over. The label before each image carries its number, so
      // the images after a gap still count as the right pages.
      if (it == work.renders.end()) continue;
      input.content_blocks.push_back(inference::TextBlock{fmt::format("Page {}", p - first + 1)});
      input.content_blocks.push_back(
          inference::DocumentBlock{inference::InferenceDocumentSource{inference::Base64Tag::Base64,
                                                                      "image/jpeg", it->second},
                                   std::nullopt});
    }
  } else if (settings.payload == SegmentationPayload::Pdf && fits) {
    input.content_blocks.push_back(inference::DocumentBlock{
        inference::InferenceDocumentSource{inference::Base64Tag::Base64, "application/pdf",
                                           job.buffer_base64},
        std::nullopt});
  }
  // Nothing but instructions would be sent, and the model could only invent an answer. For the PDF
  // payload this means that the file was over the limit, since a PDF that fits is always attached.
  if (input.content_blocks.empty() && trim_white_space(section).empty()) {
    switch (settings.payload) {
      case SegmentationPayload::Pdf:
        nothing_to_read(fmt::format(
            "{}: chunk exceeds the {}MB inline limit, so segmentation depends on the page-text "
            "ladder — but there is none. Set segmentation_payload=thumbnails (no size limit) or "
            "segmentation_ladder=transcribed.",
            job.file_name, limit / (1024 * 1024)));
      case SegmentationPayload::Thumbnails:
        nothing_to_read(fmt::format(
            "{}: segmentation_payload=thumbnails, but this chunk has no cached page renders and "
            "no page-text ladder, so there is nothing to read. Page rendering failed at ingest "
            "(check the `page images:` line in the log) or this notebook predates the render "
            "cache — re-ingest the file.",
            job.file_name));
      case SegmentationPayload::Text:
        nothing_to_read(fmt::format(
            "{}: segmentation_payload=text reads only the page-text ladder, and this chunk has "
            "none: {}.",
            job.file_name,
            transcribed ? "the page renders are missing or every page read failed (check the "
                          "`ladder read` line in the log)"
                        : "no page text was extracted; set segmentation_ladder=transcribed"));
    }
  }
  input.registry = inference.registry;
  input.model = settings.model;
  input.boundaries = settings.boundaries;
  input.taxonomy =
      taxonomy_system_block(taxonomy.document_types, taxonomy.keywords, settings.cache_taxonomy);
  input.file_name = job.file_name;
  input.chunk_index = job.chunk_index;
  input.first_page = first;
  input.page_count = n;

  // A failure of this first request is not caught here and fails the file; only the retry below is
  // optional.
  SegmentChunkResult reply = segment_chunk(input, std::nullopt, inference.services);
  SegmentDetectionChunkResult result;
  result.usage.input_tokens = reply.input_tokens;
  result.usage.output_tokens = reply.output_tokens;
  std::vector<RawChunkSegment> segments = std::move(reply.segments);
  std::vector<uint32_t> uncovered = uncovered_pages(segments, first, last);
  // True when each page left out had no image in the request. Asking again would send the same
  // images, so those pages are padded at once. If pages 4 and 7 are left out and only 4 lacks a
  // render, the retry is still made.
  const bool only_unrendered =
      settings.payload == SegmentationPayload::Thumbnails && !uncovered.empty() &&
      std::all_of(uncovered.begin(), uncovered.end(),
                  [&](uint32_t p) { return work.renders.find(p) == work.renders.end(); });
  if (only_unrendered) {
    pad_uncovered_pages(segments, first, last);
  } else if (!uncovered.empty()) {
    const uint64_t number = job.chunk_index + 1;
    platform::log_line(platform::LineLevel::Info, kSegmentsTarget,
                       "[segment_inference] {} chunk {}: reply covered {} of {} pages; retrying",
                       job.file_name, number, n - uncovered.size(), n);
    const std::string retry =
        replace_all(replace_all(std::string(settings.boundaries == SegmentBoundaries::Pages
                                                ? kCoverageRetryPages
                                                : kCoverageRetryRanges),
                                "{covered}", std::to_string(n - uncovered.size())),
                    "{pages}", pages_text);
    try {
      SegmentChunkResult again = segment_chunk(input, retry, inference.services);
      // The tokens of the retry are counted even when its answer is then dropped.
      result.usage.input_tokens = add_token_counts(result.usage.input_tokens, again.input_tokens);
      result.usage.output_tokens =
          add_token_counts(result.usage.output_tokens, again.output_tokens);
      std::vector<uint32_t> still = uncovered_pages(again.segments, first, last);
      // The second answer replaces the first only when it leaves fewer pages uncovered; on a tie
      // the first stays. The two are not merged, since their boundaries might contradict each
      // other.
      if (still.size() < uncovered.size()) {
        segments = std::move(again.segments);
        uncovered = std::move(still);
      }
    } catch (const SegmentInferenceError& e) {
      platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                         "[segment_inference] {} chunk {}: coverage retry failed: {}",
                         job.file_name, number, e.what());
    }
    // Pages may be left after a poor retry or a failed one; padding fills them so that the chunk
    // handed to finalize has no holes.
    if (!uncovered.empty()) {
      platform::log_line(
          platform::LineLevel::Warn, kSegmentsTarget,
          "[segment_inference] {} chunk {}: {} of {} pages still uncovered after retry; "
          "padded with placeholder segments",
          job.file_name, number, uncovered.size(), n);
      pad_uncovered_pages(segments, first, last);
    }
  }
  result.segments = std::move(segments);
  result.duration_ms = elapsed_ms(started);
  result.global_start_page = first;
  result.global_end_page = last;
  return result;
}

}  // namespace

// Compared in run_chunk with the base64 length of a chunk's PDF, so the largest raw PDF is about
// three quarters of it: 75 MiB for 100, 18 MiB for 24.
uint64_t inline_limit_bytes(inference::InferenceProviderId provider) noexcept {
  return provider == inference::InferenceProviderId::Anthropic ? 100ull * 1024 * 1024
                                                               : 24ull * 1024 * 1024;
}

// Runs the whole pass: plan, classify whole files, detect chunk by chunk, finalize, then gather
// the results and the files left unclassified. SegmentInferenceErrors from the page ladder or a
// chunk are kept to their file; errors from planning, classification, reading renders or
// finalizing end the run.
SegmentDetectionRun detect_segments(SegmentNotebook& notebook, const SegmentTaxonomy& taxonomy,
                                    const ProcessingInference& inference,
                                    const SegmentationSettings& settings) {
  // The classification and the ladder are given the caller's notebook: they wrap it themselves.
  CheckedSegmentNotebook checked(notebook);
  const SegmentDetectionPlan plan =
      checked.prepare({.chunk_pages = chunk_pages_for(settings.payload),
                       .overlap_pages = 2,
                       .model = settings.model});
  SegmentDetectionRun run;
  run.unclassified = classify_image_document(notebook, taxonomy, inference, settings.model,
                                             settings.escalation_model, settings.cache_taxonomy);

  // Holds pointers into the plan's jobs, so the plan must stay alive and unchanged while they are
  // used. Files are worked through in order of their id; the order of the answer is restored at
  // the end from file_order.
  std::map<std::string, std::vector<const SegmentChunkJob*>> by_file;
  for (const SegmentChunkJob& job : plan.chunk_jobs) by_file[job.file_id].push_back(&job);
  std::map<std::string, std::string> errors;
  std::vector<SegmentDetectionFinalizeFile> records;
  for (auto& entry : by_file) {
    const std::string& file_id = entry.first;
    std::vector<const SegmentChunkJob*>& jobs = entry.second;
    // The first job supplies the file's name, page count and size, and the chunks must be recorded
    // in page order. The list is never empty, as an entry exists only once a job was added.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const auto* a, const auto* b) { return a->chunk_index < b->chunk_index; });
    const Clock::time_point started = Clock::now();
    const SegmentChunkJob& head = *jobs.front();
    SegmentDetectionFinalizeFile record{
        head.file_id, head.file_name, head.total_file_pages, head.file_size_bytes, 0, false, {}};
    // Records the file as failed and drops the chunks already read, so finalize never gets half a
    // file. The caller must leave the file's turn afterwards, or the file would be recorded twice.
    // The text is kept for the unclassified report below.
    auto fail_file = [&](std::string text) {
      errors[file_id] = std::move(text);
      record.failed = true;
      record.chunks.clear();
      record.total_duration_ms = elapsed_ms(started);
      records.push_back(record);
    };

    std::map<uint32_t, std::string> page_texts;
    if (settings.ladder == SegmentationLadder::Transcribed) {
      try {
        page_texts = build_segment_page_text(notebook, file_id, head.file_name,
                                             head.total_file_pages, inference);
      } catch (const SegmentInferenceError& e) {
        platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                           "[segment_inference] Boundary detection failed for {}: page ladder: {}",
                           head.file_name, e.what());
        fail_file(fmt::format("page ladder: {}", e.what()));
        continue;
      }
    } else {
      for (const SegmentChunkJob* job : jobs) {
        // emplace keeps the first text of a page, so where chunks overlap the text from the lower
        // chunk stands.
        for (const PageText& text : job->page_texts) page_texts.emplace(text.page_index, text.text);
      }
    }
    std::map<uint32_t, std::string> renders;
    if (settings.payload == SegmentationPayload::Thumbnails) {
      for (uint32_t i = 0; i < head.total_file_pages; ++i) {
        // The notebook counts pages from 1 and the map from 0, to match the page numbers of the
        // jobs. A missing render is no error here; run_chunk skips that page.
        std::optional<std::vector<uint8_t>> image = checked.page_render(file_id, i + 1);
        if (image) renders.emplace(i, crypto::base64_encode(*image));
      }
      if (renders.size() < head.total_file_pages) {
        platform::log_line(platform::LineLevel::Info, kSegmentsTarget,
                           "[segment_inference] {} of {} page renders present for {}",
                           renders.size(), head.total_file_pages, head.file_name);
      }
    }
    const FileWork work{page_texts, renders};
    bool failed = false;
    for (const SegmentChunkJob* job : jobs) {
      try {
        record.chunks.push_back(run_chunk(*job, work, taxonomy, inference, settings));
      } catch (const SegmentInferenceError& e) {
        platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                           "[segment_inference] Boundary detection failed for {}: {}",
                           head.file_name, e.what());
        fail_file(e.what());
        failed = true;
        break;
      }
    }
    // The break above leaves only the loop over chunks; this keeps the failed file from being
    // added a second time as a good one.
    if (failed) continue;
    record.total_duration_ms = elapsed_ms(started);
    records.push_back(std::move(record));
  }

  // Failed files are passed along too, marked as failed and without chunks, so the notebook
  // decides what they end up with.
  const std::vector<FileSegments> finalized =
      checked.finalize({settings.model, records, settings.seam_merge});
  // Points into the plan's completed results and into finalized, so both must live until the files
  // are copied out. Finalized entries go in last and win when a file is in both.
  std::map<std::string, const FileSegments*> results;
  for (const FileSegments& done : plan.completed_results) results[done.file_id] = &done;
  for (const FileSegments& done : finalized) results[done.file_id] = &done;
  for (const FileSegments& done : finalized) {
    if (done.segments.size() != 1) continue;
    std::string reason;
    // A recorded error takes precedence over the lack of a type, since it says why the type is
    // missing. With no document types in the taxonomy an untyped segment is the expected outcome
    // and is not reported.
    if (auto it = errors.find(done.file_id); it != errors.end()) {
      reason = fmt::format("boundary detection failed: {}", it->second);
    } else if (!taxonomy.document_types.empty() &&
               is_untyped_document_type(done.segments.front().document_type)) {
      reason = "boundary detection returned no typed segments";
    } else {
      continue;
    }
    platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                       "[segment_inference] {} left unclassified: {}", done.file_name, reason);
    run.unclassified.push_back({done.file_id, done.file_name, std::move(reason)});
  }
  // A one-page PDF is taken whole, unread; when the pass drew the page images and this page has
  // none, it cannot be drawn: it is reported as a file that could not be read.
  if (draws_page_images(settings)) {
    for (const FileSegments& done : plan.completed_results) {
      if (!done.telemetry || done.telemetry->skipped_reason != "single-page") continue;
      if (checked.page_render(done.file_id, 1)) continue;
      const std::string reason = "its page could not be drawn";
      platform::log_line(platform::LineLevel::Warn, kSegmentsTarget,
                         "[segment_inference] {} left unclassified: {}", done.file_name, reason);
      run.unclassified.push_back({done.file_id, done.file_name, reason});
    }
  }
  // Answers files in the plan's order rather than by id, and leaves out those without a result.
  for (const std::string& id : plan.file_order) {
    auto it = results.find(id);
    if (it == results.end()) continue;
    run.files.push_back({it->second->file_id, it->second->file_name, it->second->segments});
  }
  // Only the failures found while planning; files that failed in the loop above went to finalize
  // marked as failed.
  run.failed_files = plan.failed_files;
  return run;
}

}  // namespace norva::processing
