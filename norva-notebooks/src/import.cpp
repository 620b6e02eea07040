// Importing an existing notebook file: registered where it lies, or copied into a new folder.
//
// The source is only ever read: it is judged without being written to (peek_notebook_summary),
// and a copy is made through SQLite (so that what another process committed to the source's
// -wal is in it) and judged under a temporary name in its new folder. Only a file that is
// accepted as a notebook is opened for good, which migrates it when its schema is older: the
// copy, or the source itself when it is registered where it lies.
#include <system_error>

#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-notebooks/src/registry_errors.hpp"
#include "norva-sdk/src/display.hpp"

namespace norva::notebooks {

using detail::on_files;
using detail::on_index;
namespace fs = std::filesystem;

NotebookSummary NotebookRegistry::register_existing_notebook_file(const fs::path& source,
                                                                  bool copy) {
  if (!path_exists(source)) {
    throw NotebookLifecycleError::file_not_found(sdk::display_path(source));
  }
  const fs::path absolute = absolute_notebook_path(source);
  if (index_ != nullptr) {
    // Registered under its relative key or its own path: that notebook, unchanged.
    const std::vector<std::string> keys = db_path_keys(folder_, absolute);
    std::optional<std::string> registered;
    for (auto key = keys.rbegin(); key != keys.rend() && !registered; ++key) {
      registered = on_index([&] { return index_->select_notebook_by_db_path(*key); });
    }
    if (registered) {
      if (std::optional<NotebookSummary> summary = open_notebook(*registered)) return *summary;
    }
  }

  fs::path target = absolute;
  std::optional<fs::path> made;  // the folder this import made, removed again unless it succeeds
  try {
    std::optional<NotebookSummary> summary;
    std::optional<FolderLock> building;
    fs::path temporary;
    if (copy) {
      const std::string stem = source.stem().string();
      const std::string title =
          json::is_valid_utf8(stem) ? default_notebook_title(stem) : "Untitled";
      made = on_files([&] {
        fs::create_directories(folder_);
        return create_unique_notebook_folder(folder_, title, env_->new_uuid());
      });
      building = FolderLock::try_lock(*made);
      target = *made / (title + std::string(kNotebookExtension));
      temporary = *made / new_notebook_file_name(env_->new_uuid());
      copy_notebook_database(absolute, temporary);
      summary = read_notebook_summary(temporary, false, *env_);
    } else {
      summary = peek_notebook_summary(absolute, *env_);
    }
    if (summary) {
      // A notebook with that id is registered and opens: that one, and no second copy.
      if (std::optional<NotebookSummary> known = open_notebook(summary->id)) {
        building.reset();
        if (made) {
          std::error_code ignored;
          fs::remove_all(*made, ignored);
        }
        return std::move(*known);
      }
    }
    if (!summary) throw NotebookLifecycleError::invalid_notebook_file(target);

    // Accepted: from here on the file is opened as any notebook is (and migrated when due).
    if (copy) {
      on_files([&] { fs::rename(temporary, target); });
      summary->db_path = sdk::display_path(target);
    } else {
      summary = read_notebook_summary(target, false, *env_);
      if (!summary) throw NotebookLifecycleError::invalid_notebook_file(target);
    }
    if (index_ != nullptr) {
      on_index([&] {
        index_->insert_notebook_without_product(summary->id, db_path_key(folder_, target), !copy);
        const auto product = summary->metadata.find("norva.product.id");
        if (product != summary->metadata.end()) {
          index_->sync_registry_product_id(summary->id, product->second);
        }
      });
    }
    return std::move(*summary);
  } catch (...) {
    if (made) {
      std::error_code ignored;
      fs::remove_all(*made, ignored);
    }
    throw;
  }
}

}  // namespace norva::notebooks
