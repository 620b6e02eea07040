/*
 * Keeps the assistants' migration steps as one list, built on the first call and then handed out
 * as a span, either bare or inside a named catalog module.
 */
#include "norva-assistants-store/src/schema.hpp"

#include <vector>

#include "norva-error/src/no_destructor.hpp"

namespace norva::chat_sessions {

namespace {

std::vector<sqlite::MigrationStep> make_steps() {
  // `theme_json` and `icon_png` are added without NOT NULL or a default, so rows made before those
  // steps read NULL there.
  return {
      {"007_user_assistants",
       {"CREATE TABLE IF NOT EXISTS user_assistants (id TEXT NOT NULL PRIMARY KEY,name TEXT NOT "
        "NULL,icon TEXT NOT NULL DEFAULT '',tint TEXT NOT NULL DEFAULT '',instructions TEXT NOT "
        "NULL DEFAULT '',base_agent_key TEXT NOT NULL,pinned_notebook_id TEXT,revision INTEGER "
        "NOT NULL DEFAULT 1,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT)"},
       {}},
      {"015_user_assistant_theme", {"ALTER TABLE user_assistants ADD COLUMN theme_json TEXT"}, {}},
      {"016_user_assistant_icon_image",
       {"ALTER TABLE user_assistants ADD COLUMN icon_png BLOB"},
       {}},
  };
}

}  // namespace

std::span<const sqlite::MigrationStep> user_assistant_schema_steps() {
  // The span points into this vector, so the vector is built once and never destroyed; a span
  // stays valid until the process ends.
  static const norva::NoDestructor<std::vector<sqlite::MigrationStep>> steps(make_steps());
  return *steps;
}

catalog::CatalogSchemaModule user_assistant_schema_module() {
  return {"user assistants", user_assistant_schema_steps()};
}

}  // namespace norva::chat_sessions
