/*
 * Lets a detection run work on an open notebook through the processing library's abstract
 * interface, by forwarding each call to the notebook functions that do the work. The class holds
 * just two references and caches nothing, so every call goes to those functions again. Its own
 * work is limited to converting between the notebook's record types and those of the interface.
 */
#include "norva-notebooks/src/processing/segment_notebook_adapter.hpp"

#include "norva-notebooks/src/processing/page_images.hpp"
#include "norva-notebooks/src/processing/segment_detection.hpp"
#include "norva-notebooks/src/processing/staged_listing.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"

namespace norva::notebooks {

namespace {

class NotebookSegments final : public processing::SegmentNotebook {
 public:
  NotebookSegments(ProcessingHandle& handle, platform::Env& env) : handle_(handle), env_(env) {}

  const std::string& notebook_id() const override { return handle_.notebook_id; }

  processing::SegmentDetectionPlan prepare(
      const processing::SegmentDetectionPrepareRequest& request) override {
    return prepare_segment_detection(handle_, request, env_);
  }
  std::vector<processing::FileSegments> finalize(
      const processing::SegmentDetectionFinalizeRequest& request) override {
    return finalize_segment_detection(handle_, request, env_);
  }

  // Narrows the staged file records to the three fields the interface carries. The strings are
  // moved, not copied, which is fine because the listing is a temporary that ends with the loop.
  std::vector<processing::StagedFileEntry> staged_files() override {
    std::vector<processing::StagedFileEntry> files;
    for (StagedFile& file : list_staged_files(handle_)) {
      files.push_back({std::move(file.id), std::move(file.file_name), std::move(file.mime_type)});
    }
    return files;
  }
  std::vector<processing::StagedSegment> staged_segments(std::string_view file_id) override {
    return list_staged_segments(handle_, file_id);
  }
  // The split step loads a file's content with this same function, so detection reads the file the
  // way the later cutting does.
  std::optional<std::vector<uint8_t>> file_bytes(std::string_view file_id) override {
    return load_preferring_optimized(handle_, file_id);
  }
  // The unqualified SegmentClassification is this namespace's own type, so the fields are carried
  // over one by one; a field added to both types must be added here too, or it is dropped.
  void apply_classification(std::string_view segment_id,
                            const processing::SegmentClassification& c) override {
    update_staged_segment(handle_, segment_id,
                          SegmentClassification{.document_type = c.document_type,
                                                .printed_title = c.printed_title,
                                                .additional_types = c.additional_types,
                                                .description = c.description,
                                                .keywords = c.keywords,
                                                .category = c.category,
                                                .parties = c.parties});
  }

  // Uses the same key as store_ladder_text, the file id with the page number, so both must be
  // given the page number in the same numbering.
  std::optional<std::string> cached_ladder_text(std::string_view file_id,
                                                uint32_t page_number) override {
    return read_ladder_cache(handle_, file_id, page_number);
  }
  std::optional<std::vector<uint8_t>> page_render(std::string_view file_id,
                                                  uint32_t page_number) override {
    return load_page_content(handle_, file_id, page_number);
  }
  void store_ladder_text(std::string_view file_id, uint32_t page_number,
                         std::string_view text) override {
    write_ladder_cache(handle_, file_id, page_number, text);
  }

 private:
  // Neither reference is owned: the environment, like the handle, has to live as long as this
  // object.
  ProcessingHandle& handle_;
  platform::Env& env_;
};

}  // namespace

std::unique_ptr<processing::SegmentNotebook> segment_notebook(ProcessingHandle& handle,
                                                              platform::Env& env) {
  return std::make_unique<NotebookSegments>(handle, env);
}

}  // namespace norva::notebooks
