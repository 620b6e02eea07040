/*
 * Turns the JSON of a deposit product catalog into a checked `ProductCatalog`, and builds JSON
 * entries from it. Strict record tables do the reading; then `parse_product_catalog` runs the
 * rules on keys, texts, references and loops, in an order where later rules rely on earlier ones,
 * and throws `LendingError` at the first breach. The loader asks the host for a posted catalog and
 * falls back to the built-in sample for a demo tenant. Look-ups return pointers into the catalog
 * they are given, so the catalog must outlive their results.
 */
#include "norva-loan-application/src/opening/catalog.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"

namespace norva::loan_application {

namespace {

using json::RecordDesc;

// Several members below have defaults, so a misspelt name must be refused: "requireMembership"
// would otherwise be dropped and the product would read as not requiring membership.
constexpr auto kStrict = json::Strictness::RefuseUnknown;

// Records of the catalog come as objects only: the array form that other records accept is
// refused here, so a catalog reads one way.
template <class X>
void refuse_array_form(json::Reader& r) {
  // Looks at the next character past white space without consuming it, so a record in object form
  // is still whole for the reader that follows.
  if (r.peek_ws() == '[')
    r.fail_invalid_type(record_desc(static_cast<const X*>(nullptr)).expecting);
}

// The stock kind for a vector of X with its `read` replaced, so that the array form is refused for
// each element. The other operations of the stock kind are kept. The kind is a static because the
// record table of the catalog keeps using the pointer.
template <class X>
const json::Kind* object_list_kind() {
  static const NoDestructor<json::Kind> kind([] {
    json::Kind k = json::kind_of<std::vector<X>>();
    k.read = [](json::Reader& r, void* out) {
      auto& v = *static_cast<std::vector<X>*>(out);
      v.clear();
      r.begin_array("a sequence");
      bool first = true;
      while (r.next_element(first)) {
        // Has to run before the element is read: the stock reader of X would accept a '[' here and
        // fill the members by position.
        refuse_array_form<X>(r);
        // The element is made first and then read in place; if the read throws, the half-filled
        // vector goes down with the whole parse.
        v.emplace_back();
        json::kind_of<X>().read(r, &v.back());
      }
      r.end_array();
    };
    return k;
  }());
  return &*kind;
}

// Same idea as `object_list_kind` for the optional membership: a leading '[' is refused, and
// whatever else comes, null included, goes to the stock reader of the optional.
const json::Kind* membership_kind() {
  static const NoDestructor<json::Kind> kind([] {
    json::Kind k = json::kind_of<std::optional<MembershipDef>>();
    k.read = [](json::Reader& r, void* out) {
      refuse_array_form<MembershipDef>(r);
      json::kind_of<std::optional<MembershipDef>>().read(r, out);
    };
    return k;
  }());
  return &*kind;
}

// Rule breaches are thrown as `LendingError` because that is the type `load_catalog` turns into an
// unusable catalog while parsing; another type would pass through it.
[[noreturn]] void refuse(const std::string& message) { throw LendingError(message); }

bool key_fits(std::string_view key) {
  return !key.empty() && key.size() <= kMaxCatalogKeyBytes && key.find('.') == key.npos;
}

// Uniqueness holds within one list, not across lists: the sample has "estatements" both as a
// consent and as a product. `kind` serves only to word the message.
template <class Record>
void check_keys(const std::vector<Record>& records, std::string_view kind) {
  KeySet seen;
  for (const Record& record : records) {
    if (!key_fits(record.key)) {
      refuse(fmt::format("{} key {}: 1 to 64 characters, no dots", kind, record.key));
    }
    // `insert` reports false in `second` when the key was already there, so the second holder of a
    // key is the one that trips the rule. The key indexes and look-ups below count on this
    // uniqueness.
    if (!seen.insert(record.key).second) {
      refuse(fmt::format("{} key {} appears twice", kind, record.key));
    }
  }
}

// Matches anywhere in the key and ignores the case of ASCII letters: "memberSSN" is lowered to
// "memberssn", which contains "ssn", and "spouseTaxId" contains "taxid" once lowered.
bool names_tax_number(std::string_view key) {
  std::string lowered(key);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("ssn") != lowered.npos || lowered.find("taxid") != lowered.npos;
}

// An exact, case-sensitive match. The refusal in `parse_product_catalog` spells out the same three
// names, so a change to this list must be made there too.
bool is_sensitive_key(std::string_view key) {
  return key == "dateOfBirth" || key == "licenseNumber" || key == "idNumber";
}

// The limit applies to the untrimmed bytes, while the emptiness test applies to the trimmed text:
// a text of three blanks is within the limit and still fails.
bool text_fits(std::string_view text) {
  return text.size() <= kMaxCatalogTextBytes && !json::trim_unicode(text).empty();
}

// Gathers one verdict over the whole catalog, so the message gives the limit but not the record at
// fault. Keys are not looked at here; `check_keys` has done that.
void check_texts(const ProductCatalog& c) {
  bool fits = true;
  for (const NeedField& f : c.fields) fits = fits && text_fits(f.label) && text_fits(f.doc);
  for (const ConsentDef& d : c.consents) {
    fits = fits && text_fits(d.label) && text_fits(d.summary) && text_fits(d.disclosure) &&
           text_fits(d.version);
  }
  for (const Product& p : c.products) {
    // Guidance may be absent, but once given it must fit like the other texts, so an empty string
    // is refused where a missing member is accepted.
    fits = fits && text_fits(p.label) && text_fits(p.summary) &&
           (!p.guidance || text_fits(*p.guidance));
  }
  if (c.membership) fits = fits && text_fits(c.membership->eligibility);
  if (!fits) refuse(fmt::format("Catalog text must be 1 to {} bytes", kMaxCatalogTextBytes));
}

// The keys of `records`, for look-ups while the rules run.
template <class Record>
std::set<std::string_view, std::less<>> key_index(const std::vector<Record>& records) {
  // The set holds views into the records' own keys, so it must not outlive the records, nor may
  // they be changed while it is in use.
  std::set<std::string_view, std::less<>> keys;
  for (const Record& record : records) keys.insert(record.key);
  return keys;
}

// Makes sure that the keys a product names exist in the catalog's lists. `first_looping_product`
// depends on this having passed, since it uses its look-up results without testing them.
void check_references(const ProductCatalog& c) {
  const auto fields = key_index(c.fields);
  const auto consents = key_index(c.consents);
  const auto products = key_index(c.products);
  for (const Product& p : c.products) {
    for (const std::string& need : p.needs) {
      if (!fields.contains(need)) {
        refuse(fmt::format("product {}: needs unknown field {}", p.key, need));
      }
    }
    for (const std::string& consent : p.consents) {
      if (!consents.contains(consent)) {
        refuse(fmt::format("product {}: carries unknown consent {}", p.key, consent));
      }
    }
    for (const std::string& required : p.required_products) {
      // A product that requires itself is refused here with the same words as one that requires an
      // unknown key, so a loop of length one never gets as far as the loop search.
      if (required == p.key || !products.contains(required)) {
        refuse(fmt::format("product {}: requires unknown product {}", p.key, required));
      }
    }
  }
}

// The first product, in catalog order, whose requirements lead back to it; none when none does.
// Every required key names a product (check_references ran).
const Product* first_looping_product(const ProductCatalog& c) {
  // Maps a product key to its place in the list, which lets the search mark products in a plain
  // vector of flags.
  std::map<std::string_view, size_t, std::less<>> index;
  for (size_t i = 0; i < c.products.size(); ++i) index.emplace(c.products[i].key, i);
  std::vector<size_t> stack;
  for (size_t start = 0; start < c.products.size(); ++start) {
    // Fresh for each start, because a product passed on the way from one start may itself lie on a
    // loop that only shows when the search begins there.
    std::vector<bool> reached(c.products.size(), false);
    stack.assign(1, start);
    while (!stack.empty()) {
      const Product& product = c.products[stack.back()];
      stack.pop_back();
      for (const std::string& required : product.required_products) {
        const size_t next = index.find(required)->second;
        // Tests for the start itself, not for any repeat. With A requiring B, B requiring C and C
        // requiring B, the search from A ends without a hit, since nothing leads back to A; the
        // search from B finds C, then B, and returns B.
        if (next == start) return &c.products[start];
        // A product is pushed at most once per start, so the search ends even when it runs into a
        // loop that does not include the start.
        if (!reached[next]) {
          reached[next] = true;
          stack.push_back(next);
        }
      }
    }
  }
  return nullptr;
}

// First match wins, which is the sole match in a catalog that passed `check_keys`. The pointer
// goes into the vector and dies with it or when it reallocates.
template <class Record>
const Record* find_by_key(const std::vector<Record>& records, std::string_view key) {
  for (const Record& record : records) {
    if (record.key == key) return &record;
  }
  return nullptr;
}

// Three ways out: a posted catalog decides the outcome alone, whether it parses or not; with
// nothing posted, a demo tenant gets the sample; otherwise the default `CatalogLoad` is returned.
// A posted catalog that breaks a rule is never replaced by the sample, so a mistake in it stays
// visible.
CatalogLoad load_catalog(const chat::ChatContext& context, std::stop_token stop) {
  std::optional<json::Value> posted;
  try {
    posted = context.service<LendingHost>().host_institution_profile("member-service",
                                                                     "depositProducts", stop);
  } catch (const std::exception&) {
    // A failed host call is reported as unusable, not as "nothing posted"; otherwise a demo tenant
    // would be handed the sample whenever the host failed.
    return {CatalogOutcome::Unusable, nullptr};
  }
  // A JSON null counts as nothing posted and goes on to the demo check, instead of being refused
  // by the parser.
  if (posted && !posted->is_null()) {
    try {
      return {CatalogOutcome::Loaded,
              std::make_shared<const ProductCatalog>(parse_product_catalog_value(*posted))};
    } catch (const LendingError&) {
      return {CatalogOutcome::Unusable, nullptr};
    }
  }
  // Runs outside both `try` blocks, so an exception from the tenant check, or from parsing the
  // sample, leaves this function instead of becoming `Unusable`.
  if (is_demo_tenant(context, stop)) return {CatalogOutcome::Loaded, sample_product_catalog()};
  return {};
}

// Copies the text into a string of its own first, so the JSON entries do not depend on the catalog
// staying alive.
json::Value text_value(std::string_view text) { return json::Value(std::string(text)); }

// Leaves out the disclosure and the version of the consent, so a reader of the entry sees what is
// agreed to but not which document it refers to.
json::Value consent_entry(const ConsentDef& d) {
  json::Value e = json::Value::object();
  e["key"] = text_value(d.key);
  e["label"] = text_value(d.label);
  e["optional"] = json::Value(d.optional);
  e["summary"] = text_value(d.summary);
  return e;
}

json::Value need_entry(const NeedField& f, bool answered) {
  json::Value e = json::Value::object();
  e["alreadyAnswered"] = json::Value(answered);
  e["doc"] = text_value(f.doc);
  e["key"] = text_value(f.key);
  e["label"] = text_value(f.label);
  return e;
}

// Goes through the same parser as a posted catalog, so an edit must keep to the same rules:
// "dateOfBirth" has to be marked sensitive, texts may not be blank, and the keys in "needs",
// "consents" and "requires" must be listed. "debitCard" requires "checking", which requires no
// other product, so there is no loop.
constexpr std::string_view kSampleCatalog = R"json({
  "version": 1,
  "membership": {
    "product": "share",
    "eligibility": "Anyone who lives, works, worships or attends school in the credit union's area may join, as may family members of current members."
  },
  "fields": [
    {"key": "legalName", "label": "Legal name", "doc": "The member's full legal name as on their ID."},
    {"key": "dateOfBirth", "label": "Date of birth", "doc": "YYYY-MM-DD.", "sensitive": true},
    {"key": "address", "label": "Home address", "doc": "Street, city, state and ZIP of the member's home; no PO box."},
    {"key": "phone", "label": "Phone", "doc": "Digits only."},
    {"key": "email", "label": "Email", "doc": "Where statements and notices go."},
    {"key": "membershipBasis", "label": "How you qualify", "doc": "Why the member may join, in their words: where they live, work, worship or study, or the member they are family of."},
    {"key": "openingDeposit", "label": "Opening deposit", "doc": "Dollars the member plans to deposit to open, digits only. The guide moves no money."}
  ],
  "consents": [
    {"key": "esign", "label": "Electronic records", "disclosure": "esign-consent", "version": "1",
     "summary": "You agree to receive your account agreement, disclosures and notices electronically, and you can ask for paper copies or withdraw this consent at any time."},
    {"key": "accountAgreement", "label": "Account agreement", "disclosure": "membership-account-agreement", "version": "1",
     "summary": "You agree to the account agreement for the accounts you are opening. The credit union gives you it and the Truth in Savings disclosures, with rates, fees and terms, before the accounts open."},
    {"key": "estatements", "label": "E-statements", "disclosure": "estatement-terms", "version": "1",
     "summary": "Your statements will be delivered online instead of by mail."},
    {"key": "overdraftOptIn", "label": "Overdraft coverage for card purchases", "disclosure": "reg-e-overdraft-notice", "version": "1", "optional": true,
     "summary": "Whether the credit union may pay everyday debit card and ATM transactions that overdraw your account, for a fee. Without it, those transactions are declined. Your answer is up to you and does not affect your account."}
  ],
  "products": [
    {"key": "share", "label": "Membership share savings",
     "summary": "The savings account that makes you a member and owner of the credit union; it holds a small par value deposit.",
     "needs": ["legalName", "dateOfBirth", "address", "phone", "email", "membershipBasis", "openingDeposit"],
     "consents": ["esign", "accountAgreement"],
     "guidance": "Explain that the share account is what makes them a member, and ask how they qualify to join in their own words. Never decide eligibility: record their answer and say staff confirm it."},
    {"key": "checking", "label": "Checking", "requiresMembership": true,
     "summary": "An everyday account for paying bills and spending, with online banking.",
     "needs": ["legalName", "dateOfBirth", "address", "phone", "email"],
     "consents": ["esign", "accountAgreement"],
     "guidance": "Ask what they will use it for only if it helps them pick; do not upsell. Fees and rates come from the account agreement, never your own figures."},
    {"key": "debitCard", "label": "Debit card", "requiresMembership": true, "requires": ["checking"],
     "summary": "A card for purchases and ATM withdrawals from checking.",
     "consents": ["overdraftOptIn"],
     "guidance": "The overdraft choice is a separate yes or no the member makes on its own. Present it neutrally, never as the default or as recommended, and accept either answer."},
    {"key": "estatements", "label": "E-statements", "requiresMembership": true,
     "summary": "Statements online instead of by mail.",
     "needs": ["email"],
     "consents": ["esign", "estatements"]}
  ]
}
)json";

}  // namespace

const RecordDesc& record_desc(const NeedField*) {
  using T = NeedField;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("NeedField",
                      {
                          json::field<&T::key>("key"),
                          json::field<&T::label>("label"),
                          json::field<&T::doc>("doc"),
                          json::field<&T::sensitive>("sensitive", json::defaulted),
                      },
                      kStrict));
  return *d;
}

const RecordDesc& record_desc(const ConsentDef*) {
  using T = ConsentDef;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ConsentDef",
                      {
                          json::field<&T::key>("key"),
                          json::field<&T::label>("label"),
                          json::field<&T::disclosure>("disclosure"),
                          json::field<&T::version>("version"),
                          json::field<&T::summary>("summary"),
                          json::field<&T::optional>("optional", json::defaulted),
                      },
                      kStrict));
  return *d;
}

// The JSON name "requires" fills `required_products`. The three lists may be left out and then
// read as empty, as the sample's debit card does with "needs".
const RecordDesc& record_desc(const Product*) {
  using T = Product;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Product",
      {
          json::field<&T::key>("key"),
          json::field<&T::label>("label"),
          json::field<&T::summary>("summary"),
          json::field<&T::requires_membership>("requiresMembership", json::defaulted),
          json::field<&T::required_products>("requires", json::defaulted),
          json::field<&T::needs>("needs", json::defaulted),
          json::field<&T::consents>("consents", json::defaulted),
          json::field<&T::guidance>("guidance", json::default_none),
      },
      kStrict));
  return *d;
}

const RecordDesc& record_desc(const MembershipDef*) {
  using T = MembershipDef;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("MembershipDef",
                      {
                          json::field<&T::product>("product"),
                          json::field<&T::eligibility>("eligibility"),
                      },
                      kStrict));
  return *d;
}

// The lists and the membership carry their own kinds because the stock ones would accept records
// in array form. "fields", "consents" and "products" must be present, though the first two may be
// empty. The catalog itself has no enclosing member to carry such a kind, so
// `parse_product_catalog` makes that check for it.
const RecordDesc& record_desc(const ProductCatalog*) {
  using T = ProductCatalog;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "ProductCatalog",
      {
          json::field<&T::version>("version"),
          json::field<&T::membership>("membership", json::default_none, membership_kind()),
          json::field<&T::fields>("fields", json::required, object_list_kind<NeedField>()),
          json::field<&T::consents>("consents", json::required, object_list_kind<ConsentDef>()),
          json::field<&T::products>("products", json::required, object_list_kind<Product>()),
      },
      kStrict));
  return *d;
}

// Either returns a catalog that passed the rules below or throws `LendingError`. The order
// matters: unique keys come before the references, and the references before the search for loops.
ProductCatalog parse_product_catalog(std::string_view text) {
  ProductCatalog c;
  try {
    json::Reader r(text);
    refuse_array_form<ProductCatalog>(r);
    c = json::read<ProductCatalog>(r);
    // Kept inside the `try` so that an error raised at the end of the text gets the same wording
    // as one raised while reading.
    r.finish();
  } catch (const json::Error& e) {
    refuse(fmt::format("The product catalog could not be read: {}", e.message()));
  }
  // Tested after the full strict read, so a catalog of another version that has a member unknown
  // here is refused as unreadable before its version is looked at.
  if (c.version != 1) refuse(fmt::format("Unsupported product catalog version {}", c.version));
  if (c.products.empty() || c.products.size() > kMaxCatalogProducts) {
    refuse(fmt::format("A product catalog lists 1 to {} products", kMaxCatalogProducts));
  }
  check_keys(c.fields, "field");
  check_keys(c.consents, "consent");
  check_keys(c.products, "product");
  for (const NeedField& f : c.fields) {
    if (names_tax_number(f.key)) {
      refuse(
          fmt::format("field {}: a Social Security or tax ID number is typed at approval, "
                      "never collected in the conversation",
                      f.key));
    }
    // Works in both directions: "idNumber" without the mark is refused, and so is "email" with it.
    // The mark therefore cannot be used to make a further field sensitive; `is_sensitive_key` has
    // to change for that.
    if (f.sensitive != is_sensitive_key(f.key)) {
      refuse(fmt::format("field {}: sensitive fields are exactly {}", f.key,
                         "dateOfBirth, licenseNumber, idNumber"));
    }
  }
  check_texts(c);
  check_references(c);
  if (c.membership) {
    const Product* product = find_catalog_product(c, c.membership->product);
    if (product == nullptr) {
      refuse(fmt::format("membership names unknown product {}", c.membership->product));
    }
    // Otherwise nobody could start: the product that makes someone a member would itself ask for
    // membership first.
    if (product->requires_membership) {
      refuse("the membership product cannot itself require membership");
    }
  }
  if (const Product* looping = first_looping_product(c)) {
    refuse(fmt::format("product {}: its requirements loop back to it", looping->key));
  }
  return c;
}

// Goes back to text so that a posted value meets the same reader and rules as the sample,
// including the refusal of the array form, which looks at the characters themselves.
ProductCatalog parse_product_catalog_value(const json::Value& value) {
  return parse_product_catalog(json::to_string(value));
}

const Product* find_catalog_product(const ProductCatalog& catalog, std::string_view key) {
  return find_by_key(catalog.products, key);
}

const ConsentDef* find_catalog_consent(const ProductCatalog& catalog, std::string_view key) {
  return find_by_key(catalog.consents, key);
}

const NeedField* find_catalog_field(const ProductCatalog& catalog, std::string_view key) {
  return find_by_key(catalog.fields, key);
}

// Adds what `key` requires, directly or through other products, but not `key` itself: for
// "debitCard" in the sample it adds "checking". An unknown key adds nothing.
void requirement_closure(const ProductCatalog& catalog, std::string_view key, KeySet& set) {
  const Product* product = find_catalog_product(catalog, key);
  if (product == nullptr) return;
  for (const std::string& required : product->required_products) {
    // A key already in the set is not followed again, which ends the recursion when two products
    // share a requirement. It also means that a product the caller put in the set beforehand does
    // not have its own requirements added through this path.
    if (!set.insert(required).second) continue;
    requirement_closure(catalog, required, set);
  }
}

std::string_view sample_product_catalog_text() { return kSampleCatalog; }

SharedCatalog sample_product_catalog() {
  // Parsed on the first call and shared from then on; the language makes this initialization
  // happen once even with several threads. If the parse throws, the static stays unset and the
  // next call tries again.
  static const NoDestructor<SharedCatalog> sample(
      std::make_shared<const ProductCatalog>(parse_product_catalog(kSampleCatalog)));
  return *sample;
}

CatalogLoad load_product_catalog(const chat::ChatContext& context, std::stop_token stop) {
  return load_catalog(context, stop);
}

CatalogLoad load_product_catalog_for_tool(const chat::ChatContext& context, std::stop_token stop) {
  return load_catalog(context, stop);
}

// Follows the order of `keys`, repeats included, and skips keys the catalog does not have.
// Required products are not added here; a caller that wants them has to put them in `keys`, for
// example from `requirement_closure`.
json::Value product_entries(const ProductCatalog& catalog, const std::vector<std::string>& keys,
                            const ValueMap& opening_fields, const ValueMap& application_values) {
  json::Value list = json::Value::array();
  for (const std::string& key : keys) {
    const Product* p = find_catalog_product(catalog, key);
    if (p == nullptr) continue;
    json::Value consents = json::Value::array();
    for (const std::string& consent : p->consents) {
      if (const ConsentDef* d = find_catalog_consent(catalog, consent)) {
        consents.as_array()->push_back(consent_entry(*d));
      }
    }
    json::Value needs = json::Value::array();
    for (const std::string& need : p->needs) {
      if (const NeedField* f = find_catalog_field(catalog, need)) {
        // A field counts as answered when either map holds its key, whatever the value is, so a
        // value already given in the loan application need not be asked for again.
        const bool answered = opening_fields.contains(need) || application_values.contains(need);
        needs.as_array()->push_back(need_entry(*f, answered));
      }
    }
    json::Value e = json::Value::object();
    e["consents"] = std::move(consents);
    // Written as null when absent, so the entry has the same members for every product.
    e["guidance"] = p->guidance ? text_value(*p->guidance) : json::Value();
    e["key"] = text_value(p->key);
    e["label"] = text_value(p->label);
    e["needs"] = std::move(needs);
    e["summary"] = text_value(p->summary);
    list.as_array()->push_back(std::move(e));
  }
  return list;
}

// The short form of `product_entries`, with key and label alone; order, repeats and unknown keys
// are handled the same way.
json::Value product_ref_entries(const ProductCatalog& catalog,
                                const std::vector<std::string>& keys) {
  json::Value list = json::Value::array();
  for (const std::string& key : keys) {
    const Product* p = find_catalog_product(catalog, key);
    if (p == nullptr) continue;
    json::Value e = json::Value::object();
    e["key"] = text_value(p->key);
    e["label"] = text_value(p->label);
    list.as_array()->push_back(std::move(e));
  }
  return list;
}

}  // namespace norva::loan_application
