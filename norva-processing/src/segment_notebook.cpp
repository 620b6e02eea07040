/*
 * Forwards store calls to the wrapped notebook through one shared exception filter, so a standard
 * exception from any store reaches the detection steps as one error type. Each method passes a
 * lambda that captures its arguments by reference and runs before the method returns, so they need
 * to live no longer than the call.
 */
#include "norva-processing/src/segment_notebook.hpp"

#include <exception>
#include <utility>

namespace norva::processing {

namespace {

// The one translation of a notebook's failure (see CheckedSegmentNotebook).
template <class Body>
decltype(auto) checked(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const SegmentInferenceError&) {
    // Stands ahead of the general handler so that an error which already has a kind, such as Json,
    // keeps it instead of being wrapped as Processing.
    throw;
  } catch (const std::exception&) {
    // Must run inside the handler, where current_exception still refers to the store's failure. An
    // exception not derived from std::exception passes both handlers unwrapped.
    throw SegmentInferenceError::processing(std::current_exception());
  }
}

}  // namespace

SegmentDetectionPlan CheckedSegmentNotebook::prepare(
    const SegmentDetectionPrepareRequest& request) {
  return checked([&] { return notebook_.prepare(request); });
}

std::vector<FileSegments> CheckedSegmentNotebook::finalize(
    const SegmentDetectionFinalizeRequest& request) {
  return checked([&] { return notebook_.finalize(request); });
}

std::vector<StagedFileEntry> CheckedSegmentNotebook::staged_files() {
  return checked([&] { return notebook_.staged_files(); });
}

std::vector<StagedSegment> CheckedSegmentNotebook::staged_segments(std::string_view file_id) {
  return checked([&] { return notebook_.staged_segments(file_id); });
}

std::optional<std::vector<uint8_t>> CheckedSegmentNotebook::file_bytes(std::string_view file_id) {
  // An empty optional is an ordinary answer and comes back as it is; only a throw is translated.
  return checked([&] { return notebook_.file_bytes(file_id); });
}

void CheckedSegmentNotebook::apply_classification(std::string_view segment_id,
                                                  const SegmentClassification& classification) {
  // The lambda returns nothing, so checked deduces void and the same filter serves.
  checked([&] { notebook_.apply_classification(segment_id, classification); });
}

std::optional<std::string> CheckedSegmentNotebook::cached_ladder_text(std::string_view file_id,
                                                                      uint32_t page_number) {
  return checked([&] { return notebook_.cached_ladder_text(file_id, page_number); });
}

std::optional<std::vector<uint8_t>> CheckedSegmentNotebook::page_render(std::string_view file_id,
                                                                        uint32_t page_number) {
  return checked([&] { return notebook_.page_render(file_id, page_number); });
}

void CheckedSegmentNotebook::store_ladder_text(std::string_view file_id, uint32_t page_number,
                                               std::string_view text) {
  checked([&] { notebook_.store_ladder_text(file_id, page_number, text); });
}

}  // namespace norva::processing
