#include "norva-notebooks/src/records.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::notebook_index {

using json::default_none;
using json::defaulted;
using json::field;
using json::optional;
using json::record;
using json::RecordDesc;

namespace {

// A colour accent of a preference update: a missing key leaves it unset (keep the stored
// accent), null sets it to "clear", a text to that text. The value is read whole before its kind
// is looked at, so a value of another kind is refused just past its end, any number as "number".
const json::Kind& kind_accent_update() {
  using Accent = std::optional<std::optional<std::string>>;
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        auto& accent = *static_cast<Accent*>(out);
        const json::Value value = r.read_value();
        if (value.is_null()) {
          accent.emplace(std::nullopt);
          return;
        }
        if (const json::String* text = value.as_string()) {
          accent.emplace(std::string(*text));
          return;
        }
        const char* found = "map";
        if (value.is_bool()) {
          found = *value.as_bool() ? "boolean `true`" : "boolean `false`";
        } else if (value.is_number()) {
          found = "number";
        } else if (value.is_array()) {
          found = "sequence";
        }
        r.fail_here(fmt::format("invalid type: {}, expected a string", found));
      },
      [](json::Writer& w, const void* in) {
        const auto& accent = *static_cast<const Accent*>(in);
        if (accent && *accent) {
          w.string_value(**accent);
        } else {
          w.null_value();
        }
      },
      [](std::string& out, const void* in) {
        const auto& accent = *static_cast<const Accent*>(in);
        if (!accent) {
          out += "None";
          return;
        }
        out += "Some(";
        json::kind_of<std::optional<std::string>>().debug(out, &*accent);
        out += ")";
      },
      [](const void* in) { return !static_cast<const Accent*>(in)->has_value(); },
  };
  return kind;
}

}  // namespace

const RecordDesc& record_desc(const NotebookFolder*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookFolder>(
      "NotebookFolder", {
                            field<&NotebookFolder::id>("id"),
                            field<&NotebookFolder::name>("name"),
                            field<&NotebookFolder::parent_id>("parentId", optional),
                            field<&NotebookFolder::sort_order>("sortOrder"),
                            field<&NotebookFolder::created_at>("createdAt"),
                        }));
  return *d;
}

const RecordDesc& record_desc(const FolderItem*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<FolderItem>("FolderItem", {
                                           field<&FolderItem::folder_id>("folderId"),
                                           field<&FolderItem::notebook_id>("notebookId"),
                                           field<&FolderItem::added_at>("addedAt"),
                                       }));
  return *d;
}

const RecordDesc& record_desc(const NotebookPreferences*) {
  using P = NotebookPreferences;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("NotebookPreferences", {
                                           field<&P::notebook_id>("notebookId"),
                                           field<&P::is_starred>("isStarred"),
                                           field<&P::color_accent>("colorAccent", optional),
                                           field<&P::sort_order>("sortOrder"),
                                           field<&P::trashed_at>("trashedAt", optional),
                                           field<&P::updated_at>("updatedAt"),
                                       }));
  return *d;
}

const RecordDesc& record_desc(const NotebookStorageEntry*) {
  using E = NotebookStorageEntry;
  static const norva::NoDestructor<RecordDesc> d(
      record<E>("RegisterNotebookPathInput", {
                                                 field<&E::notebook_id>("notebookId"),
                                                 field<&E::db_path>("filePath"),
                                                 field<&E::is_external>("isExternal"),
                                             }));
  return *d;
}

const RecordDesc& record_desc(const RegistryProductId*) {
  using P = RegistryProductId;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("NotebookProductId", {
                                         field<&P::notebook_id>("notebookId"),
                                         field<&P::product_id>("productId", optional),
                                     }));
  return *d;
}

const RecordDesc& record_desc(const NotebookPreferenceUpdate*) {
  using U = NotebookPreferenceUpdate;
  static const norva::NoDestructor<RecordDesc> d(
      record<U>("NotebookPreferenceUpdate",
                {
                    field<&U::is_starred>("isStarred", optional),
                    field<&U::color_accent>("colorAccent", default_none, &kind_accent_update()),
                    field<&U::sort_order>("sortOrder", optional),
                }));
  return *d;
}

}  // namespace norva::notebook_index

namespace norva::notebooks {

using json::default_none;
using json::defaulted;
using json::field;
using json::flatten;
using json::optional;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const NotebookSummary*) {
  using S = NotebookSummary;
  static const norva::NoDestructor<RecordDesc> d(record<S>(
      "NotebookSummary",
      {
          field<&S::id>("id"),
          field<&S::name>("name"),
          field<&S::status>("status"),
          field<&S::file_count>("fileCount"),
          field<&S::page_count>("pageCount"),
          field<&S::processed_pages>("processedPages"),
          field<&S::document_count>("documentCount"),
          field<&S::running_workflow>("runningWorkflow"),
          field<&S::created_at>("createdAt"),
          field<&S::updated_at>("updatedAt"),
          field<&S::db_path>("dbPath"),
          field<&S::metadata>("metadata"),
          field<&S::stats>("stats", {.presence = json::Presence::Optional, .omit_empty = true}),
      },
      json::unlisted<1>));  // partial: tells the listing cache not to keep the row
  return *d;
}

const RecordDesc& record_desc(const CachedStats*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<CachedStats>("CachedStats", {
                                             field<&CachedStats::mtime_ns>("mtime_ns"),
                                             field<&CachedStats::len>("len"),
                                             field<&CachedStats::stats>("stats"),
                                         }));
  return *d;
}

const RecordDesc& record_desc(const NotebookIdParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookIdParams>(
      "NotebookIdParams", {field<&NotebookIdParams::notebook_id>("notebookId")}));
  return *d;
}

const RecordDesc& record_desc(const AutoProcessParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<AutoProcessParams>(
      "AutoProcessParams", {field<&AutoProcessParams::notebook_id>("notebookId")}));
  return *d;
}

const RecordDesc& record_desc(const ImportNotebookParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ImportNotebookParams>(
      "ImportNotebookParams", {
                                  field<&ImportNotebookParams::source_path>("sourcePath"),
                                  field<&ImportNotebookParams::copy>("copy"),
                              }));
  return *d;
}

const RecordDesc& record_desc(const CreateFolderParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<CreateFolderParams>(
      "CreateFolderParams", {
                                field<&CreateFolderParams::name>("name"),
                                field<&CreateFolderParams::parent_id>("parentId", optional),
                            }));
  return *d;
}

const RecordDesc& record_desc(const RenameFolderParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<RenameFolderParams>("RenameFolderParams", {
                                                           field<&RenameFolderParams::id>("id"),
                                                           field<&RenameFolderParams::name>("name"),
                                                       }));
  return *d;
}

const RecordDesc& record_desc(const MoveFolderParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<MoveFolderParams>(
      "MoveFolderParams", {
                              field<&MoveFolderParams::id>("id"),
                              field<&MoveFolderParams::new_parent_id>("newParentId", optional),
                          }));
  return *d;
}

const RecordDesc& record_desc(const ReorderFoldersParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ReorderFoldersParams>(
      "ReorderFoldersParams", {field<&ReorderFoldersParams::ordered_ids>("orderedIds")}));
  return *d;
}

const RecordDesc& record_desc(const FolderNotebookParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<FolderNotebookParams>(
      "FolderNotebookParams", {
                                  field<&FolderNotebookParams::folder_id>("folderId"),
                                  field<&FolderNotebookParams::notebook_id>("notebookId"),
                              }));
  return *d;
}

const RecordDesc& record_desc(const SetStarredParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SetStarredParams>(
      "SetStarredParams", {
                              field<&SetStarredParams::notebook_id>("notebookId"),
                              field<&SetStarredParams::starred>("starred"),
                          }));
  return *d;
}

const RecordDesc& record_desc(const UpdatePreferenceParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<UpdatePreferenceParams>(
      "UpdatePreferenceParams", {
                                    field<&UpdatePreferenceParams::notebook_id>("notebookId"),
                                    field<&UpdatePreferenceParams::update>("update"),
                                }));
  return *d;
}

const RecordDesc& record_desc(const RegisterNotebookPathParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<RegisterNotebookPathParams>(
      "RegisterNotebookPathParams", {field<&RegisterNotebookPathParams::input>("input")}));
  return *d;
}

const RecordDesc& record_desc(const FilePathParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<FilePathParams>("FilePathParams", {field<&FilePathParams::file_path>("filePath")}));
  return *d;
}

const RecordDesc& record_desc(const NotebookProductIdParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookProductIdParams>(
      "NotebookProductIdParams", {
                                     field<&NotebookProductIdParams::notebook_id>("notebookId"),
                                     field<&NotebookProductIdParams::product_id>("productId"),
                                 }));
  return *d;
}

const RecordDesc& record_desc(const IdParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<IdParams>("IdParams", {field<&IdParams::id>("id")}));
  return *d;
}

const RecordDesc& record_desc(const FolderIdParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<FolderIdParams>("FolderIdParams", {field<&FolderIdParams::folder_id>("folderId")}));
  return *d;
}

const RecordDesc& record_desc(const CreateNotebookParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<CreateNotebookParams>(
      "CreateNotebookParams", {
                                  field<&CreateNotebookParams::name>("name"),
                                  field<&CreateNotebookParams::product_id>("productId", optional),
                              }));
  return *d;
}

const RecordDesc& record_desc(const ScanFolderInputFile*) {
  static const norva::NoDestructor<RecordDesc> d(record<ScanFolderInputFile>(
      "ScanFolderInputFile", {
                                 field<&ScanFolderInputFile::name>("name"),
                                 field<&ScanFolderInputFile::ext>("ext"),
                                 field<&ScanFolderInputFile::size_bytes>("sizeBytes"),
                             }));
  return *d;
}

const RecordDesc& record_desc(const ScanFolderInput*) {
  // folderPath may be left out of the object; in the array form it stands before a required
  // field, so the array still needs all three elements (the second may be null).
  static const norva::NoDestructor<RecordDesc> d(record<ScanFolderInput>(
      "ScanFolderInput", {
                             field<&ScanFolderInput::folder_name>("folderName"),
                             field<&ScanFolderInput::folder_path>("folderPath", default_none),
                             field<&ScanFolderInput::files>("files"),
                         }));
  return *d;
}

const RecordDesc& record_desc(const ScanFoldersInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<ScanFoldersInput>(
      "ScanFoldersInput",
      {
          field<&ScanFoldersInput::folders>("folders"),
          field<&ScanFoldersInput::existing_notebook_names>("existingNotebookNames", defaulted),
      }));
  return *d;
}

const RecordDesc& record_desc(const ScanFoldersParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<ScanFoldersParams>("ScanFoldersParams", {field<&ScanFoldersParams::input>("input")}));
  return *d;
}

const RecordDesc& record_desc(const RegisterNotebookIndexEntryInput*) {
  static const norva::NoDestructor<RecordDesc> d(record<RegisterNotebookIndexEntryInput>(
      "RegisterNotebookIndexEntryInput",
      {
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
      "RegisterNotebookIndexEntryParams",
      {field<&RegisterNotebookIndexEntryParams::input>("input")}));
  return *d;
}

const RecordDesc& record_desc(const RenameNotebookParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<RenameNotebookParams>(
      "RenameNotebookParams", {
                                  field<&RenameNotebookParams::notebook_id>("notebookId"),
                                  field<&RenameNotebookParams::name>("name"),
                              }));
  return *d;
}

const RecordDesc& record_desc(const ExportNotebookParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<ExportNotebookParams>(
      "ExportNotebookParams", {
                                  field<&ExportNotebookParams::notebook_id>("notebookId"),
                                  field<&ExportNotebookParams::dest_path>("destPath"),
                              }));
  return *d;
}

const RecordDesc& record_desc(const SaveNotebookMetaInput*) {
  using I = SaveNotebookMetaInput;
  static const norva::NoDestructor<RecordDesc> d(
      record<I>("SaveNotebookMetaInput", {
                                             field<&I::name>("name"),
                                             field<&I::status>("status"),
                                             field<&I::file_count>("fileCount"),
                                             field<&I::page_count>("pageCount"),
                                             field<&I::processed_pages>("processedPages"),
                                             field<&I::created_at>("createdAt", default_none),
                                             field<&I::updated_at>("updatedAt", default_none),
                                         }));
  return *d;
}

const RecordDesc& record_desc(const SaveNotebookMetaParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<SaveNotebookMetaParams>(
      "SaveNotebookMetaParams", {
                                    field<&SaveNotebookMetaParams::notebook_id>("notebookId"),
                                    field<&SaveNotebookMetaParams::input>("input"),
                                }));
  return *d;
}

const RecordDesc& record_desc(const SetNotebookMetadataParams*) {
  using P = SetNotebookMetadataParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("SetNotebookMetadataParams", {
                                                 field<&P::notebook_id>("notebookId"),
                                                 field<&P::key>("key"),
                                                 field<&P::value>("value"),
                                             }));
  return *d;
}

const RecordDesc& record_desc(const SetNotebookMetadataEntriesParams*) {
  using P = SetNotebookMetadataEntriesParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("SetNotebookMetadataEntriesParams", {
                                                        field<&P::notebook_id>("notebookId"),
                                                        field<&P::entries>("entries"),
                                                    }));
  return *d;
}

const RecordDesc& record_desc(const RemoveNotebookMetadataParams*) {
  using P = RemoveNotebookMetadataParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("RemoveNotebookMetadataParams", {
                                                    field<&P::notebook_id>("notebookId"),
                                                    field<&P::key>("key"),
                                                }));
  return *d;
}

const RecordDesc& record_desc(const NotebookStatusUpdate*) {
  using U = NotebookStatusUpdate;
  static const norva::NoDestructor<RecordDesc> d(record<U>(
      "NotebookStatusUpdate", {
                                  field<&U::status>("status"),
                                  field<&U::processed_pages>("processedPages", default_none),
                                  field<&U::updated_at>("updatedAt", default_none),
                              }));
  return *d;
}

const RecordDesc& record_desc(const UpdateNotebookStatusParams*) {
  using P = UpdateNotebookStatusParams;
  static const norva::NoDestructor<RecordDesc> d(
      record<P>("UpdateNotebookStatusParams", {
                                                  field<&P::notebook_id>("notebookId"),
                                                  field<&P::update>("update"),
                                              }));
  return *d;
}

const RecordDesc& record_desc(const SourceUsage*) {
  using U = SourceUsage;
  static const norva::NoDestructor<RecordDesc> d(
      record<U>("SourceUsage", {
                                   field<&U::source>("source"),
                                   field<&U::model>("model"),
                                   field<&U::calls>("calls"),
                                   field<&U::errors>("errors"),
                                   field<&U::input_tokens>("inputTokens"),
                                   field<&U::output_tokens>("outputTokens"),
                                   field<&U::cache_read_tokens>("cacheReadTokens"),
                                   field<&U::cache_write_tokens>("cacheWriteTokens"),
                                   field<&U::images>("images"),
                                   field<&U::total_latency_ms>("totalLatencyMs"),
                               }));
  return *d;
}

const RecordDesc& record_desc(const SqlQueryResult*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<SqlQueryResult>("SqlQueryResult", {
                                                   field<&SqlQueryResult::columns>("columns"),
                                                   field<&SqlQueryResult::rows>("rows"),
                                               }));
  return *d;
}

const RecordDesc& record_desc(const NotebookDbRawQueryParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookDbRawQueryParams>(
      "NotebookDbRawQueryParams", {
                                      field<&NotebookDbRawQueryParams::notebook_id>("notebookId"),
                                      field<&NotebookDbRawQueryParams::sql>("sql"),
                                      field<&NotebookDbRawQueryParams::params>("params", defaulted),
                                  }));
  return *d;
}

const RecordDesc& record_desc(const NotebookDbQueryViewParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<NotebookDbQueryViewParams>(
      "NotebookDbQueryViewParams",
      {
          field<&NotebookDbQueryViewParams::notebook_id>("notebookId"),
          field<&NotebookDbQueryViewParams::view_name>("viewName"),
          field<&NotebookDbQueryViewParams::user_sql>("userSql"),
          field<&NotebookDbQueryViewParams::params>("params", defaulted),
      }));
  return *d;
}

const RecordDesc& record_desc(const FeatureNotebookCatalogEntry*) {
  using E = FeatureNotebookCatalogEntry;
  static const norva::NoDestructor<RecordDesc> d(
      record<E>("FeatureNotebookCatalogEntry",
                {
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

const RecordDesc& record_desc(const Listing*) {
  static const norva::NoDestructor<RecordDesc> d(
      record<Listing>("Listing", {field<&Listing::features>("features", defaulted)}));
  return *d;
}

const RecordDesc& record_desc(const ResolvedFeatureNotebook*) {
  using R = ResolvedFeatureNotebook;
  // Its own missing keys are reported (in this order) before the flattened entry is read.
  static const norva::NoDestructor<RecordDesc> d(
      record<R>("ResolvedFeatureNotebook", {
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

const RecordDesc& record_desc(const FeatureCatalogKeyParams*) {
  static const norva::NoDestructor<RecordDesc> d(record<FeatureCatalogKeyParams>(
      "FeatureCatalogKeyParams", {
                                     field<&FeatureCatalogKeyParams::access_key>("accessKey"),
                                     field<&FeatureCatalogKeyParams::hq>("", flatten),
                                 }));
  return *d;
}

}  // namespace norva::notebooks
