/*
 * Binds the method names of the notebooks, notebook and notebookDb families to handlers and
 * publishes one table per family for the dispatcher. A handler parses the call's parameters into a
 * record where it needs them, runs one operation and writes the result as reply text. Work on the
 * collection of notebooks goes through a NotebooksService made from the kit, while work inside one
 * notebook mostly binds a handle from its id and passes that to a free function. Handlers catch
 * nothing themselves: exceptions leave them, and the three tables name the same translation
 * function for them.
 */
#include "norva-notebooks/src/family.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/folder_scan.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-sdk/src/display.hpp"

namespace norva::notebooks {

namespace {

using dispatch::Call;
using dispatch::reply;
using dispatch::reply_null;
using json::parse_params;

// Every use builds a new service object over the kit, so the handlers share no service instance
// and keep no state of their own between calls.
NotebooksService service(Call& call) { return NotebooksService(call.kit); }

// The result points into `text`, which must outlive it; the handlers pass a member of their local
// `p`, which lives until they return. An absent value stays absent and a present empty string
// stays present, so the service can tell the two apart.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// ---- notebooks.*
// ---------------------------------------------------------------------------------

std::string list(Call& call) { return service(call).list_json(); }

// Listed in two tables, as notebooks.get and as notebook.meta, so a change here alters both
// methods. It goes through open_run_notebook and not through the service.
std::string get(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(open_run_notebook(call.kit, p.notebook_id));
}

// A product id that was left out reaches the service as an empty optional, not as an empty string.
std::string create(Call& call) {
  auto p = parse_params<CreateNotebookParams>(call.params);
  return json::to_json(service(call).create(p.name, view(p.product_id)));
}

std::string import_notebook(Call& call) {
  auto p = parse_params<ImportNotebookParams>(call.params);
  return json::to_json(service(call).import_file(p.source_path, p.copy));
}

std::string close_all(Call& call) {
  service(call).close_all();
  // Written only after the service call has returned. When that call throws, no reply is built and
  // the exception goes on to the family's translation.
  return reply_null();
}

std::string migrate_existing(Call& call) { return reply(service(call).migrate_existing()); }

std::string list_folders(Call& call) { return reply(service(call).list_folders()); }

std::string create_folder(Call& call) {
  auto p = parse_params<CreateFolderParams>(call.params);
  return json::to_json(service(call).create_folder(p.name, view(p.parent_id)));
}

std::string rename_folder(Call& call) {
  auto p = parse_params<RenameFolderParams>(call.params);
  service(call).rename_folder(p.id, p.name);
  return reply_null();
}

std::string move_folder(Call& call) {
  auto p = parse_params<MoveFolderParams>(call.params);
  // A missing new_parent_id is passed on as an empty optional, so the service sees whether a
  // parent was named at all.
  service(call).move_folder(p.id, view(p.new_parent_id));
  return reply_null();
}

std::string reorder_folders(Call& call) {
  auto p = parse_params<ReorderFoldersParams>(call.params);
  // The ids go on in the order they were sent; duplicates, gaps and unknown ids are not looked for
  // at this level.
  service(call).reorder_folders(p.ordered_ids);
  return reply_null();
}

std::string delete_folder(Call& call) {
  auto p = parse_params<IdParams>(call.params);
  service(call).delete_folder(p.id);
  return reply_null();
}

std::string add_to_folder(Call& call) {
  auto p = parse_params<FolderNotebookParams>(call.params);
  service(call).add_to_folder(p.folder_id, p.notebook_id);
  return reply_null();
}

// Takes the same parameter record as add_to_folder and keeps the same argument order, folder first
// and notebook second.
std::string remove_from_folder(Call& call) {
  auto p = parse_params<FolderNotebookParams>(call.params);
  service(call).remove_from_folder(p.folder_id, p.notebook_id);
  return reply_null();
}

std::string list_folder_items(Call& call) {
  auto p = parse_params<FolderIdParams>(call.params);
  return reply(service(call).list_folder_items(p.folder_id));
}

std::string folders_for_notebook(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(service(call).folders_of_notebook(p.notebook_id));
}

std::string set_starred(Call& call) {
  auto p = parse_params<SetStarredParams>(call.params);
  service(call).set_starred(p.notebook_id, p.starred);
  return reply_null();
}

std::string get_preference(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(service(call).preference(p.notebook_id));
}

std::string list_preferences(Call& call) { return reply(service(call).list_preferences()); }
std::string list_starred(Call& call) { return reply(service(call).list_starred()); }

// The changes travel as one `update` record beside the id, so a new preference member needs no
// change in this handler.
std::string update_preference(Call& call) {
  auto p = parse_params<UpdatePreferenceParams>(call.params);
  service(call).update_preference(p.notebook_id, p.update);
  return reply_null();
}

std::string trash_notebook(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  service(call).trash(p.notebook_id);
  return reply_null();
}

std::string restore_notebook(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  service(call).restore(p.notebook_id);
  return reply_null();
}

std::string list_trashed(Call& call) { return reply(service(call).list_trashed()); }
// Trashing and restoring answer null, but this one passes on what the service returns.
std::string empty_trash(Call& call) { return reply(service(call).empty_trash()); }

std::string register_index_entry(Call& call) {
  auto p = parse_params<RegisterNotebookIndexEntryParams>(call.params);
  service(call).register_index_entry(p.input);
  return reply_null();
}

std::string register_notebook_path(Call& call) {
  auto p = parse_params<RegisterNotebookPathParams>(call.params);
  service(call).register_notebook_path(p.input);
  return reply_null();
}

// The path is addressed by notebook id, not by the path text; find_by_file_path is the lookup in
// the other direction.
std::string remove_notebook_path(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  service(call).remove_notebook_path(p.notebook_id);
  return reply_null();
}

std::string get_notebook_path(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(service(call).notebook_path(p.notebook_id));
}

std::string list_notebook_paths(Call& call) { return reply(service(call).list_notebook_paths()); }

std::string find_by_file_path(Call& call) {
  auto p = parse_params<FilePathParams>(call.params);
  return reply(service(call).find_by_file_path(p.file_path));
}

std::string get_product_id(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(service(call).product_id(p.notebook_id));
}

std::string set_product_id(Call& call) {
  auto p = parse_params<NotebookProductIdParams>(call.params);
  service(call).set_product_id(p.notebook_id, p.product_id);
  return reply_null();
}

// Shares its parameters with set_product_id but replies with the service's result instead of null,
// because here the outcome depends on what was already stored.
std::string set_product_id_if_null(Call& call) {
  auto p = parse_params<NotebookProductIdParams>(call.params);
  return reply(service(call).set_product_id_if_null(p.notebook_id, p.product_id));
}

std::string list_product_ids(Call& call) { return reply(service(call).list_product_ids()); }

// ---- notebook.*
// ----------------------------------------------------------------------------------

std::string store_path(Call& call) {
  // Parsed into a local first, since the id has to stay alive while the handle is bound and
  // resolved.
  auto p = parse_params<NotebookIdParams>(call.params);
  // The whole chain stays in one expression so that any temporary the view points into lives until
  // the reply text is built. A view kept in a local variable could outlast the string behind it.
  return reply(std::string_view(sdk::display_path(
      resolve_notebook_ref(bind_notebook_handle(call.kit, p.notebook_id)).path())));
}

std::string close(Call& call) {
  // The id is parsed for its shape alone and takes no part in what follows: the handler runs the
  // same service call as notebooks.closeAll.
  parse_params<NotebookIdParams>(call.params);
  service(call).close_all();
  return reply_null();
}

// The classifier is document intake's; without its hook the method is unknown.
std::string scan_folders(Call& call) {
  // Looked up before the parameters are parsed, so a kit without a scanner answers "unknown
  // method" even when the parameters are malformed.
  const std::optional<FolderScanner> scanner = kit_folder_scanner(call.kit);
  if (!scanner) throw dispatch::CallFailure::unknown_method(call.method);
  auto p = parse_params<ScanFoldersParams>(call.params);
  return write_scan_folders_result((*scanner)(call.kit, p.input));
}

// Works through the service by id, where most handlers of the notebook family bind a handle first.
std::string delete_notebook(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  service(call).delete_notebook(p.notebook_id);
  return reply_null();
}

// The strings are the names callers send, and they differ from the function names in places:
// notebooks.getNotebookProductId runs get_product_id. Renaming a function is a local matter, while
// changing a string changes the interface. These rows name no lane and take the default of
// dispatch::Method.
constexpr dispatch::Method kNotebooksMethods[] = {
    {"notebooks.list", list},
    {"notebooks.get", get},
    {"notebooks.create", create},
    {"notebooks.import", import_notebook},
    {"notebooks.closeAll", close_all},
    {"notebooks.migrateExisting", migrate_existing},
    {"notebooks.scanFolders", scan_folders},
    {"notebooks.listFolders", list_folders},
    {"notebooks.createFolder", create_folder},
    {"notebooks.renameFolder", rename_folder},
    {"notebooks.moveFolder", move_folder},
    {"notebooks.reorderFolders", reorder_folders},
    {"notebooks.deleteFolder", delete_folder},
    {"notebooks.addToFolder", add_to_folder},
    {"notebooks.removeFromFolder", remove_from_folder},
    {"notebooks.listFolderItems", list_folder_items},
    {"notebooks.getFoldersForNotebook", folders_for_notebook},
    {"notebooks.setStarred", set_starred},
    {"notebooks.getPreference", get_preference},
    {"notebooks.listPreferences", list_preferences},
    {"notebooks.listStarred", list_starred},
    {"notebooks.updatePreference", update_preference},
    {"notebooks.trashNotebook", trash_notebook},
    {"notebooks.restoreNotebook", restore_notebook},
    {"notebooks.listTrashed", list_trashed},
    {"notebooks.emptyTrash", empty_trash},
    {"notebooks.registerIndexEntry", register_index_entry},
    {"notebooks.registerNotebookPath", register_notebook_path},
    {"notebooks.removeNotebookPath", remove_notebook_path},
    {"notebooks.getNotebookPath", get_notebook_path},
    {"notebooks.listNotebookPaths", list_notebook_paths},
    {"notebooks.findByFilePath", find_by_file_path},
    {"notebooks.getNotebookProductId", get_product_id},
    {"notebooks.setNotebookProductId", set_product_id},
    {"notebooks.setNotebookProductIdIfNull", set_product_id_if_null},
    {"notebooks.listNotebookProductIds", list_product_ids},
};

std::string metadata(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(notebook_metadata(bind_notebook_handle(call.kit, p.notebook_id)));
}

std::string set_metadata(Call& call) {
  auto p = parse_params<SetNotebookMetadataParams>(call.params);
  // The operations that change a notebook receive the kit's environment besides the handle; plain
  // reads such as notebook_metadata get the handle alone.
  set_notebook_metadata(bind_notebook_handle(call.kit, p.notebook_id), p.key, p.value,
                        call.kit.env());
  return reply_null();
}

std::string set_metadata_entries(Call& call) {
  auto p = parse_params<SetNotebookMetadataEntriesParams>(call.params);
  // Hands over all entries in a single operation, so a caller with several keys needs one call
  // instead of one notebook.setMetadata per key.
  set_notebook_metadata_entries(bind_notebook_handle(call.kit, p.notebook_id), p.entries,
                                call.kit.env());
  return reply_null();
}

std::string remove_metadata(Call& call) {
  auto p = parse_params<RemoveNotebookMetadataParams>(call.params);
  // Unlike the two setters, which answer null, the removal passes on the operation's own result.
  return reply(remove_notebook_metadata(bind_notebook_handle(call.kit, p.notebook_id), p.key,
                                        call.kit.env()));
}

std::string update_status(Call& call) {
  auto p = parse_params<UpdateNotebookStatusParams>(call.params);
  update_notebook_status(bind_notebook_handle(call.kit, p.notebook_id), p.update, call.kit.env());
  return reply_null();
}

std::string save_meta(Call& call) {
  auto p = parse_params<SaveNotebookMetaParams>(call.params);
  save_notebook_meta(bind_notebook_handle(call.kit, p.notebook_id), p.input, call.kit.env());
  return reply_null();
}

std::string rename(Call& call) {
  auto p = parse_params<RenameNotebookParams>(call.params);
  rename_notebook(bind_notebook_handle(call.kit, p.notebook_id), p.name, call.kit.env());
  return reply_null();
}

std::string snapshot(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  // The snapshot is returned to the caller as JSON, whereas export_copy writes to a destination
  // path and answers only that path.
  return json::to_json(
      snapshot_notebook(bind_notebook_handle(call.kit, p.notebook_id), call.kit.env()));
}

std::string export_copy(Call& call) {
  auto p = parse_params<ExportNotebookParams>(call.params);
  export_notebook(bind_notebook_handle(call.kit, p.notebook_id), p.dest_path);
  // Answers the destination exactly as it was sent: a dest_path of "out/copy" comes back as
  // "out/copy", not as a resolved path. The view into `p` is valid because the reply is built
  // before `p` is destroyed.
  return reply(std::string_view(p.dest_path));
}

std::string usage_totals(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(notebook_usage_totals(bind_notebook_handle(call.kit, p.notebook_id)));
}

// ---- notebookDb.*
// --------------------------------------------------------------------------------

std::string list_tables(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(list_notebook_tables(bind_notebook_handle(call.kit, p.notebook_id)));
}

// Any id gets the list: the notebook is not looked up.
std::string list_views(Call& call) {
  // The result is dropped; parsing is kept so that parameters of the wrong shape still fail as
  // they do in the sibling methods.
  parse_params<NotebookIdParams>(call.params);
  return reply(notebook_db_view_names());
}

std::string query_view(Call& call) {
  auto p = parse_params<NotebookDbQueryViewParams>(call.params);
  // `p.params` is the member that accompanies the SQL and is not to be confused with
  // `call.params`, the text of the whole call. The view name and the caller's SQL are passed
  // separately; putting them together is left to query_notebook_view.
  return json::to_json(query_notebook_view(bind_notebook_handle(call.kit, p.notebook_id),
                                           p.view_name, p.user_sql, p.params));
}

// Takes no view name, so the SQL is the caller's complete statement; otherwise it follows the same
// path as query_view.
std::string raw_query(Call& call) {
  auto p = parse_params<NotebookDbRawQueryParams>(call.params);
  return json::to_json(
      raw_notebook_query(bind_notebook_handle(call.kit, p.notebook_id), p.sql, p.params));
}

// The handlers `get`, `close`, `delete_notebook` and `store_path` stand further up, among those of
// the notebooks family, but are reachable under these names.
constexpr dispatch::Method kNotebookMethods[] = {
    {"notebook.meta", get},
    {"notebook.close", close},
    {"notebook.delete", delete_notebook},
    {"notebook.storePath", store_path},
    {"notebook.rename", rename},
    {"notebook.metadata", metadata},
    {"notebook.setMetadata", set_metadata},
    {"notebook.setMetadataEntries", set_metadata_entries},
    {"notebook.removeMetadata", remove_metadata},
    {"notebook.updateStatus", update_status},
    {"notebook.saveMeta", save_meta},
    {"notebook.snapshot", snapshot},
    {"notebook.export", export_copy},
    {"notebook.usageTotals", usage_totals},
};

// A new method that runs SQL supplied by the caller needs the third member as well; without it the
// row falls back to the default lane, as the two listing methods do.
constexpr dispatch::Method kNotebookDbMethods[] = {
    {"notebookDb.listTables", list_tables},
    {"notebookDb.listViews", list_views},
    // The caller's own SQL runs in the query lane, never on the call pool.
    {"notebookDb.queryView", query_view, dispatch::Lane::Query},
    {"notebookDb.rawQuery", raw_query, dispatch::Lane::Query},
};

}  // namespace

// A const object at namespace scope is private to its source file unless an extern declaration was
// seen before, so family.hpp has to be included above. The method arrays have static storage and
// therefore stay valid for as long as the tables that refer to them.
const dispatch::FamilyTable kNotebooksFamily{.name = "notebooks",
                                             .json = kNotebooksMethods,
                                             .translate = translate_notebooks_service_errors};
// Designated initializers must follow the order in which FamilyTable declares its members, so a
// new one cannot be added at an arbitrary place.
const dispatch::FamilyTable kNotebookFamily{
    .name = "notebook", .json = kNotebookMethods, .translate = translate_notebooks_service_errors};
// The family name equals the part before the dot in the method names of its array, as in
// "notebookDb" and "notebookDb.listTables"; keep the two in step when adding or renaming methods.
const dispatch::FamilyTable kNotebookDbFamily{.name = "notebookDb",
                                              .json = kNotebookDbMethods,
                                              .translate = translate_notebooks_service_errors};

}  // namespace norva::notebooks
