/*
 * Splits staged files into document segments in two phases around a detection step that the caller
 * runs. The prepare phase settles at once the files that need no detection and turns multi-page
 * PDFs into chunk jobs; the finalize phase merges the chunk results and replaces each file's
 * stored segments. A separate path skips detection and records every remaining file as one whole
 * segment. The notebook status ties the phases together: it becomes "analyzing" in prepare and
 * "analyzed" once no chunk work is left, and a phase that throws puts back the status it found.
 * Stored segments also act as the progress record, since files that have them are not processed
 * again by prepare.
 */
#include "norva-notebooks/src/processing/segment_detection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-processing/src/page_windows.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-processing/src/segment_seams.hpp"

namespace norva::notebooks {

namespace {

using processing::FailedFile;
using processing::FileSegments;
using processing::ProcessingError;
using processing::StagedSegment;

constexpr std::string_view kStagedSegmentType = "staged-segment";

// An empty text stands for a notebook without a meta row, which restoring_status takes to mean
// that there is nothing to put back.
std::string current_status(ProcessingHandle& handle) {
  std::optional<notebook_file::NotebookMetaRow> meta =
      processing_db_step([&] { return handle.notebook.select_notebook_meta(); });
  return meta ? meta->status : std::string();
}

// Runs the body of a step that may move the notebook status; when it fails, the status it had
// when the step began is put back (a failure to do so leaves the first error to the caller).
template <class Body>
decltype(auto) restoring_status(ProcessingHandle& handle, platform::Env& env, Body&& body) {
  // Read before the try block, so that a failure to read the status passes straight out without an
  // attempt to write one.
  const std::string before = current_status(handle);
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    if (!before.empty()) {
      try {
        set_notebook_status(handle, before, env);
      } catch (const std::exception&) {
      }
    }
    // Rethrows the error of the body, because the inner handler has already finished with its own.
    throw;
  }
}

void set_status(ProcessingHandle& handle, std::string_view status, platform::Env& env) {
  set_notebook_status(handle, status, env);
}

void store_segments(ProcessingHandle& handle, const std::vector<StagedSegment>& segments,
                    platform::Env& env) {
  store_staged_segments(handle, segments, env);
}

// Replaces the segments stored for `file_id` with `segments`, in one transaction.
void replace_file_segments(ProcessingHandle& handle, std::string_view file_id,
                           const std::vector<StagedSegment>& segments, platform::Env& env) {
  std::vector<std::string> contents;
  std::vector<std::vector<notebook_file::NewArtifactRef>> refs;
  std::vector<notebook_file::NewArtifact> artifacts;
  // The artifacts hold spans into the strings in contents. Reserving the full size up front keeps
  // those strings from moving as more are added; a reallocation would leave earlier spans pointing
  // at freed or moved text.
  contents.reserve(segments.size());
  refs.reserve(segments.size());
  artifacts.reserve(segments.size());
  for (const StagedSegment& s : segments) {
    contents.push_back(json::to_json(processing::fields_of(s)));
    refs.push_back({{"name", s.file_name, "string"}});
    // A segment without a document type gets no such reference at all, so readers see a missing
    // key and not an empty value.
    if (s.document_type) refs.back().push_back({"documentType", *s.document_type, "string"});
    const std::string& text = contents.back();
    artifacts.push_back(
        {derived_artifact_row(handle, s.id, file_id, "derived", std::string(kStagedSegmentType),
                              "application/json", env),
         std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), refs.back()});
  }
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = handle.notebook_id;
  filter.artifact_type = std::string(kStagedSegmentType);
  // The parent narrows the deletion to this one file; without it, the segments of all the
  // notebook's files would be removed.
  filter.parent_id = std::string(file_id);
  processing_db_step([&] {
    handle.notebook.write([&](notebook_file::NotebookDb& scope) {
      // The old rows have to go before the insert. Existing ids are kept as they are, so a new
      // segment that reuses an old id would otherwise be dropped silently in favour of the old
      // content.
      for (const notebook_file::ArtifactRow& row : scope.query_artifacts(filter)) {
        scope.delete_artifact_subtree(row.id);
      }
      scope.insert_new_artifacts(artifacts, notebook_file::ExistingArtifact::Keep);
    });
  });
}

FileSegments completed_file_result(const StagedFile& file, std::vector<StagedSegment> segments,
                                   std::optional<processing::SegmentDetectionStats> telemetry) {
  return {file.id, file.file_name, std::move(segments), std::nullopt, std::move(telemetry)};
}

std::vector<processing::PageText> page_texts_of(
    const std::optional<processing::FileProfile>& profile, uint32_t first, uint32_t last) {
  std::vector<processing::PageText> texts;
  if (!profile) return texts;
  for (const processing::PageProfile& page : profile->page_profiles) {
    // Both bounds are inclusive and count from 0, like the page windows: a window of 8 to 11 takes
    // four pages. Pages without text are left out, so the list can be shorter than the window and
    // each entry carries its own page index.
    if (page.page_index >= first && page.page_index <= last && !page.text.empty()) {
      texts.push_back({page.page_index, page.text});
    }
  }
  return texts;
}

// The chunk jobs of a multi-page PDF; none when the file failed (recorded in `failures`).
std::optional<std::vector<processing::SegmentChunkJob>> chunk_jobs_of(
    ProcessingHandle& handle, const StagedFile& file, std::span<const uint8_t> content,
    uint32_t pages, uint64_t file_size, const processing::SegmentDetectionPrepareRequest& request,
    std::vector<FailedFile>& failures, platform::Env& env) {
  std::vector<processing::PageWindow> windows;
  try {
    // The chunk settings are checked before the profile is read or any page is split, so unusable
    // settings cost only a failure entry for the file.
    windows = processing::check_chunk_config(pages, request.chunk_pages, request.overlap_pages);
  } catch (const ProcessingError& error) {
    processing::segment_prepare_failed(failures, file.id, file.file_name, error);
    return std::nullopt;
  }
  const std::optional<processing::FileProfile> profile = read_file_profile(handle, file.id);
  std::vector<processing::SegmentChunkJob> jobs;
  for (size_t i = 0; i < windows.size(); ++i) {
    const processing::PageWindow& w = windows[i];
    std::string base64;
    // A window over all pages needs no split: for a 10-page file, a window of 0 to 9 sends the
    // content exactly as loaded.
    if (w.start == 0 && w.end == pages - 1) {
      base64 = crypto::base64_encode(content);
    } else {
      try {
        base64 = crypto::base64_encode(
            processing::run_page_split(content, w.start, w.end, {.env = env}));
      } catch (const ProcessingError& error) {
        processing::segment_prepare_failed(failures, file.id, file.file_name, error);
        // One failed split gives up the whole file. Jobs already built for its earlier windows are
        // discarded with the local list, so the plan does not carry part of a file.
        return std::nullopt;
      }
    }
    // Each job carries its index and the total number of windows together with its page range, so
    // a result can be placed within the file without the other jobs. The page texts are those of
    // this window only and are empty when the file has no profile.
    jobs.push_back({file.id, file.file_name, i, windows.size(), pages, w.start, w.end, file_size,
                    std::move(base64), page_texts_of(profile, w.start, w.end)});
  }
  return jobs;
}

}  // namespace

std::optional<uint32_t> staged_pdf_pages(const StagedFile& file, std::span<const uint8_t> content,
                                         std::vector<FailedFile>& failures, platform::Env& env) {
  uint32_t pages = 0;
  try {
    pages = processing::run_page_count(content, {.env = env});
  } catch (const ProcessingError& error) {
    // The count listed with the staged file stands in only when counting throws. A count of 0 is
    // not an exception and goes to the failure entry below, whatever the listing says.
    if (file.page_count) return file.page_count;
    processing::segment_prepare_failed(failures, file.id, file.file_name, error);
    return std::nullopt;
  }
  if (pages > 0) return pages;
  processing::segment_prepare_failed(
      failures, file.id, file.file_name,
      ProcessingError::pdf_adapter("count pages", "no page of the file can be read"));
  return std::nullopt;
}

// The kind comes from the MIME type alone; the caller decides whether the segment counts as
// confirmed and how many pages it spans.
processing::StagedSegment staged_file_record(const StagedFile& file, bool confirmed,
                                             uint32_t page_count, platform::Env& env) {
  return processing::new_staged_document_record(file.id, file.file_name,
                                                processing::whole_file_kind(file.mime_type),
                                                confirmed, page_count, env);
}

processing::SegmentDetectionPlan prepare_segment_detection(
    ProcessingHandle& handle, const processing::SegmentDetectionPrepareRequest& request,
    platform::Env& env) {
  const std::vector<StagedFile> files = list_staged_files(handle);
  // Thrown before the status is touched, so a notebook without staged files keeps the status it
  // had.
  if (files.empty()) throw ProcessingError::no_staged_files();
  return restoring_status(handle, env, [&] {
    set_status(handle, "analyzing", env);
    processing::SegmentDetectionPlan plan;
    for (const StagedFile& file : files) {
      // Recorded before any branch, so the order covers every staged file, including those that
      // later fail or become chunk jobs.
      plan.file_order.push_back(file.id);
      std::vector<StagedSegment> stored = list_staged_segments(handle, file.id);
      // Segments from an earlier run are returned as they are, without telemetry, which lets a
      // repeated call skip the files already done.
      if (!stored.empty()) {
        plan.completed_results.push_back(
            completed_file_result(file, std::move(stored), std::nullopt));
        continue;
      }
      // Structured data counts as completed with no segments. Nothing is stored for it, so each
      // later call comes through this branch again.
      if (processing::is_structured_data(file.file_name, file.mime_type)) {
        plan.completed_results.push_back(completed_file_result(
            file, {},
            processing::skipped_file_stats(request.model, "structured-data",
                                           file.page_count.value_or(1), file.size_bytes)));
        continue;
      }
      if (file.mime_type == "application/pdf") {
        const std::optional<std::vector<uint8_t>> content =
            load_preferring_optimized(handle, file.id);
        if (!content) continue;
        const std::optional<uint32_t> pages =
            staged_pdf_pages(file, *content, plan.failed_files, env);
        if (!pages) continue;
        // A listed size of 0 is taken as unknown and replaced by the length of the loaded content,
        // which may be that of the optimised variant.
        const uint64_t file_size = file.size_bytes != 0 ? file.size_bytes : content->size();
        if (*pages > 1) {
          std::optional<std::vector<processing::SegmentChunkJob>> jobs = chunk_jobs_of(
              handle, file, *content, *pages, file_size, request, plan.failed_files, env);
          if (jobs) {
            // The jobs are moved because each one carries its pages as base64 text, which would be
            // costly to copy.
            std::move(jobs->begin(), jobs->end(), std::back_inserter(plan.chunk_jobs));
          }
          // Taken whether or not jobs were made; when none were, chunk_jobs_of has already
          // recorded the failure.
          continue;
        }
        StagedSegment whole = staged_file_record(file, true, 1, env);
        // Stored before it is moved into the result on the next statement; the other order would
        // store an emptied segment.
        store_segments(handle, {whole}, env);
        plan.completed_results.push_back(completed_file_result(
            file, {std::move(whole)},
            processing::skipped_file_stats(request.model, "single-page", 1, file_size)));
        continue;
      }
      // Other file types are not opened. Their page count is the listed one, or 1 when none is
      // listed, and the segment is confirmed at once since there is nothing to split.
      const uint32_t pages = file.page_count.value_or(1);
      StagedSegment whole = staged_file_record(file, true, pages, env);
      store_segments(handle, {whole}, env);
      plan.completed_results.push_back(completed_file_result(
          file, {std::move(whole)},
          processing::skipped_file_stats(request.model, "non-pdf", pages, file.size_bytes)));
    }
    // With no chunk job there is nothing for finalize to do, so the analysis ends here. Otherwise
    // the status stays "analyzing" until finalize_segment_detection sets it.
    if (plan.chunk_jobs.empty()) set_status(handle, "analyzed", env);
    return plan;
  });
}

// Works without restoring_status, because the status is changed only in the last step; an error
// before that leaves it as it was. Segments stored for earlier files stay, and a repeated call
// passes over them.
std::vector<processing::FailedFile> record_whole_file_segments(ProcessingHandle& handle,
                                                               platform::Env& env) {
  const std::vector<StagedFile> files = list_staged_files(handle);
  if (files.empty()) throw ProcessingError::no_staged_files();
  std::vector<FailedFile> failures;
  for (const StagedFile& file : files) {
    if (!list_staged_segments(handle, file.id).empty()) continue;
    if (processing::is_structured_data(file.file_name, file.mime_type)) continue;
    uint32_t pages = file.page_count.value_or(1);
    if (file.mime_type == "application/pdf") {
      const std::optional<std::vector<uint8_t>> content =
          load_preferring_optimized(handle, file.id);
      if (!content) continue;
      const std::optional<uint32_t> counted = staged_pdf_pages(file, *content, failures, env);
      if (!counted) continue;
      pages = *counted;
    }
    // A segment spans at least one page, so a listed page count of 0 is stored as 1.
    store_segments(handle, {staged_file_record(file, true, std::max<uint32_t>(pages, 1), env)},
                   env);
  }
  set_status(handle, "analyzed", env);
  return failures;
}

std::vector<processing::FileSegments> finalize_segment_detection(
    ProcessingHandle& handle, const processing::SegmentDetectionFinalizeRequest& request,
    platform::Env& env) {
  std::map<std::string, StagedFile, std::less<>> staged;
  for (StagedFile& file : list_staged_files(handle)) {
    // The id is copied out first because the file itself is moved into the map in the same call,
    // and the key must not be read from a moved-from object.
    std::string id = file.id;
    staged.emplace(std::move(id), std::move(file));
  }
  return restoring_status(handle, env, [&] {
    std::vector<FileSegments> results;
    for (const processing::SegmentDetectionFinalizeFile& file : request.files) {
      std::vector<processing::SegmentDetectionChunkResult> chunks = file.chunks;
      // Chunk results may arrive in any order, so they are sorted by start page and then by end
      // page: 8-17, 0-9 becomes 0-9, 8-17. Equal ranges keep the order in which they arrived. The
      // durations collected below follow this order too.
      std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
        return std::tie(a.global_start_page, a.global_end_page) <
               std::tie(b.global_start_page, b.global_end_page);
      });
      uint32_t input_tokens = 0;
      uint32_t output_tokens = 0;
      std::vector<uint64_t> durations;
      for (const auto& chunk : chunks) {
        input_tokens = processing::add_token_counts(input_tokens, chunk.usage.input_tokens);
        output_tokens = processing::add_token_counts(output_tokens, chunk.usage.output_tokens);
        durations.push_back(chunk.duration_ms);
      }
      // Only a file that did not fail and has at least one chunk is merged; the same flag decides
      // below whether usage is reported.
      const bool read = !file.failed && !chunks.empty();
      std::vector<StagedSegment> segments;
      if (read) {
        segments = processing::finalize_segments(chunks, file.file_id, file.file_name,
                                                 request.seam_merge, env);
      }
      // Reached when the file failed, had no chunks or merged to nothing. The file then gets one
      // segment over all its pages, left unconfirmed, unlike the whole-file segments of the
      // prepare phase. A total of 0 pages becomes 1, and a file no longer staged takes its id and
      // name from the request with the kind "document".
      if (segments.empty()) {
        const uint32_t pages = std::max<uint32_t>(file.total_file_pages, 1);
        auto known = staged.find(file.file_id);
        segments.push_back(known != staged.end()
                               ? staged_file_record(known->second, false, pages, env)
                               : processing::new_staged_document_record(
                                     file.file_id, file.file_name, "document", false, pages, env));
      }
      // Stored before the segments are moved into the result. Each file has its own transaction,
      // so an error at a later file restores the status but leaves the segments already replaced.
      replace_file_segments(handle, file.file_id, segments, env);

      FileSegments result{file.file_id, file.file_name, std::move(segments)};
      if (read)
        result.usage =
            processing::SegmentDetectionUsage{input_tokens, output_tokens, request.model};
      processing::SegmentDetectionStats stats;
      stats.total_duration_ms = file.total_duration_ms;
      // A failed file reports no chunks, durations or tokens even when some of its chunks came
      // back, while its total duration, size and page count are kept.
      stats.chunk_count = file.failed ? 0 : chunks.size();
      if (!file.failed) stats.chunk_durations_ms = std::move(durations);
      stats.total_input_tokens = file.failed ? 0 : input_tokens;
      stats.total_output_tokens = file.failed ? 0 : output_tokens;
      stats.file_size_bytes = file.file_size_bytes;
      stats.page_count = file.total_file_pages;
      stats.model = request.model;
      result.telemetry = std::move(stats);
      results.push_back(std::move(result));
    }
    // Set only after every file has been replaced, so "analyzed" is not shown while some still
    // wait.
    set_status(handle, "analyzed", env);
    return results;
  });
}

void stamp_segmentation_settings(ProcessingHandle& handle, std::span<const std::string> file_ids,
                                 const processing::SegmentationSettings& settings) {
  // Built once for all files, so each profile is stamped with the same keys and values.
  const auto refs = processing::segmentation_stamp_refs(settings);
  processing_db_step([&] {
    for (const std::string& file_id : file_ids) {
      const std::string profile_id = fmt::format("{}:profile", file_id);
      // A file without a profile artifact has nothing to carry the stamp and is passed over.
      if (!handle.notebook.select_artifact(profile_id)) continue;
      for (const auto& ref : refs) {
        // Each key is replaced on its own, so stamping again overwrites the earlier values and
        // leaves the profile's other references alone.
        const std::string value[] = {ref.second};
        handle.notebook.replace_artifact_refs(profile_id, ref.first, value, "string");
      }
    }
  });
}

}  // namespace norva::notebooks
