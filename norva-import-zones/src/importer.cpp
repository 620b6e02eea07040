/*
 * Fills notebooks from the accounts of a zone folder in two halves. The caller's half,
 * import_into_notebooks, scans, checks the computer and the product, creates the missing notebooks
 * and claims the accounts, under one process-wide gate. It then registers a progress entry, counts
 * the job in the kit's KitImports slot and hands it to ZoneImportQueue. The queue's single thread
 * runs the other half, run_zone_import, which stages the documents, runs the processing pass and
 * reports through the progress entry. Both halves rely on the KitImports count, which has to go up
 * before the job is sent.
 */
#include "norva-import-zones/src/importer.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include "norva-catalog/src/catalog.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/processing/auto_process.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-notebooks/src/processing/ingest_settings.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staging.hpp"
#include "norva-notebooks/src/status.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-processing/src/renderer_probe.hpp"
#include "norva-processing/src/upload_gate.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::import_zones {

namespace {

constexpr std::string_view kLog = "norva_import_zones";

// The zone imports of one kit. The kit that a host hands over is borrowed, so the zone import
// thread uses it only while this slot counts its job: the kit's end (which destroys its slots
// before its stores) tells the kit's jobs to stop and waits until none runs.
class KitImports {
 public:
  KitImports() = default;
  KitImports(const KitImports&) = delete;
  KitImports& operator=(const KitImports&) = delete;
  // Returns at once when the count is already zero, so a kit_ending call made earlier costs
  // nothing here.
  ~KitImports() { kit_ending(); }
  // Before any of the kit's slots goes: a running job may still use them.
  void kit_ending() noexcept NO_THREAD_SAFETY_ANALYSIS {
    // Set before the wait, so that a running job leaves at its next check instead of working
    // through its remaining documents while the kit's end waits.
    closing_.store(true);
    mutex_.lock();
    idle_.wait(mutex_, [this]() NO_THREAD_SAFETY_ANALYSIS { return active_ == 0; });
    mutex_.unlock();
  }
  // Counts a job from its hand-over, not from its start, so that the kit's end also waits for jobs
  // still in the queue.
  void begin() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    ++active_;
  }
  // The job's last use of its kit.
  void end() EXCLUDES(mutex_) {
    // Woken under the lock: the kit's end may return as soon as it sees no job, and it frees
    // this object then, so nothing of it may be touched once the lock is given up.
    const MutexLock lock(mutex_);
    --active_;
    idle_.notify_all();
  }
  // Atomic, so the import thread can ask between documents without taking the mutex.
  bool closing() const noexcept { return closing_.load(); }

 private:
  Mutex mutex_;
  std::condition_variable_any idle_;
  uint64_t active_ GUARDED_BY(mutex_) = 0;
  std::atomic<bool> closing_{false};
};

// A job of the zone import thread: the accounts to fill, with their notebooks.
struct ZoneImportJob {
  // Lives in the kit's own slot, so it must not be used once end() has counted this job out.
  KitImports* imports = nullptr;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string zone_id;
  std::string progress_id;
  // Set from outside to make the job give up; the thread polls it between documents and while it
  // waits for another pass.
  std::shared_ptr<std::atomic<bool>> cancel;
  std::vector<AccountGroup> groups;
  // Ids of the notebooks this import made itself. When an account fails, this set decides whether
  // its notebook goes to the trash, so one that existed before is left alone.
  std::set<std::string> created;
};

void run_zone_import(ZoneImportJob& job);

// A first-in, first-out queue with one worker, so two jobs do not run at the same time, even when
// they belong to different kits.
class ZoneImportQueue {
 public:
  void send(ZoneImportJob job) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      jobs_.push_back(std::move(job));
      // Checked under the lock, so that two first senders can't start two threads. The new thread
      // blocks on the same mutex until this send has let go.
      if (!started_) {
        started_ = true;
        // Detached, because serve() does not return and a join would wait for ever.
        std::thread([this] { serve(); }).detach();
      }
    }
    arrived_.notify_one();
  }

 private:
  [[noreturn]] void serve() NO_THREAD_SAFETY_ANALYSIS {
    // Linux takes at most 15 characters plus the terminator here; a longer name is refused and the
    // thread keeps its old one.
    pthread_setname_np(pthread_self(), "norva-zone-imp");
    while (true) {
      mutex_.lock();
      // The predicate covers a job that was queued before the thread came to wait, whose
      // notification it missed, and spurious wake-ups.
      arrived_.wait(mutex_, [this]() NO_THREAD_SAFETY_ANALYSIS { return !jobs_.empty(); });
      ZoneImportJob job = std::move(jobs_.front());
      jobs_.pop_front();
      mutex_.unlock();
      // Run with the mutex free: an import can take long, and send() would otherwise hold up a
      // caller who still has the import gate.
      run_zone_import(job);
    }
  }

  Mutex mutex_;
  std::condition_variable_any arrived_;
  std::deque<ZoneImportJob> jobs_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;
};

// Kept past static destruction, since the detached thread may still be waiting on the queue's
// mutex and condition when the process exits.
ZoneImportQueue& zone_import_queue() {
  static NoDestructor<ZoneImportQueue> queue;
  return *queue;
}

Mutex& zone_import_gate() {
  static NoDestructor<Mutex> gate;
  return *gate;
}

// The run time shuts down, or the job's kit closes.
bool stopping(const ZoneImportJob& job) {
  // Without a current runtime, the closing of the kit alone decides.
  const auto runtime = dispatch::current_runtime();
  return (runtime && runtime->stop_signal().requested()) || job.imports->closing();
}

// Stages one document; answers false (after the warning) when it was not staged. A file that
// carries the PDF signature but that the engine cannot read is refused here, before staging.
bool stage_document(const notebooks::NotebookHandle& notebook, const WalkedDocument& document,
                    const quarn::Context& pdf) {
  std::error_code ec;
  // The scan ran earlier, so the path is looked at again. symlink_status describes the link itself
  // where status would follow it, and an error, such as for a vanished file, refuses the document
  // too.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(document.path, ec)) || ec) {
    sdk::log_warn(kLog, "zone import: a document was not staged: {} is no longer a file",
                  document.relative);
    return false;
  }
  platform::FileRead read = platform::read_regular_file(document.path, kWalkFileLimit);
  if (!read.ok()) {
    sdk::log_warn(kLog, "zone import: a document was not staged: {}: {}", document.relative,
                  read.failure_text());
    return false;
  }
  processing::ClassifiedUpload upload;
  try {
    upload = processing::check_readable_pdf(
        document.file_name, std::nullopt,
        std::vector<uint8_t>(read.bytes.begin(), read.bytes.end()), pdf);
  } catch (const std::runtime_error& e) {
    sdk::log_warn(kLog, "zone import: a document was not staged: {}", e.what());
    return false;
  }
  notebooks::StagingItem item{std::move(upload.file_name), std::move(upload.mime_type),
                              std::move(upload.bytes)};
  // A StagingError concerns this one document and costs the account a skip; other exceptions pass
  // on to fill_account and fail the whole account.
  try {
    notebooks::stage_files(notebook, item);
    return true;
  } catch (const notebooks::StagingError& e) {
    sdk::log_warn(kLog, "zone import: a document was not staged: {}", e.what());
    return false;
  }
}

// Stages the account's documents and processes its notebook; answers whether the account was
// filled. Counts the documents it could not stage in `skipped`.
bool fill_account(ZoneImportJob& job, const AccountGroup& group, uint64_t& skipped) {
  const std::string& notebook_id = *group.notebook_id;
  const notebooks::NotebookHandle notebook = notebooks::bind_notebook_handle(*job.kit, notebook_id);
  try {
    for (const WalkedDocument& document : group.documents) {
      if (job.cancel->load() || stopping(job)) return false;
      // A skipped document does not fail the account: with five documents and two refused, skipped
      // ends at 2 and the pass still runs on the notebook.
      if (!stage_document(notebook, document, {.env = job.kit->env()})) ++skipped;
    }
    // Another pass on the notebook is waited for, but not past the kit's end or a cancel.
    std::optional<notebooks::IngestMark> mark = notebooks::wait_for_ingest_unless(
        notebook_id, [&job] { return job.cancel->load() || stopping(job); }, job.kit->env());
    // No mark means that the wait was given up for a cancel or a stop, so the pass is not started.
    if (!mark) return false;
    notebooks::AutoProcessEvents no_events;
    notebooks::run_marked_auto_process_task(*job.kit, std::move(*mark), no_events);
    return true;
  } catch (const std::exception& e) {
    sdk::log_warn(kLog, "zone import: account {} was not filled: {}", group.account, e.what());
    if (job.created.contains(notebook_id)) {
      // Has its own catch, because an exception leaving this function would take run_zone_import
      // past the release of the claims and the counting out of the job.
      try {
        // A notebook the import made and could not fill would look imported: it goes.
        trash_zone_notebook(*job.kit, notebook_id);
      } catch (const std::exception& trash_error) {
        sdk::log_warn(kLog, "zone import: notebook {} was not moved to the trash: {}", notebook_id,
                      trash_error.what());
      }
    }
    return false;
  }
}

void run_zone_import(ZoneImportJob& job) {
  size_t next = 0;
  for (; next < job.groups.size(); ++next) {
    // Read once, so that the flag set below matches the reason the loop ended. When a cancel and a
    // stop come together, the cancel is what is recorded.
    const bool cancelled = job.cancel->load();
    if (cancelled || stopping(job)) {
      update_import_progress(job.progress_id, [&](ZoneImportProgress& p) {
        (cancelled ? p.cancelled : p.stopped) = true;
      });
      break;
    }
    const AccountGroup& group = job.groups[next];
    uint64_t skipped = 0;
    const bool filled = fill_account(job, group, skipped);
    // Released for a failed account too, so that a later import can claim it again.
    release_import_account(group.key);
    // An account given up halfway counts as failed. The cancel is recorded here as well, because
    // after the last account the loop makes no further check that would do it.
    update_import_progress(job.progress_id, [&](ZoneImportProgress& p) {
      (filled ? p.done : p.failed) += 1;
      p.skipped_documents += skipped;
      if (!filled && job.cancel->load()) p.cancelled = true;
    });
  }
  // After a break, next is the first account not started: with five accounts and a stop seen at
  // next = 2, accounts 2, 3 and 4 are released here, 0 and 1 having been released above. After a
  // full run next equals the size and nothing is left to release.
  for (; next < job.groups.size(); ++next) release_import_account(job.groups[next].key);
  update_import_progress(job.progress_id, [](ZoneImportProgress& p) { p.finished = true; });
  // Counted out first: when the job held the last share of its kit, the kit ends right here.
  job.imports->end();
  // In the other order, a kit ending on this thread would wait in kit_ending for a count that this
  // same thread still held, and block for good.
  job.kit.reset();
}

std::optional<std::string> product_id_for(sdk::NorvaKit& kit, const std::string& product_key) {
  std::optional<catalog::CatalogProduct> product;
  {
    sdk::probe_sdk_state_lock(kit.state);
    if (!kit.stores().catalog) throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
    product = catalog::CatalogService::for_kit(kit).product_by_key(product_key);
  }
  // An unknown key and an inactive product get the same refusal.
  if (!product || !product->active) {
    throw ImportZoneError(fmt::format("There is no active product \"{}\".", product_key));
  }
  return product->product_id;
}

}  // namespace

std::optional<std::string> check_intake_processing_mode(sdk::NorvaKit& kit) {
  notebooks::PipelineSettingTexts texts;
  processing::SegmentationSettings mode;
  {
    sdk::probe_sdk_state_lock(kit.state);
    texts = notebooks::read_pipeline_setting(kit, notebooks::processing_setting_keys());
    mode = notebooks::read_processing_settings(kit);
  }
  using Parses = bool (*)(std::string_view);
  const std::pair<std::string_view, Parses> kModeKeys[] = {
      {"segmentation_payload",
       [](std::string_view t) { return processing::parse_segmentation_payload(t).has_value(); }},
      {"segmentation_ladder",
       [](std::string_view t) { return processing::parse_segmentation_ladder(t).has_value(); }},
      {"segmentation_page_image_engine",
       [](std::string_view t) { return processing::parse_page_image_engine(t).has_value(); }},
  };
  // Looks at the stored texts, so that the refusal can quote the bad value. A setting that is
  // missing or holds nothing but white space passes.
  for (const auto& [key, parses] : kModeKeys) {
    const std::optional<std::string> value = texts.value(key);
    if (value && !json::trim_unicode(*value).empty() && !parses(*value)) {
      return fmt::format("the setting {} is \"{}\", which names no processing mode", key, *value);
    }
  }
  if (const std::optional<std::string_view> why = processing::contradictory_mode(mode)) {
    return fmt::format("{}. Set a Document processing mode that exists.", *why);
  }
  const bool needs_images = mode.payload == processing::SegmentationPayload::Thumbnails ||
                            mode.ladder == processing::SegmentationLadder::Transcribed;
  // The renderer is not probed for a mode without page images, so a computer lacking the PDFium
  // library can still import with such a mode.
  if (!needs_images) return std::nullopt;
  const bool fallback = mode.page_image_engine != processing::PageImageEngine::Pdfium;
  if (const std::optional<std::string> failure =
          processing::probe_pdf_renderer(fallback, {.env = kit.env()})) {
    return fmt::format(
        "the processing mode (segmentation_payload={}, segmentation_ladder={}) needs page "
        "images, and {}. Set NORVA_PDFIUM_LIB_DIR to the folder of the PDFium library, or "
        "choose segmentation_payload=pdf with segmentation_ladder=none",
        processing::to_text(mode.payload), processing::to_text(mode.ladder), *failure);
  }
  return std::nullopt;
}

// Returns the error instead of throwing it, so callers write `throw zone_import_error_text(...)`.
// The cause goes to the log and is not part of the user's sentence.
ImportZoneError zone_import_error_text(std::string_view text, std::string_view error) {
  sdk::log_warn(kLog, "import zone: {}", error);
  return ImportZoneError(fmt::format("{} The app log has the details.", text));
}

void trash_zone_notebook(sdk::NorvaKit& kit, std::string_view notebook_id) {
  notebooks::NotebooksService(kit).trash(notebook_id);
}

std::string import_folder_name(platform::Env& env) {
  // One clock reading serves the offset, the date and the time, so that a call around midnight
  // can't pair the old date with the new time.
  const auto now = env.now();
  const std::chrono::seconds offset = env.local_utc_offset(now);
  const std::chrono::year_month_day date = platform::local_date(now, offset);
  const std::chrono::hh_mm_ss<std::chrono::seconds> time = platform::local_time_of_day(now, offset);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count());
}

bool import_zone_into_notebook(sdk::NorvaKit& kit, const ZoneImportPlan& plan,
                               std::vector<AccountGroup>& groups,
                               std::optional<std::string> product_id,
                               const std::string& folder_name, std::vector<std::string>& created,
                               const ZoneImportSteps& steps) {
  if (!kit.stores().notebook_index) {
    throw ImportZoneError("The notebook index is off on this host.");
  }
  notebooks::NotebooksService service(kit);
  for (AccountGroup& group : groups) {
    // Accounts that already have a notebook keep it; they are filled by the job but not put into
    // the new folder.
    if (group.notebook_id) continue;
    const notebooks::NotebookSummary summary =
        steps.create_notebook ? steps.create_notebook(kit, group.account, product_id)
                              : service.create(group.account, product_id);
    // Recorded before the steps below, any of which may throw: the caller's rollback finds the
    // notebook through this list.
    created.push_back(summary.id);
    group.notebook_id = summary.id;
    const std::string origin = json::to_string(
        zone_import_provenance(plan.zone_id, plan.zone_name, plan.subfolder, group.account,
                               platform::format_rfc3339_utc(kit.env().now())));
    const notebooks::NotebookHandle notebook = notebooks::bind_notebook_handle(kit, summary.id);
    notebooks::SaveArtifactInput artifact;
    artifact.provenance = sdk::ArtifactProvenance::System;
    artifact.type = "zone_import";
    artifact.mime_type = "application/json";
    artifact.content = std::vector<uint8_t>(origin.begin(), origin.end());
    artifact.refs = {{"kind", "zone_import", "string"}};
    notebooks::save_notebook_artifact(notebook, std::move(artifact), kit.env());
    notebooks::set_notebook_metadata(notebook, kZoneOriginKey, origin, kit.env());
  }
  // With no new notebook there is nothing to file, so no empty folder is left in the library.
  if (created.empty()) return false;
  notebooks::NotebookFolder folder;
  try {
    folder = service.create_folder(folder_name, std::nullopt);
  } catch (const std::exception& e) {
    throw zone_import_error_text("The import folder could not be made.", e.what());
  }
  try {
    for (const std::string& id : created) service.add_to_folder(folder.id, id);
  } catch (const std::exception& e) {
    throw zone_import_error_text("The import folder could not be filled.", e.what());
  }
  return true;
}

ZoneImportPlan import_into_notebooks(const std::shared_ptr<sdk::NorvaKit>& kit,
                                     const ZoneImportRequest& request,
                                     const ZoneImportSteps& steps) {
  const MutexLock gate(zone_import_gate());
  platform::Env& env = kit->env();
  ZoneScan scan = run_zone_scan(*kit, request);
  ZoneImportPlan& plan = scan.plan;
  if (plan.stopped_at_limit) {
    throw ImportZoneError(
        "The scan stopped at a limit, so an account's documents may be incomplete. Import a "
        "subfolder instead.");
  }
  // Nothing to import: no folder is made, no progress entry appears and no job is sent.
  if (scan.groups.empty()) return plan;

  // Checked, like the product below, before the first notebook is created, so that a refusal
  // leaves nothing to roll back.
  const std::optional<std::string> refusal =
      steps.check_processing ? steps.check_processing(*kit) : check_intake_processing_mode(*kit);
  if (refusal) {
    throw zone_import_error_text(
        "This computer can't process documents yet (text reading or page rendering isn't set "
        "up).",
        *refusal);
  }
  std::optional<std::string> product_id;
  if (request.product_key) product_id = product_id_for(*kit, *request.product_key);

  const std::string folder_name =
      fmt::format("Import \u00b7 {} \u00b7 {}", plan.zone_name, import_folder_name(env));
  std::vector<std::string> created;
  bool folder_made = false;
  try {
    folder_made = import_zone_into_notebook(*kit, plan, scan.groups, std::move(product_id),
                                            folder_name, created, steps);
  } catch (...) {
    // `created` also holds the notebooks made before the failing step: if the third creation
    // throws, the first two are moved to the trash.
    for (const std::string& id : created) {
      try {
        trash_zone_notebook(*kit, id);
      } catch (const std::exception&) {
        // The rollback does what it can; the import's own failure is what the user reads.
      }
    }
    throw;
  }

  if (folder_made) plan.library_folder = folder_name;
  std::vector<std::string> keys;
  // Gathered before the groups are moved into the job, which leaves scan.groups without usable
  // contents.
  for (const AccountGroup& group : scan.groups) keys.push_back(group.key);
  keys = claim_import_accounts(std::move(keys));
  const RegisteredImport registered =
      register_import_progress(plan.zone_name, plan.library_folder, keys.size(), env);
  KitImports& imports = kit->slot<KitImports>();
  // Before the send: the thread may finish the job at once, and an end() ahead of its begin()
  // would take the unsigned count below zero.
  imports.begin();
  zone_import_queue().send(ZoneImportJob{&imports, kit, plan.zone_id, registered.id,
                                         registered.cancel, std::move(scan.groups),
                                         std::set<std::string>(created.begin(), created.end())});
  return plan;
}

}  // namespace norva::import_zones
