// Naming a notebook and opening it: how the text that names a notebook in a call becomes an open
// notebook file.
//
// A notebook reference is the exact text of a notebook's id (case kept, nothing trimmed, never
// a name). It is looked up in three folders, in this order: the notebooks folder (with the
// notebook index when the kit has one), the chat sessions ("chats") and the builder runs
// ("builder-runs"); the first folder whose file carries that id wins.
//
// A notebook's file is where the notebook index says (a stored relative path lies in the
// notebooks folder, never in the working directory), or "{folder}/{id}.norvanb". Resolution opens
// only a file that exists, without letting SQLite create one: a file removed between the lookup
// and the opening is reported missing, never made anew (empty) at its path.
//
// No notebook stays open between calls: resolve_notebook_ref hands its caller a NotebookDb that
// lives as long as the caller keeps it, and dropping it closes the file.
//
// Threads: any thread. Resolution checks the kit's state lock (a poisoned kit fails with
// PoisonedLock) and otherwise takes no lock: it opens only files that exist, never creating one.
//
// Errors: sdk::SdkError. Resolution: NotebookLifecycle around NotebookNotFound ("notebook
// lifecycle error: notebook "{}" not found") when no folder holds the reference;
// NotebookNotWritable for a file that is read-only while migrations are due; NotebookAlreadyOpen
// for a file held busy or locked by another process; Store for any other failure of the file;
// NotebookLifecycle for any other registry failure (the index unreadable, say), which stops the
// search at that folder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

// A notebook id paired with its kit. Holds no connection and no lock; making one neither opens
// nor looks up the notebook. Valid while the kit lives (a call's kit outlives the call).
struct NotebookHandle {
  sdk::NorvaKit* kit = nullptr;
  std::string notebook_id;
};

// One item (an artifact, a staged file) of a notebook.
struct NotebookItemHandle {
  sdk::NorvaKit* kit = nullptr;
  std::string notebook_id;
  std::string item_id;
};

inline NotebookHandle bind_notebook_handle(sdk::NorvaKit& kit, std::string notebook_id) {
  return NotebookHandle{&kit, std::move(notebook_id)};
}
inline NotebookItemHandle item_handle(const NotebookHandle& notebook, std::string item_id) {
  return NotebookItemHandle{notebook.kit, notebook.notebook_id, std::move(item_id)};
}

// The kit's three folders, each a registry view: the notebooks folder (with the notebook index
// when the kit has it), the chat sessions and the builder runs (without index).
NotebookRegistry notebooks_registry(sdk::NorvaKit& kit);
NotebookRegistry chat_sessions_registry(sdk::NorvaKit& kit);
NotebookRegistry builder_runs_registry(sdk::NorvaKit& kit);

// Opens the notebook that `reference` names (migrating it when needed).
notebook_file::NotebookDb resolve_notebook_ref(sdk::NorvaKit& kit, std::string_view reference);
inline notebook_file::NotebookDb resolve_notebook_ref(const NotebookHandle& handle) {
  return resolve_notebook_ref(*handle.kit, handle.notebook_id);
}

// The notebooks of one call, each opened once: the first resolution of a reference opens it as
// resolve_notebook_ref does (with its errors), later ones of the same reference get the same open
// file, until the hold is dropped. For one call's own work only: a hold lives no longer than the
// call that made it, so no notebook stays open between calls, and a file replaced under its path
// during the call is seen again by the next call. The file is still written with the DELETE
// journal and full sync, each write its own commit unless the caller groups writes with write(),
// and another connection's commits are seen as they are made.
//
// Threads: any; the look-up is serialised, and the file serialises its own callers.
class NotebookCallHold {
 public:
  explicit NotebookCallHold(sdk::NorvaKit& kit) : kit_(&kit) {}
  NotebookCallHold(const NotebookCallHold&) = delete;
  NotebookCallHold& operator=(const NotebookCallHold&) = delete;

  // The open file of `reference`, opened now when the hold has none yet. Valid for the hold's
  // life; inside write() on the calling thread, the write's scope instead (valid while the write
  // runs).
  notebook_file::NotebookDb& resolve(std::string_view reference);
  // Keeps `db`, an open file that resolve_notebook_ref(reference) would open now, as the
  // reference's file; a file the hold has already is kept and `db` closed.
  void adopt(std::string_view reference, notebook_file::NotebookDb db);
  // Runs `body` inside one write transaction of `reference`'s file (NotebookDb::write): while it
  // runs, resolve(reference) on this thread answers the write's scope, so that every operation
  // made through the hold on this thread joins the transaction (one that writes several
  // statements as a savepoint of it, rolled back alone when it fails); other threads wait for the
  // file meanwhile. One commit when `body` returns; when it throws, or the commit fails, nothing
  // of it stays written and the exception passes on. `body` must not wait for another connection
  // to write the file: the transaction holds its write lock. Throws as resolve() does.
  void write(std::string_view reference, const std::function<void()>& body);

 private:
  // A write under way on one thread, whose scope resolve() answers there.
  struct Writing {
    std::string reference;
    std::thread::id thread;
    notebook_file::NotebookDb* scope = nullptr;
  };

  notebook_file::NotebookDb* find(std::string_view reference);

  sdk::NorvaKit* kit_;
  Mutex mutex_;
  std::map<std::string, std::unique_ptr<notebook_file::NotebookDb>, std::less<>> open_
      GUARDED_BY(mutex_);
  std::vector<Writing> writing_ GUARDED_BY(mutex_);
};

// The summary of the notebook (notebook.meta, notebooks.get): asked of the notebooks folder,
// then of the chat sessions (the builder runs are not asked); none when neither holds it. Any
// failure is NotebookLifecycle around the registry's error (store failures are not mapped).
std::optional<NotebookSummary> open_run_notebook(sdk::NorvaKit& kit, std::string_view reference);

// The kit error for a notebook file's failure met while opening `reference` (a
// NotebookLifecycleError of kind Store, or a NotebookDbError): NotebookNotWritable,
// NotebookAlreadyOpen or Store, as the header comment says; anything else becomes
// NotebookLifecycle around it.
sdk::SdkError map_notebook_store_failure(std::string_view reference,
                                         const std::exception_ptr& failure);

}  // namespace norva::notebooks
