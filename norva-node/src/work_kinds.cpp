/*
 * Fills the work-queue table of one kit with the addon's job runners, its item kinds and the two
 * functions that put notices and sync1 applications on a queue. The runners and item kinds come
 * from the intake, lending and notebook archive components, each added under a text name.
 */
#include "norva-node/src/work_kinds.hpp"

#include "norva-intake/src/enqueue.hpp"
#include "norva-intake/src/meridianlink.hpp"
#include "norva-intake/src/poll_inbox.hpp"
#include "norva-intake/src/watch_folder.hpp"
#include "norva-lending/src/sync1_intake.hpp"
#include "norva-lending/src/sync1_poll.hpp"
#include "norva-notebook-archive/src/archive_job.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/records.hpp"

namespace norva::node {

void fill_work_kinds(sdk::NorvaKit& kit) {
  work_queue::KindTable& table = work_queue::kind_table(kit);
  table.add_job_kind("poll-sync1", lending::poll_sync1_job_runner());
  // The kind's name is the archive component's own constant, so it is changed there and not here.
  table.add_job_kind(std::string(notebook_archive::kArchiveJobKind),
                     notebook_archive::run_archive_job);
  table.add_item_kind("sync1_application", lending::sync1_application_item_kind());
  table.add_job_kind("poll-inbox", intake::run_poll_inbox_job);
  table.add_job_kind("watch-folder", intake::run_watch_folder_job);
  table.add_item_kind("review_request", intake::review_request_item_kind());
  // Only the `json` member of what enqueue_notice returns is passed back; the rest of the result
  // is dropped here.
  table.set_notice_enqueue([](sdk::NorvaKit& k, const work_queue::EnqueueParams& p) {
    return intake::enqueue_notice(k, p.subject, p.body, p.external_ref).json;
  });
  table.set_sync1_enqueue([](sdk::NorvaKit& k, const work_queue::EnqueueSync1Params& p) {
    return lending::check_and_enqueue_sync1_application(k, p.queue, p.application_id);
  });
}

}  // namespace norva::node
