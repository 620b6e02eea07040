// The user assistants of the catalog file (table `user_assistants`): every statement on the
// table, run on the catalog store's connection under its lock.
//
// Every read and change touches live rows only (deleted_at NULL); times are written by the
// database (UTC, milliseconds, "Z"). A change answers the row read back, or none when no live
// row matched. Callers hold the kit's state lock from their first read to their last write.
//
// Threads: any. Errors: catalog::CatalogStoreError (Sqlite kind) for every database failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-sessions/src/assistants/records.hpp"

namespace norva::chat_sessions {

using catalog::UserAssistantRow;

class UserAssistantStore {
 public:
  explicit UserAssistantStore(catalog::CatalogStore& catalog) noexcept : catalog_(catalog) {}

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
  catalog::CatalogStore& catalog_;
};

}  // namespace norva::chat_sessions
