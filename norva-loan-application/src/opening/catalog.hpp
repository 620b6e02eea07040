// The catalog behind account opening: which deposit products the credit union offers, what facts
// (fields) and consents each of them requires, which product grants membership, and guidance for
// the agent. `parse_product_catalog` reads a catalog text strictly (unknown and repeated members, a
// missing required member, a wrong type and null where none is allowed all refuse the text; records
// come as objects only) and then checks its rules in a fixed order, reporting the first failure.
// The loaders find the catalog for a chat context: the institution's
// `member-service`/`depositProducts` value, else the built-in sample for a demonstration tenant.
// The entry builders give the JSON objects the chat tools show, members in byte order of their
// names.
//
// A checked catalog is never changed: the loaders hand it out shared and read-only. Pure
// functions except the loaders (which read the configuration afresh each call); any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::chat {
struct ChatContext;
}

namespace norva::loan_application {

struct NeedField {
  std::string key;
  std::string label;
  std::string doc;
  bool sensitive = false;
};
const json::RecordDesc& record_desc(const NeedField*);

struct ConsentDef {
  std::string key;
  std::string label;
  std::string disclosure;
  std::string version;
  std::string summary;
  bool optional = false;
};
const json::RecordDesc& record_desc(const ConsentDef*);

struct Product {
  std::string key;
  std::string label;
  std::string summary;
  bool requires_membership = false;
  std::vector<std::string> required_products;
  std::vector<std::string> needs;
  std::vector<std::string> consents;
  std::optional<std::string> guidance;
};
const json::RecordDesc& record_desc(const Product*);

struct MembershipDef {
  std::string product;
  std::string eligibility;
};
const json::RecordDesc& record_desc(const MembershipDef*);

struct ProductCatalog {
  uint64_t version = 0;
  std::optional<MembershipDef> membership;
  std::vector<NeedField> fields;
  std::vector<ConsentDef> consents;
  std::vector<Product> products;
};
const json::RecordDesc& record_desc(const ProductCatalog*);

inline constexpr size_t kMaxCatalogProducts = 40;
inline constexpr size_t kMaxCatalogKeyBytes = 64;
inline constexpr size_t kMaxCatalogTextBytes = 4000;

using SharedCatalog = std::shared_ptr<const ProductCatalog>;

// Reads and checks a catalog text; throws LendingError with the first failing rule's message.
ProductCatalog parse_product_catalog(std::string_view text);
// The same for a configuration value, written as compact JSON first (so a JSON string holding
// catalog text is not a catalog).
ProductCatalog parse_product_catalog_value(const json::Value& value);

// The first entry with the key, in catalog order; null when there is none.
const Product* find_catalog_product(const ProductCatalog& catalog, std::string_view key);
const ConsentDef* find_catalog_consent(const ProductCatalog& catalog, std::string_view key);
const NeedField* find_catalog_field(const ProductCatalog& catalog, std::string_view key);

using KeySet = std::set<std::string, std::less<>>;
// Adds to `set` every product that `key` requires, directly or through others; keys already in
// the set are not followed again, so a loop ends.
void requirement_closure(const ProductCatalog& catalog, std::string_view key, KeySet& set);

// The built-in sample catalog, read and checked once.
SharedCatalog sample_product_catalog();
// The sample's text (passes every rule).
std::string_view sample_product_catalog_text();

enum class CatalogOutcome : uint8_t { Loaded, NoCatalog, Unusable };

struct CatalogLoad {
  CatalogOutcome outcome = CatalogOutcome::NoCatalog;
  SharedCatalog catalog;  // set for Loaded only
};

// Finds the catalog for a lending operation's context: the posted `member-service`/
// `depositProducts` value (used even on a demonstration tenant), else the sample when the
// `consumer-qc`/`demoTenant` marker is set. Never fails: a failed or refused posted value is
// Unusable, anything else without a catalog NoCatalog.
CatalogLoad load_product_catalog(const chat::ChatContext& context, std::stop_token stop = {});
// The same for a chat tool's context.
CatalogLoad load_product_catalog_for_tool(const chat::ChatContext& context,
                                          std::stop_token stop = {});

// Field key to value text, ordered by key.
using ValueMap = std::map<std::string, std::string, std::less<>>;

// Entry lists: one entry per key the catalog holds, in the order of `keys`; unknown keys give
// nothing. `opening_fields` and `application_values` decide each need's `alreadyAnswered`.
json::Value product_entries(const ProductCatalog& catalog, const std::vector<std::string>& keys,
                            const ValueMap& opening_fields, const ValueMap& application_values);
json::Value product_ref_entries(const ProductCatalog& catalog,
                                const std::vector<std::string>& keys);

}  // namespace norva::loan_application
