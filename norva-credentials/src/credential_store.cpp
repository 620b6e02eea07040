/*
 * Keeps the named secrets of a keychain service as one JSON map and answers repeat reads from a
 * copy in memory. Work on the stored map takes a mutex, then a file lock, loads the item, changes
 * a copy and passes both the loaded state and the copy to the function that replaces the item. The
 * loaded state goes along so that text that did not parse can be kept first. The first read of a
 * service also moves older per-name items into the map, and a cached fallback flag records whether
 * such items may still need looking up.
 */
#include "norva-credentials/src/credential_store.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "norva-credentials/src/error.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-json/src/string_map_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/file_lock.hpp"
#include "norva-platform/src/log_line.hpp"

namespace norva::credentials {

namespace {

// Names that older installations kept in items of their own, in the order they are moved.
constexpr std::array<std::string_view, 9> kOlderNames = {
    "norva-api-key",        "loanspq_api_user_id",   "loanspq_api_password",
    "loanspq_base_url",     "dci_api_key",           "dci_base_url",
    "salesforce_client_id", "salesforce_login_host", "salesforce_client_secret",
};

bool is_older_name(std::string_view name) {
  return std::find(kOlderNames.begin(), kOlderNames.end(), name) != kOlderNames.end();
}

// The store's own items: never a secret's per-name item.
bool is_store_account(std::string_view name) {
  return name == kCredentialMapAccount || name == kUnreadableMapAccount ||
         name == kKeychainProbeAccount;
}

// Runs a keychain call; any failure becomes the Keychain error around it.
template <class Call>
decltype(auto) keychain_access(Call&& call) {
  // The catch blocks for CredentialStoreError further down depend on keychain calls going through
  // here; a raw keychain exception would pass them by. The original exception is handed on with
  // its message.
  try {
    return std::forward<Call>(call)();
  } catch (const std::exception& e) {
    throw CredentialStoreError::keychain(e.what(), std::current_exception());
  }
}

std::string serialise(const json::StringMap& map) { return json::string_map_text(map); }

// Members are destroyed in reverse order, so the file lock goes before the mutex, and the next
// thread to get the mutex does not meet a file lock still held by this one.
struct StoreLock {
  std::unique_lock<std::mutex> held;
  platform::FileLock file;
};

}  // namespace

struct KeychainCredentialStore::Loaded {
  json::StringMap map;
  // The item's text when it did not read as a JSON object of strings.
  std::optional<std::string> unreadable;
};

void report_as_log_line(std::string_view message) {
  platform::log_line(platform::LineLevel::Warn, "norva_credentials", "[norva-credentials] {}",
                     message);
}

KeychainCredentialStore::KeychainCredentialStore(platform::Keychain& keychain,
                                                 std::filesystem::path lock_file,
                                                 platform::Env& env, CredentialStoreReport report)
    : keychain_(keychain),
      lock_file_(std::move(lock_file)),
      env_(env),
      report_(std::move(report)) {}

namespace {

StoreLock lock_store(std::mutex& mutex, const std::filesystem::path& lock_file,
                     platform::Env& env) {
  // The mutex comes first, so threads of one store queue here and only one at a time waits for the
  // file. If taking the file lock throws, the unique_lock releases the mutex during unwinding.
  std::unique_lock held(mutex);
  try {
    return StoreLock{std::move(held), platform::FileLock::acquire(lock_file, env)};
  } catch (const std::system_error& e) {
    throw CredentialStoreError::keychain(
        fmt::format("could not lock the credential store: {}", e.what()), std::current_exception());
  }
}

}  // namespace

KeychainCredentialStore::Loaded KeychainCredentialStore::load_credential_map(
    std::string_view service) {
  // An absent item and an unreadable one both give an empty map; only `unreadable` tells them
  // apart. Callers hold the store lock, since what is loaded here decides what is written back.
  Loaded loaded;
  std::optional<std::string> text = keychain_get_entry(service, kCredentialMapAccount);
  if (!text) return loaded;
  try {
    loaded.map = json::read_document(*text, json::Input::Bytes, json::deserialize_string_map);
    // The plain text is wiped only once it has parsed. On a parse error it is moved into
    // `unreadable` instead, because the next replacement has to save it.
    crypto::wipe(*text);
  } catch (const json::Error&) {
    loaded.unreadable = std::move(text);
  }
  return loaded;
}

void KeychainCredentialStore::keychain_set_entry(std::string_view service, const Loaded& previous,
                                                 const json::StringMap& map) {
  // If setting the text aside throws, the function ends before the original item is touched.
  if (previous.unreadable) {
    // Never lose an item that did not parse: keep its text aside before replacing it.
    keychain_access(
        [&] { keychain_.write_secret(service, kUnreadableMapAccount, *previous.unreadable); });
    // An empty report function is allowed and skips the message. The report runs with the store
    // lock held, so it must not start a write or removal on the same store.
    if (report_) {
      report_(fmt::format(
          "the credential store of keychain service {} did not hold a JSON object of strings; its "
          "text is kept under the account {} and the store starts anew",
          service, kUnreadableMapAccount));
    }
  }
  // An empty map is stored as no item at all, so removing the last name deletes the item.
  if (map.empty()) {
    keychain_delete_entry(service, kCredentialMapAccount);
    return;
  }
  std::string text = serialise(map);
  try {
    keychain_access([&] { keychain_.write_secret(service, kCredentialMapAccount, text); });
  } catch (...) {
    crypto::wipe(text);
    throw;
  }
  crypto::wipe(text);
}

std::optional<std::string> KeychainCredentialStore::keychain_get_entry(std::string_view service,
                                                                       std::string_view account) {
  return keychain_access([&] { return keychain_.read_secret(service, account); });
}

void KeychainCredentialStore::keychain_delete_entry(std::string_view service,
                                                    std::string_view account) {
  keychain_access([&] { (void)keychain_.delete_secret(service, account); });
}

std::optional<KeychainCredentialStore::CacheEntry> KeychainCredentialStore::credential_cache_get(
    std::string_view service) {
  std::lock_guard lock(cache_mutex_);
  // Returns a copy, so the caller can use it after the cache mutex is released.
  if (auto it = cache_.find(service); it != cache_.end()) return it->second;
  return std::nullopt;
}

void KeychainCredentialStore::credential_cache_put(std::string_view service, json::StringMap map,
                                                   bool fallback) {
  std::lock_guard lock(cache_mutex_);
  cache_.insert_or_assign(std::string(service), CacheEntry{std::move(map), fallback});
}

std::optional<std::string> KeychainCredentialStore::read_credential(std::string_view service,
                                                                    std::string_view name) {
  std::optional<CacheEntry> cached = credential_cache_get(service);
  std::optional<StoreLock> lock;
  if (!cached) {
    lock.emplace(lock_store(store_mutex_, lock_file_, env_));
    cached = credential_cache_get(service);  // another thread may have filled it meanwhile
  }
  if (!cached) {
    // If this load throws, nothing is cached and the next read starts over.
    const Loaded loaded = load_credential_map(service);
    json::StringMap map = loaded.map;
    std::vector<std::string_view> moved;
    bool fallback = false;
    for (std::string_view older : kOlderNames) {
      // A value already in the map wins: the older item of that name is neither read nor deleted
      // here.
      if (map.contains(older)) continue;
      try {
        if (std::optional<std::string> value = keychain_get_entry(service, older)) {
          map.insert_or_assign(std::string(older), std::move(*value));
          moved.push_back(older);
        }
      } catch (const CredentialStoreError&) {
        // Names read before the failure stay in the map to be cached. If the third lookup fails,
        // the first two are answered from memory and the others through the fallback.
        fallback = true;  // stop here, write nothing; the older items stay readable
        break;
      }
    }
    if (!fallback && !moved.empty()) {
      try {
        // The order protects the values: write the map, read it back, compare, and only then
        // delete. If two names were moved and one comes back different, neither older item is
        // deleted.
        keychain_set_entry(service, loaded, map);
        const Loaded back = load_credential_map(service);
        const bool confirmed = std::all_of(moved.begin(), moved.end(), [&](std::string_view n) {
          auto it = back.map.find(n);
          return it != back.map.end() && it->second == map.find(n)->second;
        });
        if (!confirmed) fallback = true;
        for (std::string_view n : moved) {
          if (fallback) break;
          keychain_delete_entry(service, n);
        }
      } catch (const CredentialStoreError&) {
        fallback = true;
      }
    }
    // Cached before the lock is released, so a thread waiting for it finds the entry and does not
    // repeat the move.
    credential_cache_put(service, map, fallback);
    cached = CacheEntry{std::move(map), fallback};
  }
  lock.reset();

  if (auto it = cached->map.find(name); it != cached->map.end()) return it->second;
  // The value found this way is not cached, so each such read reaches the keychain, without the
  // store lock.
  if (cached->fallback && !is_store_account(name)) return keychain_get_entry(service, name);
  return std::nullopt;
}

void KeychainCredentialStore::write_credential(std::string_view service, std::string_view name,
                                               std::string_view value) {
  // The item is JSON text: bytes that are not UTF-8 would make the whole map unreadable.
  if (!json::is_valid_utf8(name) || !json::is_valid_utf8(value)) {
    throw CredentialStoreError::json("a name or value to store is not UTF-8 text");
  }
  // An existing entry keeps its fallback flag and takes the whole map, or just the one name when
  // the map could not be loaded. After a successful write with no entry, nothing is cached, so the
  // next read still does the move of older items. After a failed write, the new entry has fallback
  // set, because older items have not been moved.
  auto remember_in_cache = [&](const json::StringMap* whole, bool write_failed) {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(service);
    if (it != cache_.end()) {
      if (whole != nullptr) {
        it->second.map = *whole;
      } else {
        it->second.map.insert_or_assign(std::string(name), std::string(value));
      }
    } else if (whole != nullptr && write_failed) {
      cache_.emplace(std::string(service), CacheEntry{*whole, true});
    }
  };

  std::optional<StoreLock> lock;
  Loaded loaded;
  try {
    lock.emplace(lock_store(store_mutex_, lock_file_, env_));
    loaded = load_credential_map(service);
  } catch (const CredentialStoreError&) {
    remember_in_cache(nullptr, true);
    throw;
  }
  json::StringMap map = loaded.map;
  map.insert_or_assign(std::string(name), std::string(value));
  std::exception_ptr failure;
  try {
    keychain_set_entry(service, loaded, map);
  } catch (const CredentialStoreError&) {
    // Held back so that the cache takes the new value before the caller gets the error.
    failure = std::current_exception();
  }
  remember_in_cache(&map, failure != nullptr);
  if (failure) std::rethrow_exception(failure);
}

void KeychainCredentialStore::update_credential_store(std::string_view service,
                                                      std::string_view name) {
  const StoreLock lock = lock_store(store_mutex_, lock_file_, env_);
  const Loaded loaded = load_credential_map(service);
  json::StringMap map = loaded.map;
  if (auto it = map.find(name); it != map.end()) map.erase(it);
  keychain_set_entry(service, loaded, map);
  // Stays true when the service was not cached: this call caches the map without moving older
  // items, so they must still be found on their own.
  bool fallback = true;
  if (!is_older_name(name)) {
    if (std::optional<CacheEntry> cached = credential_cache_get(service))
      fallback = cached->fallback;
  }
  credential_cache_put(service, std::move(map), fallback);
  // Without this check, removing the name "norva-credentials" would delete the item holding the
  // whole map.
  if (!is_store_account(name)) keychain_delete_entry(service, name);
}

bool KeychainCredentialStore::keychain_probe(std::string_view service) {
  {
    // The mutex is not held during the keychain call, so a slow probe does not block others. Two
    // threads may both probe; adding the service to the set twice changes nothing.
    std::lock_guard lock(available_mutex_);
    if (available_.contains(service)) return true;
  }
  // Calls the keychain directly, because the wrapper would replace the KeychainError whose kind is
  // checked below.
  try {
    (void)keychain_.read_secret(service, kKeychainProbeAccount);
  } catch (const platform::KeychainError& e) {
    // Only the keychain itself failing or refusing access makes it unusable (and is not
    // remembered, so a later call probes again).
    if (e.kind() == platform::KeychainErrorKind::Platform ||
        e.kind() == platform::KeychainErrorKind::AccessDenied) {
      return false;
    }
  } catch (const std::exception&) {
    // Any other failure still shows a keychain that answers.
  }
  std::lock_guard lock(available_mutex_);
  available_.emplace(service);
  return true;
}

}  // namespace norva::credentials
