// notebook.snapshot: one overview of a notebook file, read section by section. A section that
// fails leaves its failure's text in the overview's errors instead of failing the call.
#include <chrono>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-notebook-file/src/raw_query.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::notebooks {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_sdk::notebooks";

// The sections that need the opened notebook, in the order they are read.
constexpr std::string_view kFileSections[] = {"stagedFiles",       "segments",     "documents",
                                              "workflowArtifacts", "workflowRuns", "tables"};

// Logs how long a section took when it goes out of scope, so a section that throws is timed as
// well. The name is kept as a view and must outlive the timer; the callers pass string literals.
class SectionTimer {
 public:
  SectionTimer(std::string_view name, platform::Env& env)
      : name_(name), env_(&env), started_(env.monotonic_now()) {}
  ~SectionTimer() {
    // The cast cuts off fractions: 1,999 microseconds are logged as 1 ms, and anything below one
    // millisecond as 0.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(env_->monotonic_now() - started_);
    sdk::log_info(kLogTarget, "[snapshot] section={} elapsed_ms={}", name_, elapsed.count());
  }
  // A copy would log the same section a second time when it is destroyed.
  SectionTimer(const SectionTimer&) = delete;
  SectionTimer& operator=(const SectionTimer&) = delete;

 private:
  std::string_view name_;
  platform::Env* env_;
  std::chrono::steady_clock::time_point started_;
};

// How a section's failure is worded: as the kit error a caller of the section's own operation
// would see, or (None) in the failing component's own text.
enum class Wording { Notebook, ProcessingStore, None };

// Turns a caught exception into the text stored for its section. Every path that does not return
// inside the switch ends at cause_display, the component's own wording.
std::string section_failure(Wording wording, const std::exception_ptr& error) {
  switch (wording) {
    case Wording::Notebook: return notebook_error_text(error);
    // Rethrowing is how the type behind an exception_ptr is found out. Only a ProcessingStoreError
    // gets the kit's wrapping; any other type is swallowed by the empty handler and falls through
    // to the plain text below.
    case Wording::ProcessingStore: try { std::rethrow_exception(error);
      } catch (const processing::ProcessingStoreError&) {
        return SdkError::wrap(SdkErrorKind::ProcessingStore, error).what();
      } catch (...) {
      }
      break;
    case Wording::None: break;
  }
  return sdk::cause_display(error);
}

// Runs one section into `out`; on failure `out` stays empty and the failure's text is entered
// under the section's name.
template <class T, class Body>
void read_section(std::string_view name, Wording wording, NotebookDbOverview& overview,
                  platform::Env& env, std::vector<T>& out, Body&& body) {
  // Declared outside the try, so the logged time covers the body and also the wording of a
  // failure.
  SectionTimer timer(name, env);
  try {
    // The assignment happens only after body() has returned a complete vector, so a read that
    // fails halfway leaves no partial list in the overview. Only std::exception is turned into an
    // entry; anything else thrown leaves the snapshot.
    out = body();
  } catch (const std::exception&) {
    out.clear();
    overview.errors.insert_or_assign(std::string(name),
                                     section_failure(wording, std::current_exception()));
  }
}

// Runs one filtered query for the rows and then one reference lookup per row: 20 derived artifacts
// mean 1 query and 20 lookups. A lookup that throws gives up the whole list, and read_section then
// records the section as failed.
std::vector<ArtifactWithRefs> derived_artifacts(notebook_file::NotebookDb& db,
                                                std::string_view notebook_id) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(notebook_id);
  filter.provenance = "derived";
  const std::vector<notebook_file::ArtifactRow> rows = db.query_artifacts(filter);
  std::vector<ArtifactWithRefs> out;
  out.reserve(rows.size());
  for (const notebook_file::ArtifactRow& row : rows) {
    out.push_back({artifact_record_from_row(row), group_artifact_refs(db, row.id)});
  }
  return out;
}

}  // namespace

// The pointer parameter is unnamed and never read; its type alone selects the overload. The
// descriptor is built on the first call and shared by later ones. With flatten, the artifact's own
// fields stand beside `refs` instead of in a nested object.
const json::RecordDesc& record_desc(const ArtifactWithRefs*) {
  static const NoDestructor<json::RecordDesc> d(json::record<ArtifactWithRefs>(
      "ArtifactWithRefs", {
                              json::field<&ArtifactWithRefs::artifact>("artifact", json::flatten),
                              json::field<&ArtifactWithRefs::refs>("refs"),
                          }));
  return *d;
}

// The names of the section fields are also the keys used in `errors`, so a reader can match an
// empty list with its failure. Renaming one here means renaming it in kFileSections and in
// snapshot_notebook too.
const json::RecordDesc& record_desc(const NotebookDbOverview*) {
  using O = NotebookDbOverview;
  static const NoDestructor<json::RecordDesc> d(json::record<O>(
      "NotebookDbOverview", {
                                json::field<&O::meta>("meta", json::optional),
                                json::field<&O::staged_files>("stagedFiles"),
                                json::field<&O::segments>("segments"),
                                json::field<&O::documents>("documents"),
                                json::field<&O::workflow_artifacts>("workflowArtifacts"),
                                json::field<&O::workflow_runs>("workflowRuns"),
                                json::field<&O::tables>("tables"),
                                json::field<&O::views>("views"),
                                json::field<&O::errors>("errors"),
                            }));
  return *d;
}

// Reads meta first, then the sections that need the opened notebook, then the view names. The
// steps fail separately: meta can be present while the six file sections have errors, or the other
// way round.
NotebookDbOverview snapshot_notebook(const NotebookHandle& notebook, platform::Env& env) {
  NotebookDbOverview overview;
  {
    // The enclosing braces end this timer before the notebook is opened below, so the opening is
    // not counted as part of meta.
    SectionTimer timer("meta", env);
    try {
      overview.meta = open_run_notebook(*notebook.kit, notebook.notebook_id);
    } catch (const std::exception& error) {
      overview.errors.insert_or_assign("meta", error.what());
    }
  }

  // Optional so that a failed opening can be recorded and the function can go on without a handle.
  std::optional<ProcessingHandle> handle;
  try {
    handle.emplace(ProcessingHandle{notebook.notebook_id, resolve_notebook_ref(notebook)});
  } catch (const std::exception& error) {
    // One failed opening is entered under all six names, so none of the empty lists looks like a
    // notebook that has no such items. These sections are then skipped and log no time.
    for (std::string_view section : kFileSections) {
      overview.errors.insert_or_assign(std::string(section), error.what());
    }
  }
  if (handle) {
    // Refers into the handle and is invalid after the reset below; `id` refers to the caller's
    // notebook instead and does not depend on the handle.
    notebook_file::NotebookDb& db = handle->notebook;
    const std::string& id = notebook.notebook_id;
    read_section("stagedFiles", Wording::ProcessingStore, overview, env, overview.staged_files,
                 [&] { return list_staged_files(*handle); });
    read_section("segments", Wording::ProcessingStore, overview, env, overview.segments,
                 [&] { return list_staged_segments(*handle); });
    read_section("documents", Wording::Notebook, overview, env, overview.documents,
                 [&] { return list_staged_pdfs(db, id); });
    read_section("workflowArtifacts", Wording::Notebook, overview, env, overview.workflow_artifacts,
                 [&] { return derived_artifacts(db, id); });
    read_section("workflowRuns", Wording::Notebook, overview, env, overview.workflow_runs,
                 [&] { return db.select_workflow_runs(); });
    // The store's own text here, without the kit's prefix.
    read_section("tables", Wording::None, overview, env, overview.tables,
                 [&] { return notebook_file::select_notebook_db_tables(db.path()); });
    // Lets go of the notebook as soon as the last section that needs it is done; the view names
    // are fetched without it.
    handle.reset();
  }

  // Runs even when the notebook could not be opened. There is no try here, so an exception from
  // this step would fail the call itself.
  SectionTimer timer("views", env);
  overview.views = notebook_db_view_names();
  return overview;
}

}  // namespace norva::notebooks
