// The user assistants' schema module in the catalog file (file.hpp): "007_user_assistants"
// creates `user_assistants` (its first eleven columns), "015_user_assistant_theme" adds
// `theme_json` and "016_user_assistant_icon_image" adds `icon_png`. (Its `plugin_key` column
// came with the installed plugins' "008_plugins", norva-plugins/src/installed.hpp.)
#pragma once

#include <span>

#include "norva-catalog-store/src/file.hpp"
#include "norva-sqlite/src/migrations.hpp"

namespace norva::chat_sessions {

std::span<const sqlite::MigrationStep> user_assistant_schema_steps();
catalog::CatalogSchemaModule user_assistant_schema_module();

}  // namespace norva::chat_sessions
