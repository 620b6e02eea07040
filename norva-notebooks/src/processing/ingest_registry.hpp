// The process-wide set of notebooks with an automatic processing pass in flight, which keeps two
// passes off one notebook. Notebook references are compared exactly, byte for byte (a name and
// the id of the same notebook are two different entries).
//
// A pass holds an IngestMark from the moment it is admitted until it ends; the mark leaves the
// set on release or destruction, whichever way the pass exits. Threads: any; the set is locked
// only while inserting, removing or looking up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norva-platform/src/env.hpp"

namespace norva::notebooks {

// "notebook `{}` is already being processed — concurrent ingest into the same notebook is
// refused; retry once the current pass finishes"
std::string concurrent_ingest_text(std::string_view notebook_id);

class IngestMark {
 public:
  IngestMark() = default;
  IngestMark(IngestMark&& other) noexcept;
  IngestMark& operator=(IngestMark&& other) noexcept;
  IngestMark(const IngestMark&) = delete;
  IngestMark& operator=(const IngestMark&) = delete;
  ~IngestMark();

  bool held() const noexcept { return held_; }
  const std::string& notebook_id() const noexcept { return notebook_id_; }
  // Takes the notebook out of the set now; nothing when the mark holds nothing.
  void release() noexcept;
  // Takes over the entry that mark_ingesting made for the notebook.
  static IngestMark adopt(std::string notebook_id) { return IngestMark(std::move(notebook_id)); }

 private:
  friend IngestMark begin_ingest(std::string_view notebook_id);
  friend IngestMark wait_for_ingest(std::string_view notebook_id, platform::Env& env);
  friend std::optional<IngestMark> wait_for_ingest_unless(std::string_view notebook_id,
                                                          const std::function<bool()>& stopped,
                                                          platform::Env& env);
  // The notebook's mark for a caller that waits its turn: while another pass holds the notebook,
  // tries again every 500 ms for up to 300 s (on `env`'s clock), then fails as begin_ingest does.
  IngestMark wait_for_ingest(std::string_view notebook_id, platform::Env& env);
  explicit IngestMark(std::string notebook_id)
      : notebook_id_(std::move(notebook_id)), held_(true) {}

  std::string notebook_id_;
  bool held_ = false;
};

// Admits a pass on the notebook. Throws SdkError WorkflowRun with concurrent_ingest_text when a
// pass holds it already.
IngestMark begin_ingest(std::string_view notebook_id);
// The notebook's mark for a caller that waits its turn: while another pass holds the notebook,
// tries again every 500 ms for up to 300 s (on `env`'s clock), then fails as begin_ingest does.
IngestMark wait_for_ingest(std::string_view notebook_id, platform::Env& env);
// The same for a caller that may have to give up: none as soon as `stopped` answers true (asked
// before each try).
std::optional<IngestMark> wait_for_ingest_unless(std::string_view notebook_id,
                                                 const std::function<bool()>& stopped,
                                                 platform::Env& env);
// The entry without its mark, for a caller that clears it itself (clear_ingesting or adopt):
// false when the notebook is in the set already.
bool mark_ingesting(std::string_view notebook_id);
void clear_ingesting(std::string_view notebook_id);
// Whether a pass holds the notebook.
bool is_ingesting(std::string_view notebook_id);
// Whether a pass holds any notebook.
bool any_ingesting();

}  // namespace norva::notebooks
