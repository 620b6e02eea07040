#include "norva-platform/src/secret_service.hpp"

#include <libsecret/secret.h>

#include <mutex>

namespace norva::platform {

namespace {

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

KeychainErrorKind kind_of(const GError* error) {
  if (error->domain == SECRET_ERROR) {
    return error->code == SECRET_ERROR_IS_LOCKED ? KeychainErrorKind::AccessDenied
                                                 : KeychainErrorKind::Platform;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: return KeychainErrorKind::AccessDenied;
      default: return KeychainErrorKind::Platform;
    }
  }
  if (error->domain == G_IO_ERROR) {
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
  const KeychainErrorKind kind = kind_of(error);
  std::string text = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  throw KeychainError(kind, text);
}

// The attribute table of one item, over strings that outlive it.
class Attributes {
 public:
  Attributes(std::string_view service, std::string_view account)
      : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    if (service_.find('\0') != std::string::npos || account_.find('\0') != std::string::npos) {
      g_hash_table_unref(table_);
      throw KeychainError(KeychainErrorKind::Other,
                          "a keychain service or account name may not contain a NUL character");
    }
    g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_, const_cast<char*>("account"), account_.data());
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* get() const noexcept { return table_; }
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
  ~SecretServiceKeychain() override { g_object_unref(service_); }

  std::optional<std::string> read_secret(std::string_view service,
                                         std::string_view account) const override {
    const Attributes attributes(service, account);
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // Searching (rather than a plain look-up) tells a locked item from a missing one: a locked
    // item that stays locked after the request to unlock it is refused access, never "none".
    GList* items = secret_service_search_sync(
        service_, credential_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    if (error != nullptr) fail(error, "the Secret Service search failed");
    if (items == nullptr) return std::nullopt;
    std::optional<std::string> secret;
    std::optional<KeychainError> failure;
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
      failure.emplace(KeychainErrorKind::AccessDenied, "the keychain item is locked");
    } else if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        secret.emplace(bytes, length);
      } else {
        failure.emplace(KeychainErrorKind::Other, "the keychain item does not hold UTF-8 text");
      }
      secret_value_unref(value);
    } else {
      failure.emplace(KeychainErrorKind::AccessDenied,
                      "the keychain item's secret was not handed out");
    }
    g_list_free_full(items, g_object_unref);
    if (failure) throw *failure;
    return secret;
  }

  void write_secret(std::string_view service, std::string_view account,
                    std::string_view secret) override {
    const Attributes attributes(service, account);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const std::string label = attributes.label();
    const gboolean stored =
        secret_service_store_sync(service_, credential_schema(), attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) fail(error, "the Secret Service did not store the item");
  }

  bool delete_secret(std::string_view service, std::string_view account) override {
    const Attributes attributes(service, account);
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // As for reading: a locked item is refused access, not reported missing.
    GList* items = secret_service_search_sync(service_, credential_schema(), attributes.get(),
                                              SECRET_SEARCH_UNLOCK, nullptr, &error);
    if (error != nullptr) fail(error, "the Secret Service search failed");
    bool removed = false;
    for (GList* node = items; node != nullptr && error == nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      if (secret_item_get_locked(item)) {
        g_list_free_full(items, g_object_unref);
        throw KeychainError(KeychainErrorKind::AccessDenied, "the keychain item is locked");
      }
      removed = secret_item_delete_sync(item, nullptr, &error) != FALSE || removed;
    }
    g_list_free_full(items, g_object_unref);
    if (error != nullptr) fail(error, "the Secret Service did not remove the item");
    return removed;
  }

 private:
  SecretService* service_;
  mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Keychain> connect_secret_service(std::string* why_not) {
  GError* error = nullptr;
  // Opening a session is a call that the service must answer; a bus without one fails here.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    if (why_not != nullptr) {
      *why_not = error != nullptr && error->message != nullptr ? error->message
                                                               : "no Secret Service answered";
    }
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  return std::make_unique<SecretServiceKeychain>(service);
}

}  // namespace norva::platform
