/*
 * Ties the C++ members of the notebook records to their JSON key names, one descriptor for each
 * struct. The functions are overloads told apart by the pointer type of an unnamed argument, which
 * is never read, so a null pointer of the right type is enough to pick one. Each builds its
 * descriptor on the first call in a function-local static, whose initialisation C++ runs once even
 * when threads race, and then returns a reference to that same object. Records nest: a member
 * whose type is another record relies on that record's own overload.
 */
#include "norva-sdk/src/notebooks/records.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::sdk {

using json::defaulted;
using json::field;
using json::flatten;
using json::optional;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const IdParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<IdParams>("IdParams", {field<&IdParams::id>("id")}));
  return *d;
}

const RecordDesc& record_desc(const FolderIdParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<FolderIdParams>("FolderIdParams", {field<&FolderIdParams::folder_id>("folderId")}));
  return *d;
}

// Only name is required. A call without productId leaves product_id empty, which stays distinct
// from an empty string.
const RecordDesc& record_desc(const CreateNotebookParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<CreateNotebookParams>("CreateNotebookParams", {
      field<&CreateNotebookParams::name>("name"),
      field<&CreateNotebookParams::product_id>("productId", optional),
  }));
  return *d;
}

// The order of the fields matters as well as their names, because it gives the positions in the
// array form: name, ext, sizeBytes.
const RecordDesc& record_desc(const ScanFolderInputFile*) {
  static const norva::NoDestructor<RecordDesc> d(record<ScanFolderInputFile>("ScanFolderInputFile", {
      field<&ScanFolderInputFile::name>("name"),
      field<&ScanFolderInputFile::ext>("ext"),
      field<&ScanFolderInputFile::size_bytes>("sizeBytes"),
  }));
  return *d;
}

// For example, {"folderName":"A","files":[]} is complete as an object, while the same folder as an
// array is ["A",null,[]]. Reordering the fields would change what such arrays mean.
const RecordDesc& record_desc(const ScanFolderInput*) {
  // folderPath may be left out of the object; in the array form it stands before a required
  // field, so the array still needs all three elements (the second may be null).
  static const norva::NoDestructor<RecordDesc> d(record<ScanFolderInput>("ScanFolderInput", {
      field<&ScanFolderInput::folder_name>("folderName"),
      field<&ScanFolderInput::folder_path>("folderPath", defaulted),
      field<&ScanFolderInput::files>("files"),
  }));
  return *d;
}

// Without existingNotebookNames the vector stays empty, the same as an empty list; folders must be
// present even when it has no elements.
const RecordDesc& record_desc(const ScanFoldersInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<ScanFoldersInput>("ScanFoldersInput", {
      field<&ScanFoldersInput::folders>("folders"),
      field<&ScanFoldersInput::existing_notebook_names>("existingNotebookNames", defaulted),
  }));
  return *d;
}

// The wrapper adds one level, so the call's parameters read {"input":{"folders":[]}}.
const RecordDesc& record_desc(const ScanFoldersParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<ScanFoldersParams>("ScanFoldersParams", {field<&ScanFoldersParams::input>("input")}));
  return *d;
}

// All five keys are required. The false that the struct gives is_external serves objects made in
// C++ and does not make isExternal optional in JSON.
const RecordDesc& record_desc(const RegisterNotebookIndexEntryInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<RegisterNotebookIndexEntryInput>("RegisterNotebookIndexEntryInput", {
      field<&RegisterNotebookIndexEntryInput::notebook_id>("notebookId"),
      field<&RegisterNotebookIndexEntryInput::product_id>("productId"),
      field<&RegisterNotebookIndexEntryInput::title>("title"),
      field<&RegisterNotebookIndexEntryInput::file_path>("filePath"),
      field<&RegisterNotebookIndexEntryInput::is_external>("isExternal"),
  }));
  return *d;
}

const RecordDesc& record_desc(const RegisterNotebookIndexEntryParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<RegisterNotebookIndexEntryParams>(
      "RegisterNotebookIndexEntryParams", {field<&RegisterNotebookIndexEntryParams::input>("input")}));
  return *d;
}

// A statement without parameters may leave params out, which gives an empty vector. The elements
// are json::Value, so one list can mix numbers, strings and nulls.
const RecordDesc& record_desc(const NotebookDbRawQueryParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookDbRawQueryParams>("NotebookDbRawQueryParams", {
      field<&NotebookDbRawQueryParams::notebook_id>("notebookId"),
      field<&NotebookDbRawQueryParams::sql>("sql"),
      field<&NotebookDbRawQueryParams::params>("params", defaulted),
  }));
  return *d;
}

const RecordDesc& record_desc(const NotebookDbQueryViewParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookDbQueryViewParams>("NotebookDbQueryViewParams", {
      field<&NotebookDbQueryViewParams::notebook_id>("notebookId"),
      field<&NotebookDbQueryViewParams::view_name>("viewName"),
      field<&NotebookDbQueryViewParams::user_sql>("userSql"),
      field<&NotebookDbQueryViewParams::params>("params", defaulted),
  }));
  return *d;
}

// Four keys are required: kind, accessKey, name and revision. The other six fall back to the
// member's default, so a missing sizeBytes reads as 0 and cannot be told from a real 0. These keys
// also appear flattened inside ResolvedFeatureNotebook, so a new one must not clash with that
// record's own keys.
const RecordDesc& record_desc(const FeatureNotebookCatalogEntry*) {
  using E = FeatureNotebookCatalogEntry;
  static const norva::NoDestructor<RecordDesc> d(record<E>("FeatureNotebookCatalogEntry", {
      field<&E::kind>("kind"),
      field<&E::access_key>("accessKey"),
      field<&E::name>("name"),
      field<&E::description>("description", defaulted),
      field<&E::revision>("revision"),
      field<&E::schema_version>("schemaVersion", defaulted),
      field<&E::required_tool_profile>("requiredToolProfile", defaulted),
      field<&E::size_bytes>("sizeBytes", defaulted),
      field<&E::min_app_version>("minAppVersion", defaulted),
      field<&E::published_at>("publishedAt", defaulted),
  }));
  return *d;
}

// A reply of {} is accepted and reads as a catalog with no entries.
const RecordDesc& record_desc(const Listing*) {
  static const norva::NoDestructor<RecordDesc> d(record<Listing>("Listing", {field<&Listing::features>("features", defaulted)}));
  return *d;
}

// The entry has no key of its own: its members stand beside downloadUrl and the rest in one
// object, hence the empty name. If a reply lacks both name and signature, the error is about
// signature. contentKey is the one field marked secret; keep the marker when changing the field.
const RecordDesc& record_desc(const ResolvedFeatureNotebook*) {
  using R = ResolvedFeatureNotebook;
  // Its own missing keys are reported (in this order) before the flattened entry is read.
  static const norva::NoDestructor<RecordDesc> d(record<R>("ResolvedFeatureNotebook", {
      field<&R::entry>("", flatten),
      field<&R::visibility>("visibility", defaulted),
      field<&R::download_url>("downloadUrl"),
      field<&R::sha256>("sha256"),
      field<&R::plaintext_sha256>("plaintextSha256"),
      field<&R::signature>("signature"),
      field<&R::signer_key_id>("signerKeyId"),
      field<&R::content_key>("contentKey", json::secret),
  }));
  return *d;
}

// The connection's members stand at the same level as accessKey, not under an "hq" key.
const RecordDesc& record_desc(const FeatureCatalogKeyParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<FeatureCatalogKeyParams>("FeatureCatalogKeyParams", {
      field<&FeatureCatalogKeyParams::access_key>("accessKey"),
      field<&FeatureCatalogKeyParams::hq>("", flatten),
  }));
  return *d;
}

}  // namespace norva::sdk
