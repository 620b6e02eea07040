/*
 * Stores, reads and deletes secrets in the desktop's Secret Service through libsecret, whose
 * functions are reached by pointers looked up at run time. connect_secret_service comes first: it
 * loads the table of pointers, gives up if that left a failure text, and otherwise opens a session
 * and hands it to the keychain object. Each operation then builds the attribute table for its
 * service and account, takes the mutex and makes blocking libsecret calls. Errors GLib reports
 * during an operation are sorted into keychain kinds and thrown; a failed connection gives null
 * and a reason instead.
 */
#include "norva-platform/src/secret_service.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {

namespace {

// libsecret and the GLib functions used with it, loaded on the first connection: the headers
// give the types only, and a process that never reaches the keychain never maps the library
// and its dependencies.
struct SecretLibrary {
  // decltype does not evaluate its operand, so naming a function here takes its type from the
  // header without making the program link against the library.
  decltype(&::secret_service_get_sync) service_get_sync = nullptr;
  decltype(&::secret_service_search_sync) service_search_sync = nullptr;
  decltype(&::secret_service_store_sync) service_store_sync = nullptr;
  decltype(&::secret_item_get_locked) item_get_locked = nullptr;
  decltype(&::secret_item_get_secret) item_get_secret = nullptr;
  decltype(&::secret_item_delete_sync) item_delete_sync = nullptr;
  decltype(&::secret_value_new) value_new = nullptr;
  decltype(&::secret_value_get) value_get = nullptr;
  decltype(&::secret_value_unref) value_unref = nullptr;
  // Error domains are quarks, numbers GLib assigns at run time, so they are asked for through
  // functions; the usual macros such as G_IO_ERROR would call the library directly.
  decltype(&::secret_error_get_quark) error_quark = nullptr;
  decltype(&::g_dbus_error_quark) dbus_error_quark = nullptr;
  decltype(&::g_io_error_quark) io_error_quark = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_hash_table_new) hash_table_new = nullptr;
  decltype(&::g_hash_table_insert) hash_table_insert = nullptr;
  decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&::g_str_hash) str_hash = nullptr;
  decltype(&::g_str_equal) str_equal = nullptr;
  decltype(&::g_utf8_validate) utf8_validate = nullptr;
  decltype(&::g_list_free_full) list_free_full = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  std::string failure;  // why the library is not there; empty when it is
};

SecretLibrary load_secret_library() {
  SecretLibrary l;
  std::string why;
  const std::optional<DynamicLibrary> library = DynamicLibrary::open("libsecret-1.so.0", why);
  if (!library) {
    l.failure = "libsecret could not be loaded: " + why;
    return l;
  }
  // All the bindings below share this one text, and any text left in it makes
  // connect_secret_service refuse the library, so no operation works with a partly filled table.
  std::string& f = l.failure;
  library->bind("secret_service_get_sync", l.service_get_sync, f);
  library->bind("secret_service_search_sync", l.service_search_sync, f);
  library->bind("secret_service_store_sync", l.service_store_sync, f);
  library->bind("secret_item_get_locked", l.item_get_locked, f);
  library->bind("secret_item_get_secret", l.item_get_secret, f);
  library->bind("secret_item_delete_sync", l.item_delete_sync, f);
  library->bind("secret_value_new", l.value_new, f);
  library->bind("secret_value_get", l.value_get, f);
  library->bind("secret_value_unref", l.value_unref, f);
  library->bind("secret_error_get_quark", l.error_quark, f);
  // GLib and GIO come with libsecret; their functions are found through its dependencies.
  library->bind("g_dbus_error_quark", l.dbus_error_quark, f);
  library->bind("g_io_error_quark", l.io_error_quark, f);
  library->bind("g_error_free", l.error_free, f);
  library->bind("g_hash_table_new", l.hash_table_new, f);
  library->bind("g_hash_table_insert", l.hash_table_insert, f);
  library->bind("g_hash_table_unref", l.hash_table_unref, f);
  library->bind("g_str_hash", l.str_hash, f);
  library->bind("g_str_equal", l.str_equal, f);
  library->bind("g_utf8_validate", l.utf8_validate, f);
  library->bind("g_list_free_full", l.list_free_full, f);
  library->bind("g_object_unref", l.object_unref, f);
  return l;
}

// The library, loaded once per process; its functions are called only when `failure` is empty.
const SecretLibrary& lib() {
  // C++ runs this initialiser once even when threads race to it. A failed load is kept too: later
  // connections get the same failure text and do not try again.
  static const NoDestructor<SecretLibrary> library(load_secret_library());
  return *library;
}

// The entry with the null name ends the attribute list. SECRET_SCHEMA_NONE makes searches match
// the schema name as well, so an item of another schema with the same service and account is not
// found.
const SecretSchema* credential_schema() {
  // A plain C aggregate with static storage: nothing to destroy.
  static const SecretSchema schema = {
      "org.norva.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// The domain is tested before the code because a code has meaning only within its domain. Whatever
// no branch recognises is Platform; AccessDenied is kept for locks, refusals and cancelled
// requests.
KeychainErrorKind kind_of(const GError* error) {
  if (error->domain == lib().error_quark()) {
    return error->code == SECRET_ERROR_IS_LOCKED ? KeychainErrorKind::AccessDenied
                                                 : KeychainErrorKind::Platform;
  }
  if (error->domain == lib().dbus_error_quark()) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: return KeychainErrorKind::AccessDenied;
      default: return KeychainErrorKind::Platform;
    }
  }
  if (error->domain == lib().io_error_quark()) {
    switch (error->code) {
      case G_IO_ERROR_PERMISSION_DENIED:
      case G_IO_ERROR_CANCELLED: return KeychainErrorKind::AccessDenied;  // a dismissed prompt
      default: return KeychainErrorKind::Platform;
    }
  }
  return KeychainErrorKind::Platform;
}

// Throws the keychain error of `error`, which it frees.
[[noreturn]] void fail(GError* error, const char* fallback) {
  if (error == nullptr) throw KeychainError(KeychainErrorKind::Platform, fallback);
  // Both the kind and the text are taken before error_free, since the message belongs to the
  // error.
  const KeychainErrorKind kind = kind_of(error);
  std::string text = error->message != nullptr ? error->message : fallback;
  lib().error_free(error);
  throw KeychainError(kind, text);
}

// The attribute table of one item, over strings that outlive it.
class Attributes {
 public:
  Attributes(std::string_view service, std::string_view account)
      : service_(service),
        account_(account),
        table_(lib().hash_table_new(lib().str_hash, lib().str_equal)) {
    // The table hands these on as C strings, which end at the first NUL: a name made of "mail", a
    // NUL and "x" would be taken for "mail" and reach another item.
    if (service_.find('\0') != std::string::npos || account_.find('\0') != std::string::npos) {
      // The destructor does not run for an object whose constructor throws, so the table is
      // released here.
      lib().hash_table_unref(table_);
      throw KeychainError(KeychainErrorKind::Other,
                          "a keychain service or account name may not contain a NUL character");
    }
    // The table was made without destroy functions and keeps bare pointers, so both strings must
    // stay unchanged in this object for as long as the table is used.
    lib().hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    lib().hash_table_insert(table_, const_cast<char*>("account"), account_.data());
  }
  ~Attributes() { lib().hash_table_unref(table_); }
  // A copy would release the same table twice, and its entries would point into the other object's
  // strings.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* get() const noexcept { return table_; }
  // Service "mail" with account "ada" gives "Norva: mail (ada)". The label is for people to read;
  // items are found by their attributes.
  std::string label() const { return "Norva: " + service_ + " (" + account_ + ")"; }

 private:
  std::string service_;
  std::string account_;
  GHashTable* table_;
};

class SecretServiceKeychain final : public Keychain {
 public:
  // Takes over the reference to `service`, which is kept for the process.
  explicit SecretServiceKeychain(SecretService* service) : service_(service) {}
  ~SecretServiceKeychain() override { lib().object_unref(service_); }

  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override {
    const Attributes attributes(service, account);
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // Searching (rather than a plain look-up) tells a locked item from a missing one: a locked
    // item that stays locked after the request to unlock it is refused access, never "none".
    GList* items = lib().service_search_sync(
        service_, credential_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    if (error != nullptr) fail(error, "the Secret Service search failed");
    // None means that no item matched; the other ways of ending up without a secret throw.
    if (items == nullptr) return std::nullopt;
    std::optional<std::string> secret;
    // Failures are noted rather than thrown at once, so that the value and the list are released
    // first.
    std::optional<KeychainError> failure;
    // Without SECRET_SEARCH_ALL the search returns at most one match, so the first node is the
    // only one.
    auto* item = static_cast<SecretItem*>(items->data);
    if (lib().item_get_locked(item)) {
      failure.emplace(KeychainErrorKind::AccessDenied, "the keychain item is locked");
    } else if (SecretValue* value = lib().item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = lib().value_get(value, &length);
      if (lib().utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        secret.emplace(bytes, length);
      } else {
        failure.emplace(KeychainErrorKind::Other, "the keychain item does not hold UTF-8 text");
      }
      lib().value_unref(value);
    } else {
      failure.emplace(KeychainErrorKind::AccessDenied,
                      "the keychain item's secret was not handed out");
    }
    lib().list_free_full(items, lib().object_unref);
    if (failure) throw *failure;
    return secret;
  }

  void write_secret(std::string_view service, std::string_view account,
                    std::string_view secret) override {
    const Attributes attributes(service, account);
    SecretValue* value =
        lib().value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const std::string label = attributes.label();
    // An item with the same attributes in the collection is updated; no second one is added.
    const gboolean stored =
        lib().service_store_sync(service_, credential_schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    lib().value_unref(value);
    if (!stored) fail(error, "the Secret Service did not store the item");
  }

  bool delete_secret(std::string_view service, std::string_view account) override {
    const Attributes attributes(service, account);
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // As for reading: a locked item is refused access, not reported missing.
    GList* items = lib().service_search_sync(service_, credential_schema(), attributes.get(),
                                             SECRET_SEARCH_UNLOCK, nullptr, &error);
    if (error != nullptr) fail(error, "the Secret Service search failed");
    bool removed = false;
    // Stops at the first failure: a GLib call may not be given an error that is already set.
    for (GList* node = items; node != nullptr && error == nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (lib().item_get_locked(item)) {
        lib().list_free_full(items, lib().object_unref);
        throw KeychainError(KeychainErrorKind::AccessDenied, "the keychain item is locked");
      }
      // The deletion stands left of || so that it runs even when removed is already true; the
      // other way round it would be skipped.
      removed = lib().item_delete_sync(item, nullptr, &error) != FALSE || removed;
    }
    lib().list_free_full(items, lib().object_unref);
    if (error != nullptr) fail(error, "the Secret Service did not remove the item");
    return removed;
  }

 private:
  SecretService* service_;
  // Mutable so that the const read_secret can lock it. It is held through the whole D-Bus
  // exchange, so while one call waits for an unlock prompt the others wait too.
  mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Keychain> connect_secret_service(std::string* why_not) {
  // Checked before any call through the table, since pointers in it may be null when this text is
  // set.
  if (const std::string& failure = lib().failure; !failure.empty()) {
    if (why_not != nullptr) *why_not = failure;
    return nullptr;
  }
  GError* error = nullptr;
  // Opening a session is a call that the service must answer; a bus without one fails here.
  SecretService* service = lib().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    if (why_not != nullptr) {
      *why_not = error != nullptr && error->message != nullptr ? error->message
                                                               : "no Secret Service answered";
    }
    if (error != nullptr) lib().error_free(error);
    return nullptr;
  }
  return std::make_unique<SecretServiceKeychain>(service);
}

}  // namespace norva::platform
