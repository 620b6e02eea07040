/*
 * Works out what an opening still has to supply and guards the edits of its fields and consents.
 * Everything is derived afresh from the current picks and the catalog: picks lead to the keys they
 * list, and those are put in catalog order. The missing list and both edit functions rest on that
 * same derivation, so a value or decision is accepted only for something the picks ask for. Picks
 * the catalog does not hold add nothing.
 */
#include "norva-loan-application/src/opening/rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/error.hpp"

namespace norva::loan_application {

namespace {

// The keys that the offered picked products list through `member`.
KeySet picked_lists(const Opening& opening, const ProductCatalog& catalog,
                    std::vector<std::string> Product::*member) {
  // A set, so a key that several products list is asked for once. The member pointer lets one walk
  // serve needs and consents alike.
  KeySet keys;
  for (const std::string& pick : opening.products) {
    if (const Product* p = find_catalog_product(catalog, pick)) {
      keys.insert((p->*member).begin(), (p->*member).end());
    }
  }
  return keys;
}

// Returns only keys the catalog defines, each once even if the catalog repeats it. With records a,
// c, b and keys b, a, x the result is a, b.
template <class Record>
std::vector<std::string> in_catalog_order(const std::vector<Record>& records, const KeySet& keys) {
  std::vector<std::string> out;
  KeySet taken;
  for (const Record& r : records) {
    if (keys.contains(r.key) && taken.insert(r.key).second) out.push_back(r.key);
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

}  // namespace

std::vector<std::string> opening_needs(const Opening& opening, const ProductCatalog& catalog) {
  return in_catalog_order(catalog.fields, picked_lists(opening, catalog, &Product::needs));
}

std::vector<std::string> asked_consents(const Opening& opening, const ProductCatalog& catalog) {
  return in_catalog_order(catalog.consents, picked_lists(opening, catalog, &Product::consents));
}

// Only the newest decision on the key counts, and only while the catalog still has the same
// disclosure and version. An acceptance of version 1 gives nothing once the catalog says version
// 2, and older records are not consulted.
std::optional<ConsentDecision> current_consent_decision(const Opening& opening,
                                                        const ProductCatalog& catalog,
                                                        std::string_view key) {
  const ConsentDef* def = find_catalog_consent(catalog, key);
  if (def == nullptr) return std::nullopt;
  for (auto it = opening.consents.rbegin(); it != opening.consents.rend(); ++it) {
    if (it->key != key) continue;
    if (it->disclosure == def->disclosure && it->version == def->version) return it->decision;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> opening_missing_items(const Opening& opening,
                                               const ProductCatalog& catalog,
                                               const ValueMap& application_values) {
  std::vector<std::string> missing;
  // Membership matters only once a pick requires it, and one such pick is enough, so the item is
  // listed at most once.
  if (opening.membership == MembershipKind::Unknown) {
    for (const std::string& pick : opening.products) {
      const Product* p = find_catalog_product(catalog, pick);
      if (p != nullptr && p->requires_membership) {
        missing.emplace_back("membership");
        break;
      }
    }
  }
  for (const std::string& key : opening_needs(opening, catalog)) {
    // Either source satisfies a need here; prepare_opening_submission relies on this when it
    // copies the application's values in.
    if (!opening.fields.contains(key) && !application_values.contains(key)) {
      missing.push_back(key);
    }
  }
  for (const std::string& key : asked_consents(opening, catalog)) {
    // Cannot be null: asked_consents returns only keys found in this catalog's consents.
    const ConsentDef* def = find_catalog_consent(catalog, key);
    // An optional consent never holds up the request, whether declined or left unanswered.
    if (def->optional) continue;
    // An empty result also differs from Accepted, so unanswered, outdated and declined consents
    // are all listed.
    if (current_consent_decision(opening, catalog, key) != ConsentDecision::Accepted) {
      missing.push_back(fmt::format("consent:{}", key));
    }
  }
  return missing;
}

bool any_offered_pick(const Opening& opening, const ProductCatalog& catalog) {
  return std::any_of(opening.products.begin(), opening.products.end(), [&](const std::string& k) {
    return find_catalog_product(catalog, k) != nullptr;
  });
}

// Updates are applied one by one, so those before a refused one are already in the opening when
// the error is thrown.
void apply_opening_fields(Opening& opening, const ProductCatalog& catalog,
                          const FieldTexts& updates) {
  for (const auto& [key, value] : updates) {
    if (find_catalog_field(catalog, key) == nullptr) {
      throw LendingError(
          fmt::format("fields.{}: not a field this credit union's accounts take", key));
    }
    const std::string_view trimmed = value ? json::trim_unicode(*value) : std::string_view();
    // No value, or one of only white space, clears the field. This comes before the check against
    // the picks, so a field no pick needs can still be cleared.
    if (trimmed.empty()) {
      opening.fields.erase(key);
      continue;
    }
    if (!contains(opening_needs(opening, catalog), key)) {
      throw LendingError(fmt::format("fields.{}: none of the picked accounts needs it", key));
    }
    // Counts bytes after trimming, so surrounding space does not use up the limit but a multi-byte
    // character counts more than once.
    if (trimmed.size() > kMaxOpeningValueBytes) {
      throw LendingError(fmt::format("fields.{}: too long", key));
    }
    opening.fields.insert_or_assign(key, std::string(trimmed));
  }
}

void record_opening_consent(Opening& opening, const ProductCatalog& catalog, std::string_view key,
                            ConsentDecision decision, std::string at) {
  const ConsentDef* def = find_catalog_consent(catalog, key);
  if (def == nullptr) {
    throw LendingError(fmt::format("{}: not a consent this credit union asks for", key));
  }
  if (!contains(asked_consents(opening, catalog), key)) {
    throw LendingError(fmt::format("{}: none of the picked accounts asks for it", key));
  }
  // The earlier decision goes and the new one is appended, which keeps one record per key and the
  // newest last.
  std::erase_if(opening.consents, [&](const ConsentRecord& r) { return r.key == key; });
  // Copies the catalog's current wording and version into the record; current_consent_decision
  // compares them later to see whether the decision still holds.
  opening.consents.push_back(
      ConsentRecord{std::string(key), def->disclosure, def->version, decision, std::move(at)});
}

}  // namespace norva::loan_application
