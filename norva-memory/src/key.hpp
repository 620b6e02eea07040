// How memory can refuse a text forever without keeping the text itself: a keyed hash, under a
// suppression key made once per install: the hash covers the owner and the
// normalised text (suppression_text), under a key that never leaves the workstation.
//
// The key is 64 lower-case hexadecimal characters. It lives in the kit's keychain service under
// the name `norva-memory-suppression-key`; a kit configured without a keychain service keeps it
// in the file `memory-suppression.key` of its application-data folder (created once, exclusively,
// readable by the user alone), so that suppressions outlive the process. The key is never
// rotated: every stored suppression depends on it.
//
// Threads: any; keychain and file access block (run them on the blocking pool). Making a key is
// serialised within the process, so concurrent first uses agree on one key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norva::sdk {
class NorvaKit;
}
namespace norva::platform {
class Env;
}
namespace norva::credentials {
class KeychainCredentialStore;
}

namespace norva::memory {

inline constexpr std::string_view kSuppressionKeyName = "norva-memory-suppression-key";
inline constexpr std::string_view kSuppressionKeyFile = "memory-suppression.key";

// The kit's suppression key, made on first need: from the keychain service of the kit's
// configuration (through the process's credential store, or `credentials` when given), else from
// the key file of its application-data folder. Throws SdkError: Keychain ("OS keychain error: {}")
// or Json for a credential store failure, Io for a key file that cannot be made or read, Memory
// for a key file that does not hold a key.
std::string memory_suppression_key(sdk::NorvaKit& kit);
std::string memory_suppression_key(sdk::NorvaKit& kit,
                                   credentials::KeychainCredentialStore& credentials);

// The key kept in `folder`'s key file, made when the file is missing: written to a private
// temporary file, then linked into place exclusively (a key another writer placed first wins),
// then read back, with ids and the key drawn from `env` (the kit's). Throws as above.
std::string file_suppression_key(const std::filesystem::path& folder, platform::Env& env);

// A new key: two random version-4 UUIDs of `env` as 32 hexadecimal digits each, joined.
std::string new_suppression_key(platform::Env& env);

// The text the hash covers: "key=value" for a preference (both present), else the statement (or
// the empty text); in NFKC, fully lower-cased, white space runs collapsed to one space and
// trimmed, then trailing ".", ",", ":" and ";" removed.
std::string suppression_text(std::optional<std::string_view> pref_key,
                             std::optional<std::string_view> pref_value,
                             std::optional<std::string_view> statement);

// HMAC-SHA256 under the key's bytes over owner, one zero byte, text; lower-case hexadecimal.
std::string memory_hmac(std::string_view key, std::string_view owner, std::string_view text);

// A keychain secret read or written with the kit's error mapping (Keychain or Json).
std::optional<std::string> read_kit_secret(credentials::KeychainCredentialStore& credentials,
                                           std::string_view service, std::string_view name);
void write_kit_secret(credentials::KeychainCredentialStore& credentials, std::string_view service,
                      std::string_view name, std::string_view value);

}  // namespace norva::memory
