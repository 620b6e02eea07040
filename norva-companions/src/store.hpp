// The companion store: the list and the active mark in "companions.json" of a folder the caller
// names, and the secrets of every companion together in the one sealed secret
// "norva.companions" of the credential store (so the file never holds a secret).
//
// State: none in memory; every call reads the file and the secret afresh. The file is replaced
// by rename, so a reader sees the old or the new list.
//
// Threads: any; every call blocks (files, keychain, vault): run them on the blocking pool. Add,
// remove and set active hold one process-wide lock from before their file read to after their file
// write (add and remove across the secret too); that way concurrent changes within a process cannot
// drop one another's entries. List and active read without it. Nothing locks across processes: the
// temporary file names the process, and the last rename wins.
//
// Errors: sdk::SdkError. Companion (its ready message) for the checks and look-ups; Io and Json
// for the file; the credential store's own kinds (Keychain, Vault, VaultRequired, ...) for the
// secret. No error text holds a key or a token.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-companions/src/records.hpp"
#include "norva-json/src/value.hpp"

namespace norva::platform {
class Env;
}
namespace norva::credentials_service {
class VaultOperations;
}

namespace norva::companions {

inline constexpr std::string_view kFileName = "companions.json";
inline constexpr std::string_view kSecretName = "norva.companions";

inline constexpr std::string_view kNoSuchCompanion = "No such companion";
inline constexpr std::string_view kUnreadableCredentials =
    "The stored companion credentials are unreadable; nothing was changed";
inline constexpr std::string_view kNeedsNameAndAddress = "A companion needs a name and an address";

struct CompanionList {
  std::vector<Companion> companions;
  std::optional<std::string> active;
};

// The file's text: "active" then "companions"; pretty (two spaces, no final newline) for the
// file, compact for the companionsList reply.
std::string companion_list_text(const CompanionList& list, bool pretty);

// Never fails. If the file is missing, unreadable, not UTF-8, not JSON or not an object, the
// list is empty; elements that are not valid Companions are skipped; and "active" is honoured
// only if it points at a companion that was kept.
CompanionList load_companions(const std::filesystem::path& file);

// Makes the folder (with its parents), writes "companions.json.{pid}.tmp" beside the file and
// renames it over the file. Io or Json kit errors; a temporary left by a failure stays.
void save_companions(const std::filesystem::path& file, const CompanionList& list);

// A new companion after its checks: the name trimmed and cut to 80 characters, blank keys and
// token parts absent, the origin of its address.
struct CheckedCompanion {
  std::string name;
  std::string origin;
  std::optional<std::string> key;
  std::optional<std::string> access_id;
  std::optional<std::string> access_secret;
};
CheckedCompanion check_companion(const NewCompanion& input);

// Where a call's state lives: the keychain service and application-data folder of the
// credential store, and the folder of "companions.json".
struct CompanionLocations {
  std::string service;
  std::filesystem::path data_dir;
  std::filesystem::path companions_dir;
  std::filesystem::path file() const { return companions_dir / kFileName; }
};

// What the store reaches; both outlive the call.
struct CompanionPlaces {
  credentials_service::VaultOperations& vault;
  platform::Env& env;  // the new ids
};

// The secret as an object of credentials by companion id: absent or blank is empty, an object
// is used as it is, anything else the unreadable-credentials companion error.
json::Value::Object read_companion_credentials(const CompanionPlaces& places,
                                               const CompanionLocations& at);
// Keeps only the members of the listed ids.
void prune_companion_credentials(json::Value::Object& credentials,
                                 const std::vector<Companion>& companions);

// The new companion, appended to the list; the active mark is never changed.
Companion add_companion(const CompanionPlaces& places, const CompanionLocations& at,
                        const NewCompanion& input);
void remove_companion(const CompanionPlaces& places, const CompanionLocations& at,
                      std::string_view id);
// Saves even when nothing changed (creating the file); the credentials are not touched.
void set_active_companion(const std::filesystem::path& file, const std::optional<std::string>& id);

struct ActiveCompanion {
  Companion companion;
  CompanionCredentials credentials;  // its origin equals the companion's
};
// Without the lock: none when no companion is active.
std::optional<ActiveCompanion> read_active_companion(const CompanionPlaces& places,
                                                     const CompanionLocations& at);
// {"companion":{...},"credentials":{...}}, compact, the credentials' present members in name
// order.
std::string active_companion_text(const ActiveCompanion& active);

}  // namespace norva::companions
