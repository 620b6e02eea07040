// Exporting a notebook: a compacted, self-contained copy of its file at a path of the caller's.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "norva-notebooks/src/registry.hpp"
#include "norva-notebooks/src/registry_errors.hpp"

namespace norva::notebooks {

using detail::on_store;
namespace fs = std::filesystem;

namespace {

// What was at the target before the copy, so that a failed export undoes only its own work.
enum class TargetBefore { Missing, EmptyFile, Other };

TargetBefore target_before(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? TargetBefore::Missing : TargetBefore::Other;
  }
  return S_ISREG(st.st_mode) && st.st_size == 0 ? TargetBefore::EmptyFile : TargetBefore::Other;
}

void undo_copy(const fs::path& target, TargetBefore before) {
  std::error_code ignored;
  if (before == TargetBefore::Missing) {
    fs::remove(target, ignored);
  } else if (before == TargetBefore::EmptyFile) {
    fs::resize_file(target, 0, ignored);
  }
}

}  // namespace

void snapshot_notebook_file(std::string_view notebook_id, const fs::path& source,
                            const fs::path& target, platform::Env& env) {
  notebook_file::NotebookDb db = open_notebook_file(source, env);
  const auto meta = on_store([&] { return db.select_notebook_meta(); });
  if (!meta || meta->notebook_id != notebook_id) {
    throw NotebookLifecycleError::notebook_not_found(notebook_id);
  }
  on_store([&] { db.vacuum_into(target); });
  try {
    on_store([&] {
      notebook_file::NotebookDb copy = notebook_file::NotebookDb::open(
          target, env, notebook_file::NotebookDbOptions{.create_missing = false});
      (void)copy.select_notebook_meta_metadata();
    });
  } catch (...) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
}

fs::path NotebookRegistry::export_notebook_copy(std::string_view notebook_id,
                                                const fs::path& target) {
  if (target.empty()) {
    throw NotebookLifecycleError::io(std::make_exception_ptr(std::system_error(
        std::make_error_code(std::errc::invalid_argument), "export destination path is empty")));
  }
  const NotebookCopySource source = notebook_copy_source(notebook_id);
  const TargetBefore before = target_before(target);
  try {
    snapshot_notebook_file(notebook_id, source.path, target, *env_);
    if (source.product_id) {
      on_store([&] {
        notebook_file::NotebookDb copy = notebook_file::NotebookDb::open(
            target, *env_, notebook_file::NotebookDbOptions{.create_missing = false});
        notebook_file::NotebookMetadata metadata = copy.select_notebook_meta_metadata();
        if (metadata.contains(std::string(kProductIdKey))) return;
        metadata.emplace(kProductIdKey, *source.product_id);
        // The copy keeps the notebook's own updated_at.
        const auto meta = copy.select_notebook_meta();
        copy.update_notebook_meta_metadata(metadata, meta ? meta->updated_at : std::string());
      });
    }
  } catch (...) {
    // Only a target that the copy may have written is undone: one that held data was refused
    // by SQLite before anything was written.
    if (before != TargetBefore::Other) undo_copy(target, before);
    throw;
  }
  return target;
}

}  // namespace norva::notebooks
