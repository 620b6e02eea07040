// Sealed values on a notebook file (`.norvanb`): the SealedNotebook interface over the
// notebook-file store, and the opening of a notebook that the kit's notebook index registers.
//
// Artifacts are rows of the file's `artifacts` table (type = the kind, mime type = the content
// type, provenance "authored"), each with its content and its meta pairs as string references;
// a save writes all three in one transaction. Artifacts of a kind come oldest first (by their
// creation time, then the order they were written).
//
// open_registered_notebook opens the notebook that `reference` names through the kit's one
// notebook resolution (notebooks::resolve_notebook_ref): a stored relative path lies in the
// notebooks folder, and a file that is missing, or goes missing while it is being opened, is
// never made anew.
//
// Threads: a NotebookFileArtifacts serialises its file handle; any thread. Calls block on the
// file (run them on the blocking pool). Errors: the store's NotebookDbError; opening throws the
// resolution's sdk::SdkError.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::credentials_service {

class NotebookFileArtifacts final : public SealedNotebook {
 public:
  NotebookFileArtifacts(notebook_file::NotebookDb db, std::string notebook_id, platform::Env& env);

  const std::string& id() const override { return notebook_id_; }
  std::vector<NotebookArtifact> find_artifacts(std::string_view kind) override;
  std::optional<std::string> read_artifact_text(const NotebookArtifact& artifact) override;
  void save_artifact(std::string_view kind, std::string_view content_type, std::string_view content,
                     std::span<const ArtifactMetaPair> meta) override;
  void delete_artifact(const NotebookArtifact& artifact) override;

 private:
  notebook_file::NotebookDb db_;
  std::string notebook_id_;
  platform::Env& env_;
};

std::unique_ptr<SealedNotebook> open_registered_notebook(sdk::NorvaKit& kit,
                                                         std::string_view reference,
                                                         platform::Env& env);

}  // namespace norva::credentials_service
