/*
 * Writes a new artifact through the notebook's write call and builds the JSON text for a derived
 * artifact's inputs.
 */
#include "norva-processing/src/processing_handle.hpp"

#include "norva-json/src/writer.hpp"
#include "norva-processing/src/error.hpp"

namespace norva::processing {

void store_new_artifact(ProcessingHandle& handle, const artifacts::ArtifactRow& row,
                        std::span<const uint8_t> content, std::span<const artifacts::NewArtifactRef> refs) {
  try {
    handle.notebook.write([&] {
      // Checked inside the same write as the inserts, so a repeated call with the same id adds
      // neither content nor duplicate references.
      if (handle.notebook.select_artifact(row.id)) return;
      handle.notebook.insert_artifact(row);
      handle.notebook.insert_artifact_content(row.id, content);
      for (const artifacts::NewArtifactRef& ref : refs) {
        handle.notebook.append_artifact_ref(row.id, ref.ref_key, ref.ref_value, ref.ref_type);
      }
    });
  } catch (const artifacts::NotebookDbError&) {
    throw ProcessingStoreError::norva_db(std::current_exception());
  }
}

std::string inputs_of(std::string_view id) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  w.string_value(id);
  w.end_array();
  return out;
}

}  // namespace norva::processing
