/*
 * Opens notebooks by reference through registries built afresh for each call, and turns failures
 * into kit errors. NotebookCallHold goes through resolve_notebook_ref for a reference it does not
 * have yet and keeps the open file in a map. During a write it also lists the write's scope, which
 * find prefers to the map, so calls made on that thread join the transaction.
 */
#include "norva-notebooks/src/handles.hpp"

#include "norva-notebooks/src/notebook_errors.hpp"
#include "norva-sdk/src/util.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::notebooks {

NotebookRegistry notebooks_registry(sdk::NorvaKit& kit) {
  return NotebookRegistry(kit.notebooks_dir(), kit.stores().notebook_index.get(), kit.env());
}

NotebookRegistry chat_sessions_registry(sdk::NorvaKit& kit) {
  return NotebookRegistry(kit.chats_dir(), nullptr, kit.env());
}

NotebookRegistry builder_runs_registry(sdk::NorvaKit& kit) {
  return NotebookRegistry(kit.builder_runs_dir(), nullptr, kit.env());
}

// Works in two steps, since an exception_ptr is inspected by rethrowing it. A lifecycle error
// around a busy NotebookDbError of kind Sqlite, for instance, first yields its cause, which then
// gives NotebookAlreadyOpen.
sdk::SdkError map_notebook_store_failure(std::string_view reference,
                                         const std::exception_ptr& failure) {
  // The store's own error: the failure itself, or the cause of the registry's Store error.
  std::exception_ptr cause = failure;
  const notebook_file::NotebookDbError* store_error = nullptr;
  try {
    std::rethrow_exception(failure);
  } catch (const NotebookLifecycleError& error) {
    cause = error.cause();
  } catch (...) {
  }
  try {
    // Rethrowing a null exception_ptr is undefined, so a lifecycle error without a cause skips
    // this step.
    if (cause) std::rethrow_exception(cause);
  } catch (const notebook_file::NotebookDbError& error) {
    store_error = &error;
    if (error.kind() == notebook_file::NotebookDbErrorKind::NotWritable) {
      return notebook_not_writable(std::string(reference), error.detail(), cause);
    }
    if ((error.kind() == notebook_file::NotebookDbErrorKind::Sqlite ||
         error.kind() == notebook_file::NotebookDbErrorKind::Migration) &&
        sqlite::is_busy_or_locked(error)) {
      return notebook_already_open(std::string(reference));
    }
  } catch (...) {
  }
  // Wraps the original failure, not the cause, so the registry's own error is kept.
  if (store_error == nullptr) {
    return sdk::SdkError::wrap(sdk::SdkErrorKind::NotebookLifecycle, failure);
  }
  return sdk::SdkError::wrap(sdk::SdkErrorKind::Store, cause);
}

notebook_file::NotebookDb resolve_notebook_ref(sdk::NorvaKit& kit, std::string_view reference) {
  sdk::probe_sdk_state_lock(kit.state);
  for (const NotebookRegistry& registry :
       {notebooks_registry(kit), chat_sessions_registry(kit), builder_runs_registry(kit)}) {
    try {
      return registry.open_notebook_db(reference);
    } catch (const NotebookLifecycleError& error) {
      // Only not-found moves on to the next folder, so a failure in an earlier folder is not
      // hidden by a match in a later one.
      if (error.kind() == NotebookLifecycleErrorKind::NotebookNotFound) continue;
      if (error.kind() == NotebookLifecycleErrorKind::Store) {
        throw map_notebook_store_failure(reference, std::current_exception());
      }
      throw sdk::SdkError::wrap(sdk::SdkErrorKind::NotebookLifecycle, std::current_exception());
    }
  }
  throw sdk::SdkError::wrap(
      sdk::SdkErrorKind::NotebookLifecycle,
      std::make_exception_ptr(NotebookLifecycleError::notebook_not_found(reference)));
}

notebook_file::NotebookDb* NotebookCallHold::find(std::string_view reference) {
  const MutexLock lock(mutex_);
  const std::thread::id thread = std::this_thread::get_id();
  // Newest entry first: in nested writes of one reference the innermost scope is answered.
  for (auto writing = writing_.rbegin(); writing != writing_.rend(); ++writing) {
    if (writing->thread == thread && writing->reference == reference) return writing->scope;
  }
  const auto found = open_.find(reference);
  return found == open_.end() ? nullptr : found->second.get();
}

notebook_file::NotebookDb& NotebookCallHold::resolve(std::string_view reference) {
  if (notebook_file::NotebookDb* held = find(reference)) {
    // Opening probes the state lock too, so a poisoned kit fails whether or not the file is
    // already held.
    sdk::probe_sdk_state_lock(kit_->state);
    return *held;
  }
  // Opened without the hold's lock: an open may wait for a busy file.
  adopt(reference, resolve_notebook_ref(*kit_, reference));
  // Looked up again because another thread may have adopted the reference first; its file is then
  // answered. Not null, since adopt leaves an entry either way.
  return *find(reference);
}

void NotebookCallHold::write(std::string_view reference, const std::function<void()>& body) {
  notebook_file::NotebookDb& db = resolve(reference);
  db.write([&](notebook_file::NotebookDb& scope) {
    {
      // Held just for the push, because body may call resolve, which takes the same mutex.
      const MutexLock lock(mutex_);
      writing_.push_back({std::string(reference), std::this_thread::get_id(), &scope});
    }
    // The scope is answered only while the write runs, however it ends.
    struct Done {
      NotebookCallHold& hold;
      notebook_file::NotebookDb* scope;
      ~Done() {
        const MutexLock lock(hold.mutex_);
        // Matched by scope, not reference, so ending an inner write keeps the entry of an outer
        // one that has its own scope.
        std::erase_if(hold.writing_, [this](const Writing& w) { return w.scope == scope; });
      }
    } done{*this, &scope};
    body();
  });
}

void NotebookCallHold::adopt(std::string_view reference, notebook_file::NotebookDb db) {
  // Declared before the lock, so a duplicate that try_emplace does not take is closed after the
  // mutex is released.
  auto kept = std::make_unique<notebook_file::NotebookDb>(std::move(db));
  const MutexLock lock(mutex_);
  open_.try_emplace(std::string(reference), std::move(kept));
}

std::optional<NotebookSummary> open_run_notebook(sdk::NorvaKit& kit, std::string_view reference) {
  sdk::probe_sdk_state_lock(kit.state);
  try {
    if (auto summary = notebooks_registry(kit).open_notebook(reference)) return summary;
    return chat_sessions_registry(kit).open_notebook(reference);
  } catch (const NotebookLifecycleError&) {
    throw sdk::SdkError::wrap(sdk::SdkErrorKind::NotebookLifecycle, std::current_exception());
  }
}

}  // namespace norva::notebooks
