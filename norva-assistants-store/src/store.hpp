// The user assistants' store: their table `user_assistants` in the catalog file (file.hpp), its
// migration steps (schema.hpp) and every statement on it.
//
// Every read and change touches live rows only (deleted_at NULL); times are written by the
// database (UTC, milliseconds, "Z"). A change answers the row read back, or none when no live
// row matched. A text column must hold valid UTF-8 text.
//
// Ownership: a UserAssistantStore borrows the catalog file (or a write on it), which must
// outlive it, and keeps nothing else; callers make one per use.
//
// Threads: any thread; each operation holds the file's lock once, for its whole length (inside
// a write, the write's). Errors: catalog::CatalogStoreError (Sqlite kind, "storage error: {}")
// for every database failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/file.hpp"

namespace norva::chat_sessions {

// One stored assistant, its columns in the order every statement selects them.
struct UserAssistantRow {
  std::string id;
  std::string name;
  std::string icon;
  std::string tint;
  std::string instructions;
  std::string base_agent_key;
  std::optional<std::string> pinned_notebook_id;
  int64_t revision = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> plugin_key;
  std::optional<std::string> theme_json;
  std::optional<std::vector<uint8_t>> icon_png;
};

// The fields a caller submits to make or change an assistant. Validated, every text is trimmed,
// `base_agent_key` is set, and `pinned_notebook_id` and `plugin_key` are set only when not empty.
// (Its record, how callers write it, lives with the assistants' records.)
struct UserAssistantDraft {
  std::string name;
  std::string icon;
  std::string tint;
  std::string instructions;
  std::optional<std::string> base_agent_key;
  std::optional<std::string> pinned_notebook_id;
  std::optional<std::string> plugin_key;
};

class UserAssistantStore {
 public:
  explicit UserAssistantStore(catalog::CatalogFile& file) noexcept : access_(file) {}
  // A store whose operations join the caller's write on the file.
  explicit UserAssistantStore(catalog::CatalogAccess access) noexcept : access_(access) {}

  std::optional<UserAssistantRow> get(std::string_view id);
  // By name without regard to ASCII case, then id.
  std::vector<UserAssistantRow> list();
  // The plugin's assistants, by name (byte order).
  std::vector<UserAssistantRow> list_for_plugin(std::string_view plugin_key);
  // A new row at revision 1; the row read back (the no-rows error when it cannot be).
  UserAssistantRow insert(std::string_view id, const UserAssistantDraft& draft,
                          const std::optional<std::string>& theme_text);
  // Content only: the theme and the icon are kept.
  std::optional<UserAssistantRow> update(std::string_view id, const UserAssistantDraft& draft);
  std::optional<UserAssistantRow> store_theme(std::string_view id,
                                              const std::optional<std::string>& theme_text);
  std::optional<UserAssistantRow> store_icon(std::string_view id,
                                             const std::optional<std::vector<uint8_t>>& png);
  // Soft deletion: `updated_at` stays. Whether a row changed.
  bool remove(std::string_view id);
  // Moves the plugin's assistants onto `base_agent_key`; the rows changed.
  int64_t rebase(std::string_view plugin_key, std::string_view base_agent_key);

 private:
  catalog::CatalogAccess access_;
};

}  // namespace norva::chat_sessions
