/*
 * Connects the modules of the norva tree to the sources of their member tables, in a single
 * registration guarded by a once flag. The tree side looks modules up by their NorvaModule value,
 * so each pair below ties one such value to one source.
 */
#include "norva-dalvo/src/road/tables.hpp"

#include <mutex>

#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-dalvo/src/browser/members.hpp"
#include "norva-dalvo/src/modules/context.hpp"
#include "norva-dalvo/src/modules/documents.hpp"
#include "norva-dalvo/src/modules/money_time.hpp"
#include "norva-dalvo/src/modules/notebook.hpp"
#include "norva-dalvo/src/modules/run.hpp"
#include "norva-dalvo/src/modules/sheets.hpp"
#include "norva-dalvo/src/modules/write.hpp"
#include "norva-dalvo/src/tree.hpp"

namespace norva::dalvo {

void install_road_member_tables() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to finish, so none goes on with only
  // some of the sources set. If a registration throws, the flag stays unset and the next caller
  // starts again from the first line.
  std::call_once(once, [] {
    // The sources are handed over by name and not called here, so registering them builds no
    // table.
    set_member_table_source(NorvaModule::Seeing, seeing_member_table);
    set_member_table_source(NorvaModule::Thinking, thinking_member_table);
    set_member_table_source(NorvaModule::Notebook, notebook_member_table);
    set_member_table_source(NorvaModule::NotebookUploads, uploads_member_table);
    set_member_table_source(NorvaModule::NotebookDocuments, documents_member_table);
    set_member_table_source(NorvaModule::NotebookSheets, sheets_member_table);
    set_member_table_source(NorvaModule::NotebookArtifacts, artifacts_member_table);
    set_member_table_source(NorvaModule::CatalogTaxonomy, taxonomy_member_table);
    set_member_table_source(NorvaModule::CatalogTemplates, templates_member_table);
    set_member_table_source(NorvaModule::Write, write_member_table);
    set_member_table_source(NorvaModule::MathMoney, money_member_table);
    set_member_table_source(NorvaModule::Time, time_member_table);
    set_member_table_source(NorvaModule::Run, run_member_table);
    set_member_table_source(NorvaModule::Context, context_member_table);
    set_member_table_source(NorvaModule::ConnectorsWeb, web_member_table);
    set_member_table_source(NorvaModule::ConnectorsBrowser, browser_member_table);
  });
}

}  // namespace norva::dalvo
