/*
 * Takes each staged PDF that has no stored profile through profiling, optimising and storing, one
 * file at a time. The profile is written last and its presence marks the file as done, so a file
 * that stops earlier is taken up again by the next call. Profiling has to come before optimising,
 * because the optimiser works from the page profiles. Errors are sorted on the way: trouble with
 * the PDF itself becomes a warning, while failing to read the store or to write the profile is
 * thrown as FileProfileError.
 */
#include "norva-notebooks/src/processing/pending_files.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-json/src/error.hpp"
#include "norva-notebooks/src/processing/diagnostics.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-processing/src/quarn_jobs.hpp"
#include "norva-quarn/src/diagnostics.hpp"

namespace norva::notebooks {

namespace {

using processing::FileProfileError;
using processing::FileProfileErrorKind;

constexpr std::string_view kTag = "[prepare_pending_files_for_processing]";

// Runs a store read of the step; its failure ends the call as ProcessingStore.
template <class Body>
decltype(auto) store_read(Body&& body) {
  // Only store errors are translated here; anything else the body throws reaches the caller as it
  // is.
  try {
    return body();
  } catch (const processing::ProcessingStoreError&) {
    throw FileProfileError(FileProfileErrorKind::ProcessingStore, std::current_exception());
  }
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void prepare_one(ProcessingHandle& handle, const StagedFile& file, const quarn::Context& ctx,
                 platform::Env& env) {
  // A stored profile ends the work at once, before the content is loaded.
  if (store_read([&] { return read_file_profile(handle, file.id); })) return;
  // When an earlier call stored the optimised variant but not the profile, this loads that
  // variant, and the profile then describes it.
  const std::optional<std::vector<uint8_t>> content =
      store_read([&] { return load_preferring_optimized(handle, file.id); });
  if (!content) return;
  processing::FileProfile profile;
  try {
    profile = processing::run_pdf_profile(*content, ctx);
  } catch (const processing::ProcessingError& e) {
    processing_line(platform::LineLevel::Warn, "{} Profiling failed for {}: {}", kTag,
                    file.file_name, e.what());
    // No profile is stored on this path, so the file stays pending and the next call tries it
    // again.
    return;
  }
  if (profile.repair) {
    processing_line(
        platform::LineLevel::Warn,
        "{} {} did not parse as received and was repaired ({}); recorded on its file profile", kTag,
        file.file_name, *profile.repair);
  }
  try {
    const quarn::OptimizeReport report =
        processing::run_pdf_optimize(*content, profile.page_profiles, ctx);
    // A report of 0 percent or less stores no variant, and later loads keep using the staged
    // file's own content.
    if (report.reduction_percent > 0) {
      // Failing to store the variant is caught here, apart from the optimiser's own errors, so
      // that the profile is still stored below.
      try {
        write_optimized_pdf_artifact(handle, file.id, file.mime_type, report.output,
                                     static_cast<int32_t>(report.reduction_percent), env);
      } catch (const processing::ProcessingStoreError& e) {
        processing_line(platform::LineLevel::Warn, "{} Failed to store optimized PDF for {}: {}",
                        kTag, file.file_name, e.what());
      }
    }
  } catch (const processing::ProcessingError& e) {
    processing_line(platform::LineLevel::Warn, "{} Optimization skipped for {}: {}", kTag,
                    file.file_name, e.what());
  }
  // store_file_profile lets the notebook store's error through unwrapped, so it is told apart here
  // from a failure to serialise the profile.
  try {
    store_file_profile(handle, file.id, profile, env);
  } catch (const notebook_file::NotebookDbError&) {
    throw FileProfileError(FileProfileErrorKind::Store, std::current_exception());
  } catch (const json::Error&) {
    throw FileProfileError(FileProfileErrorKind::Json, std::current_exception());
  }
}

}  // namespace

void prepare_pending_files_for_processing(ProcessingHandle& handle,
                                          const std::optional<std::vector<std::string>>& file_ids,
                                          const quarn::Context& ctx) {
  platform::Env& env = ctx.clock();
  const std::vector<StagedFile> files = store_read([&] { return list_staged_files(handle); });
  for (const StagedFile& file : files) {
    if (file_ids && std::find(file_ids->begin(), file_ids->end(), file.id) == file_ids->end())
      continue;
    if (file.mime_type != "application/pdf") continue;
    prepare_one(handle, file, ctx, env);
  }
}

void store_file_profile(ProcessingHandle& handle, std::string_view staged_id,
                        const processing::FileProfile& profile, platform::Env& env) {
  const std::string id = fmt::format("{}:profile", staged_id);
  const std::string text = processing::serialize_file_profile(profile);
  std::vector<notebook_file::NewArtifactRef> refs;
  const std::pair<std::string_view, const std::optional<std::string>*> values[] = {
      {"dominant_content_type", &profile.dominant_content_type},
      {"pdf_producer", &profile.producer},
      {"pdf_creator", &profile.creator},
      {"pdf_created_date", &profile.created_date},
  };
  // The table holds pointers to the profile's optional fields, so no text is copied for a field
  // that is absent; such a field adds no reference.
  for (const auto& [key, value] : values)
    if (*value) refs.push_back({std::string(key), **value, "string"});
  // A stored profile keeps its row; its content is replaced, and its refs when it has any.
  const notebook_file::ArtifactRow row = derived_artifact_row(
      handle, id, staged_id, "derived", "file-profile", "application/json", env);
  handle.notebook.insert_new_artifact(notebook_file::NewArtifact{row, bytes_of(text), refs},
                                      notebook_file::ExistingArtifact::Update);
}

}  // namespace norva::notebooks
