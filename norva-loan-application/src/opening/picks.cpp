/*
 * Applies one pick request to an opening and reports what came, what came along and what went.
 * Unknown keys are refused first, then the membership answer is set, removals run before
 * additions, and the membership product is brought in where joining calls for it. Only the
 * resulting list is checked for broken requirements, so the order inside the request does not
 * matter for that check. Last, fields and consents are cut down to what the remaining picks ask
 * for.
 */
#include "norva-loan-application/src/opening/picks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/opening/rules.hpp"

namespace norva::loan_application {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

void erase_key(std::vector<std::string>& list, std::string_view key) {
  std::erase_if(list, [&](const std::string& k) { return k == key; });
}

[[noreturn]] void not_offered(const ProductCatalog& catalog, std::string_view key) {
  std::vector<std::string_view> keys;
  for (const Product& p : catalog.products) keys.push_back(p.key);
  throw LendingError(
      fmt::format("{}: not offered here; use one of {}", key, fmt::join(keys, ", ")));
}

// Holds what the key requires through any number of steps: if A requires B and B requires C, the
// closure of A holds B and C.
KeySet closure_of(const ProductCatalog& catalog, std::string_view key) {
  KeySet set;
  requirement_closure(catalog, key, set);
  return set;
}

// Picks the catalog no longer offers are passed over, as their membership rule is unknown.
bool picked_requires_membership(const Opening& opening, const ProductCatalog& catalog) {
  return std::any_of(opening.products.begin(), opening.products.end(), [&](const std::string& k) {
    const Product* p = find_catalog_product(catalog, k);
    return p != nullptr && p->requires_membership;
  });
}

}  // namespace

// Walks the catalog rather than the closure, whose set is sorted by key, so products come in
// catalog order. With A requiring B and C, and B already picked, only C is appended to both lists.
void add_required_products(std::vector<std::string>& products, const ProductCatalog& catalog,
                           std::string_view key, std::vector<std::string>& added_with) {
  const KeySet closure = closure_of(catalog, key);
  for (const Product& p : catalog.products) {
    if (closure.contains(p.key) && !contains(products, p.key)) {
      products.push_back(p.key);
      added_with.push_back(p.key);
    }
  }
}

PickOutcome apply_opening_pick(Opening& opening, const ProductCatalog& catalog,
                               const std::vector<std::string>& add,
                               const std::vector<std::string>& remove,
                               std::optional<MembershipKind> membership) {
  // Both lists are checked before the first change to the opening.
  for (const std::string& key : add) {
    if (find_catalog_product(catalog, key) == nullptr) not_offered(catalog, key);
  }
  for (const std::string& key : remove) {
    // A key the catalog has dropped may still be removed while it is picked; otherwise such a pick
    // could never be taken out.
    if (find_catalog_product(catalog, key) == nullptr && !contains(opening.products, key)) {
      not_offered(catalog, key);
    }
  }
  const MembershipKind before = opening.membership;
  if (membership) opening.membership = *membership;
  // Stays empty for a catalog without a membership rule, which switches off the steps below that
  // depend on it.
  const std::optional<std::string> member_product =
      catalog.membership ? std::optional<std::string>(catalog.membership->product) : std::nullopt;

  PickOutcome out;
  std::vector<std::string> removals = remove;
  // Changing the answer from joining to existing makes the membership product needless, so it is
  // removed too, unless the request names it itself or a pick requires it. An absent answer
  // compares unequal, so it never triggers this.
  if (membership == MembershipKind::Existing && before == MembershipKind::Joining &&
      member_product && contains(opening.products, *member_product) &&
      !contains(add, *member_product) && !contains(remove, *member_product)) {
    const bool required = std::any_of(
        opening.products.begin(), opening.products.end(),
        [&](const std::string& k) { return closure_of(catalog, k).contains(*member_product); });
    if (!required) removals.push_back(*member_product);
  }
  // Works on its own list of keys, so erasing from the picks leaves the loop intact. A key given
  // twice is reported once, since the second time it is no longer picked.
  for (const std::string& key : removals) {
    if (!contains(opening.products, key)) continue;
    erase_key(opening.products, key);
    out.removed.push_back(key);
  }
  for (const std::string& key : add) {
    // Requirements go in before the key itself. Adding A and then B, where A requires B, reports B
    // under added_with and A under added; B is already there at its own turn.
    add_required_products(opening.products, catalog, key, out.added_with);
    if (!contains(opening.products, key)) {
      opening.products.push_back(key);
      out.added.push_back(key);
    }
  }
  // A joining answer from an earlier call does not force the product back by itself: either this
  // call says joining or a pick requires membership.
  if (opening.membership == MembershipKind::Joining && member_product &&
      (membership == MembershipKind::Joining || picked_requires_membership(opening, catalog)) &&
      !contains(opening.products, *member_product)) {
    // Bringing the product back silently would undo a removal the caller asked for, so the request
    // is refused instead.
    if (contains(out.removed, *member_product)) {
      if (picked_requires_membership(opening, catalog)) {
        throw LendingError(
            fmt::format("{}: the other accounts need membership, which joining "
                        "opens; keep it, or record the member as existing",
                        *member_product));
      }
      throw LendingError(fmt::format(
          "{}: joining opens it; keep it, or record the member as existing", *member_product));
    }
    add_required_products(opening.products, catalog, *member_product, out.added_with);
    // Put in front of the picks, after its own requirements were appended.
    opening.products.insert(opening.products.begin(), *member_product);
    out.added_with.push_back(*member_product);
  }
  // Looks only at keys removed in this call and not picked again. If A requires B and only B is
  // removed, the text names B as needed by A; removing both passes.
  for (const std::string& product : opening.products) {
    const KeySet closure = closure_of(catalog, product);
    for (const std::string& removed : out.removed) {
      if (closure.contains(removed) && !contains(opening.products, removed)) {
        throw LendingError(
            fmt::format("{}: {} needs it; remove {} too, or keep it", removed, product, product));
      }
    }
  }
  // A product removed and picked again is no net change. With S in both lists, S stands under
  // removed and added until this loop drops it from each. The copy is needed because the loop
  // shortens out.removed.
  const std::vector<std::string> removed = out.removed;
  for (const std::string& key : removed) {
    if (!contains(opening.products, key)) continue;
    erase_key(out.removed, key);
    erase_key(out.added_with, key);
    erase_key(out.added, key);
  }
  // Must follow the last change to the picks, since needs and asked consents are derived from
  // them.
  const std::vector<std::string> needs = opening_needs(opening, catalog);
  std::erase_if(opening.fields, [&](const auto& entry) { return !contains(needs, entry.first); });
  const std::vector<std::string> asked = asked_consents(opening, catalog);
  std::erase_if(opening.consents, [&](const ConsentRecord& r) { return !contains(asked, r.key); });
  return out;
}

}  // namespace norva::loan_application
