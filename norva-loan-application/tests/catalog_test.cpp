// The catalog behind account opening: its rules in their order with their texts, the sample,
// which catalog a load finds, and the entries the tools show.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/opening/catalog.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/lending_chat.hpp"

namespace norva::loan_application {
namespace {

// A small catalog as a JSON value, changed by each case: two fields, one consent, two products.
json::Value base_catalog() {
  // The cases reach into this value by position, so its order matters: products[0] is share, the
  // membership product, and products[1] is checking, which requires share. fields[0] is email and
  // fields[1] the sensitive dateOfBirth. After a reordering, a case would change the wrong entry.
  return json::parse(
      R"({"version":1,"membership":{"product":"share","eligibility":"Anyone nearby."},)"
      R"("fields":[{"key":"email","label":"Email","doc":"Where mail goes."},)"
      R"({"key":"dateOfBirth","label":"Date of birth","doc":"YYYY-MM-DD.","sensitive":true}],)"
      R"("consents":[{"key":"esign","label":"E-sign","disclosure":"esign","version":"1",)"
      R"("summary":"Records come electronically."}],)"
      R"("products":[{"key":"share","label":"Share","summary":"Membership.","needs":["email"],)"
      R"("consents":["esign"]},{"key":"checking","label":"Checking","summary":"Spending.",)"
      R"("requiresMembership":true,"requires":["share"]}]})");
}

// Leaves out needs, consents and requires, so the product refers to nothing else and can pass
// beside empty field and consent lists.
json::Value sample_product(std::string key) {
  json::Value p = json::Value::object();
  p["key"] = json::Value(key);
  p["label"] = json::Value("Label " + key);
  p["summary"] = json::Value("Summary.");
  return p;
}

// Keys count up from p0, so they are distinct and none of them is "share". A catalog that takes
// this list and is meant to pass has to drop its membership member as well.
json::Value product_list(size_t count) {
  json::Value list = json::Value::array();
  for (size_t i = 0; i < count; ++i)
    list.as_array()->push_back(sample_product(fmt::format("p{}", i)));
  return list;
}

// Writes "sensitive" only when it is true. For other fields the member is absent, which the
// catalog reads as not sensitive.
json::Value need_field(std::string key, bool sensitive = false) {
  json::Value f = json::Value::object();
  f["key"] = json::Value(key);
  f["label"] = json::Value("Label");
  f["doc"] = json::Value("Doc.");
  if (sensitive) f["sensitive"] = json::Value(true);
  return f;
}

// Turns a refusal into its text, so one table can compare passes and failures alike. An exception
// of another type is not caught here and fails the calling test.
std::string catalog_failure(std::string_view text) {
  try {
    parse_product_catalog(text);
  } catch (const LendingError& e) {
    return e.what();
  }
  return "passes";
}

// Writes the changed value out as text first, so a case passes through the JSON reader, which
// refuses undeclared and mistyped members, before the catalog's own rules are reached.
std::string catalog_value_failure(const json::Value& value) {
  return catalog_failure(json::to_string(value));
}

// Ends in ": " because the reader's own detail follows it. The rule table takes that ending as the
// sign to compare a prefix instead of the whole message.
constexpr std::string_view kUnreadable = "The product catalog could not be read: ";
// The tail of a refusal, after the field's key. The rule looks for letters inside the key whatever
// their case: businessName is refused because "ssn" runs across its two words, just as memberSSN
// is, while taxRate passes.
constexpr std::string_view kTaxNumber =
    "a Social Security or tax ID number is typed at approval, never collected in the conversation";

// Where a case breaks two rules, the expected text shows which one is checked first, since a
// refusal names one failure. Moving a check in the parser can therefore change a message here even
// when the catalog is refused either way.
TEST(ProductCatalog, RulesInTheirOrder) {
  using Change = void (*)(json::Value&);
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture; each builds what it
    // needs itself.
    Change change;
    std::string expected;  // "passes", a whole message, or a prefix ending in ": "
  };
  // The key cases rename fields[0], which share needs as email. The 64-byte key passes the key
  // rule and then fails at the product that lost its field; the 65-byte key is already refused at
  // the field, before the products' needs are looked at.
  const Case cases[] = {
      {"as given", [](json::Value&) {}, "passes"},
      {"version 2 before the product count",
       [](json::Value& c) {
         // Breaks two rules at once, the version and the empty product list. The expected text
         // names the version, so that check has to come first.
         c["version"] = json::Value(2);
         c["products"] = json::Value::array();
       },
       "Unsupported product catalog version 2"},
      {"40 products",
       [](json::Value& c) {
         // 40 is the largest count that passes. The membership has to go because p0 to p39 hold no
         // "share" for it to name.
         c["products"] = product_list(40);
         c.as_object()->erase("membership");
       },
       "passes"},
      {"41 products", [](json::Value& c) { c["products"] = product_list(41); },
       "A product catalog lists 1 to 40 products"},
      {"no products", [](json::Value& c) { c["products"] = json::Value::array(); },
       "A product catalog lists 1 to 40 products"},
      {"empty fields and consents",
       [](json::Value& c) {
         // Empty lists pass as long as nothing refers to them: p0 has no needs and no consents,
         // and the membership goes because share is gone.
         c["fields"] = json::Value::array();
         c["consents"] = json::Value::array();
         c["products"] = product_list(1);
         c.as_object()->erase("membership");
       },
       "passes"},
      {"64-byte key",
       [](json::Value& c) {
         (*c["fields"].as_array())[0]["key"] = json::Value(std::string(64, 'k'));
       },
       "product share: needs unknown field email"},
      {"65-byte key",
       [](json::Value& c) {
         (*c["fields"].as_array())[0]["key"] = json::Value(std::string(65, 'k'));
       },
       fmt::format("field key {}: 1 to 64 characters, no dots", std::string(65, 'k'))},
      {"dotted key",
       [](json::Value& c) { (*c["fields"].as_array())[0]["key"] = json::Value("home.address"); },
       "field key home.address: 1 to 64 characters, no dots"},
      {"empty key", [](json::Value& c) { (*c["fields"].as_array())[0]["key"] = json::Value(""); },
       "field key : 1 to 64 characters, no dots"},
      {"two fields keyed email before the consents",
       [](json::Value& c) {
         // Two faults in two lists: a second email field and an empty consent key. The text names
         // the field, so the fields are checked before the consents.
         c["fields"].as_array()->push_back(need_field("email"));
         (*c["consents"].as_array())[0]["key"] = json::Value("");
       },
       "field key email appears twice"},
      {"a field and a consent keyed email",
       [](json::Value& c) {
         (*c["consents"].as_array())[0]["key"] = json::Value("email");
         (*c["products"].as_array())[0]["consents"] = json::parse(R"(["email"])");
       },
       "passes"},
      {"memberSSN",
       [](json::Value& c) { c["fields"].as_array()->push_back(need_field("memberSSN")); },
       fmt::format("field memberSSN: {}", kTaxNumber)},
      {"taxId", [](json::Value& c) { c["fields"].as_array()->push_back(need_field("taxId")); },
       fmt::format("field taxId: {}", kTaxNumber)},
      {"taxIdentification",
       [](json::Value& c) { c["fields"].as_array()->push_back(need_field("taxIdentification")); },
       fmt::format("field taxIdentification: {}", kTaxNumber)},
      {"businessName",
       [](json::Value& c) { c["fields"].as_array()->push_back(need_field("businessName")); },
       fmt::format("field businessName: {}", kTaxNumber)},
      {"taxRate", [](json::Value& c) { c["fields"].as_array()->push_back(need_field("taxRate")); },
       "passes"},
      {"dateOfBirth not sensitive",
       [](json::Value& c) { (*c["fields"].as_array())[1].as_object()->erase("sensitive"); },
       "field dateOfBirth: sensitive fields are exactly dateOfBirth, licenseNumber, idNumber"},
      {"phone sensitive",
       [](json::Value& c) { c["fields"].as_array()->push_back(need_field("phone", true)); },
       "field phone: sensitive fields are exactly dateOfBirth, licenseNumber, idNumber"},
      {"DateOfBirth sensitive",
       [](json::Value& c) { c["fields"].as_array()->push_back(need_field("DateOfBirth", true)); },
       "field DateOfBirth: sensitive fields are exactly dateOfBirth, licenseNumber, idNumber"},
      {"label of spaces",
       [](json::Value& c) { (*c["fields"].as_array())[0]["label"] = json::Value("   "); },
       "Catalog text must be 1 to 4000 bytes"},
      {"doc of 4000 bytes",
       [](json::Value& c) {
         (*c["fields"].as_array())[0]["doc"] = json::Value(std::string(4000, 'd'));
       },
       "passes"},
      {"doc of 4001 bytes",
       [](json::Value& c) {
         (*c["fields"].as_array())[0]["doc"] = json::Value(std::string(4001, 'd'));
       },
       "Catalog text must be 1 to 4000 bytes"},
      {"doc of 1334 three-byte characters",
       [](json::Value& c) {
         std::string doc;
         // 1334 characters of three bytes make 4002 bytes, two over the limit. A count of
         // characters would let this text through.
         for (int i = 0; i < 1334; ++i) doc += "\xE2\x82\xAC";
         (*c["fields"].as_array())[0]["doc"] = json::Value(doc);
       },
       "Catalog text must be 1 to 4000 bytes"},
      {"a product requiring itself",
       [](json::Value& c) {
         (*c["products"].as_array())[0]["requires"] = json::parse(R"(["share"])");
       },
       "product share: requires unknown product share"},
      {"A and B requiring each other",
       [](json::Value& c) {
         (*c["products"].as_array())[0]["requires"] = json::parse(R"(["checking"])");
       },
       "product share: its requirements loop back to it"},
      {"a chain of three",
       [](json::Value& c) {
         // Gives the chain checking, share, third. It is three deep but never comes back to its
         // start, so the loop rule has to accept it.
         json::Value third = sample_product("third");
         c["products"].as_array()->push_back(std::move(third));
         (*c["products"].as_array())[0]["requires"] = json::parse(R"(["third"])");
       },
       "passes"},
      {"membership product requiring membership",
       [](json::Value& c) {
         (*c["products"].as_array())[0]["requiresMembership"] = json::Value(true);
       },
       "the membership product cannot itself require membership"},
      {"membership naming no product",
       [](json::Value& c) { c["membership"]["product"] = json::Value("joint"); },
       "membership names unknown product joint"},
      {"no membership, products requiring it",
       [](json::Value& c) { c.as_object()->erase("membership"); }, "passes"},
      {"membership null", [](json::Value& c) { c["membership"] = json::Value(); }, "passes"},
      {"needs an unknown field",
       [](json::Value& c) {
         (*c["products"].as_array())[1]["needs"] = json::parse(R"(["phone"])");
       },
       "product checking: needs unknown field phone"},
      {"carries an unknown consent",
       [](json::Value& c) {
         (*c["products"].as_array())[1]["consents"] = json::parse(R"(["ach"])");
       },
       "product checking: carries unknown consent ach"},
      {"an undeclared member",
       [](json::Value& c) { (*c["products"].as_array())[0]["notes"] = json::Value("x"); },
       std::string(kUnreadable)},
      {"a null needs",
       [](json::Value& c) { (*c["products"].as_array())[0]["needs"] = json::Value(); },
       std::string(kUnreadable)},
      {"a null guidance",
       [](json::Value& c) { (*c["products"].as_array())[0]["guidance"] = json::Value(); },
       "passes"},
      {"a negative version", [](json::Value& c) { c["version"] = json::Value(-1); },
       std::string(kUnreadable)},
      {"a product in array form",
       [](json::Value& c) { (*c["products"].as_array())[1] = json::parse(R"(["x","X","Sum."])"); },
       std::string(kUnreadable)},
  };
  for (const Case& c : cases) {
    // A new catalog for each case, so that one case's change can't leak into the next.
    json::Value catalog = base_catalog();
    c.change(catalog);
    const std::string got = catalog_value_failure(catalog);
    // Messages that end in the JSON reader's detail are compared by prefix, which keeps the table
    // free of the reader's wording. The others have to match in full.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(ProductCatalog, ReadingTheTextAndTheValue) {
  const std::string text = json::to_string(base_catalog());
  // White space after the closing brace is accepted; other text after it, as in the next check,
  // makes the whole catalog unreadable. So does a member given twice, even with the same value.
  EXPECT_EQ(catalog_failure(text + " \n"), "passes");
  EXPECT_TRUE(catalog_failure(text + " x").starts_with(kUnreadable));
  EXPECT_TRUE(
      catalog_failure(R"({"version":1,"version":1,"fields":[],"consents":[],"products":[]})")
          .starts_with(kUnreadable));
  // A JSON string holding catalog text is no catalog.
  try {
    // The value is a string whose content would pass as a catalog. It must be refused as it stands
    // and not parsed a second time.
    parse_product_catalog_value(json::Value(text));
    FAIL() << "a string was read as a catalog";
  } catch (const LendingError& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(kUnreadable)) << e.what();
  }
  const ProductCatalog catalog = parse_product_catalog_value(base_catalog());
  // checking leaves out "needs" and share leaves out "guidance". An absent list reads as empty, an
  // absent optional text as no value.
  EXPECT_TRUE(catalog.products[1].needs.empty());
  EXPECT_FALSE(catalog.products[0].guidance.has_value());
}

TEST(ProductCatalog, RequirementClosureFollowsEachKeyOnce) {
  json::Value c = base_catalog();
  (*c["products"].as_array())[0].as_object()->erase("consents");
  // Builds the chain checking, share, third, so the closure has to go past the direct requirement
  // to find the last key.
  c["products"].as_array()->push_back(sample_product("third"));
  (*c["products"].as_array())[0]["requires"] = json::parse(R"(["third"])");
  const ProductCatalog catalog = parse_product_catalog_value(c);
  KeySet set;
  requirement_closure(catalog, "checking", set);
  // The product asked about is not in its own closure unless a requirement leads back to it.
  EXPECT_EQ(set, (KeySet{"share", "third"}));
  // A loop ends: the walk of an unchecked looping catalog reaches the start once.
  ProductCatalog looping = catalog;
  // Changes the parsed catalog directly, because the parser would refuse the loop. The walk has to
  // end by itself: it stops at a key already in the set.
  looping.products[2].required_products = {"checking"};
  KeySet loop;
  requirement_closure(looping, "checking", loop);
  // Now checking is in the set as well, since third requires it.
  EXPECT_EQ(loop, (KeySet{"checking", "share", "third"}));
}

TEST(ProductCatalog, TheSamplePassesAndShowsItsEntries) {
  EXPECT_EQ(catalog_failure(sample_product_catalog_text()), "passes");
  const ProductCatalog& sample = *sample_product_catalog();
  // Stops the test if the sample changes size. The load test below counts on the same four
  // products to tell the sample from a posted catalog of two.
  ASSERT_EQ(sample.products.size(), 4u);
  // The key "unknown" names no product and is left out without an error. Both value maps are
  // empty, so the email need shows as not yet answered.
  const json::Value entries =
      product_entries(sample, {"debitCard", "estatements", "unknown"}, {}, {});
  // Compares the whole text, so a new, renamed or missing member shows up here. Member names come
  // out in alphabetical order, and a product without guidance shows it as null.
  EXPECT_EQ(
      json::to_string(entries),
      R"([{"consents":[{"key":"overdraftOptIn","label":"Overdraft coverage for card purchases",)"
      R"("optional":true,"summary":"Whether the credit union may pay everyday debit card and ATM )"
      R"(transactions that overdraw your account, for a fee. Without it, those transactions are )"
      R"(declined. Your answer is up to you and does not affect your account."}],"guidance":"The )"
      R"(overdraft choice is a separate yes or no the member makes on its own. Present it )"
      R"(neutrally, never as the default or as recommended, and accept either answer.",)"
      R"("key":"debitCard","label":"Debit card","needs":[],"summary":"A card for purchases and )"
      R"(ATM withdrawals from checking."},{"consents":[{"key":"esign","label":"Electronic )"
      R"(records","optional":false,"summary":"You agree to receive your account agreement, )"
      R"(disclosures and notices electronically, and you can ask for paper copies or withdraw )"
      R"(this consent at any time."},{"key":"estatements","label":"E-statements",)"
      R"("optional":false,"summary":"Your statements will be delivered online instead of by )"
      R"(mail."}],"guidance":null,"key":"estatements","label":"E-statements","needs":[{)"
      R"("alreadyAnswered":false,"doc":"Where statements and notices go.","key":"email",)"
      R"("label":"Email"}],"summary":"Statements online instead of by mail."}])");
  // A need answered by the opening or by the application.
  for (const auto& [opening, application] :
       {std::pair<ValueMap, ValueMap>{{{"email", "a@b.c"}}, {}}, {{}, {{"email", "a@b.c"}}}}) {
    // The email value is first in the opening and then in the application, with the other map
    // empty. Either one alone has to mark the need as answered.
    const json::Value answered = product_entries(sample, {"estatements"}, opening, application);
    EXPECT_NE(json::to_string(answered).find(R"("alreadyAnswered":true)"), std::string::npos);
  }
  // The short form gives key and label only, and again passes over a key the catalog doesn't have.
  EXPECT_EQ(json::to_string(product_ref_entries(sample, {"x", "share"})),
            R"([{"key":"share","label":"Membership share savings"}])");
}

TEST(ProductCatalog, WhichCatalogALoadFinds) {
  const std::string posted = json::to_string(base_catalog());
  json::Value big = base_catalog();
  // One product over the limit, so the posted text is readable JSON but fails the catalog's rules.
  big["products"] = product_list(41);
  const std::string too_many = json::to_string(big);
  // Encodes the catalog text once more, giving a JSON string instead of an object.
  const std::string as_string = json::to_string(json::Value(posted));
  struct Case {
    const char* name;
    // No value means that nothing is set in the profile; the text "null" means that a JSON null is
    // set. With the marker, both lead to the sample.
    std::optional<std::string> posted;
    std::optional<std::string_view> marker;
    bool fails;
    CatalogOutcome outcome;
    size_t products;  // of the loaded catalog
  };
  // A posted catalog wins over the marker, and a posted one that can't be used is reported as
  // unusable and not replaced by the sample. The marker itself is read strictly: version 1.5 or
  // demo as the string "true" counts as no marker.
  const Case cases[] = {
      {"posted over the marker", posted, testing::kDemoTenantMarker, false, CatalogOutcome::Loaded,
       2},
      {"null with the marker", "null", testing::kDemoTenantMarker, false, CatalogOutcome::Loaded,
       4},
      {"none with the marker", std::nullopt, testing::kDemoTenantMarker, false,
       CatalogOutcome::Loaded, 4},
      {"null without demo", "null", R"({"version":1})", false, CatalogOutcome::NoCatalog, 0},
      {"marker version as a fraction", std::nullopt, R"({"version":1.5,"demo":true})", false,
       CatalogOutcome::NoCatalog, 0},
      {"marker demo as a string", std::nullopt, R"({"version":1,"demo":"true"})", false,
       CatalogOutcome::NoCatalog, 0},
      {"nothing", std::nullopt, std::nullopt, false, CatalogOutcome::NoCatalog, 0},
      {"41 products with the marker", too_many, testing::kDemoTenantMarker, false,
       CatalogOutcome::Unusable, 0},
      {"a string value", as_string, std::nullopt, false, CatalogOutcome::Unusable, 0},
      {"a failed read", std::nullopt, testing::kDemoTenantMarker, true, CatalogOutcome::Unusable,
       0},
  };
  for (const Case& c : cases) {
    testing::LendingChat chat;
    if (c.posted) chat.lending->set_profile("member-service", "depositProducts", *c.posted);
    if (c.marker) chat.lending->set_profile("consumer-qc", "demoTenant", *c.marker);
    if (c.fails) chat.lending->profile_failure = "the configuration cannot be read";
    // Both ways of loading have to agree on each case, so a rule changed in one of them alone
    // fails here.
    for (const CatalogLoad& load :
         {load_product_catalog(chat.context), load_product_catalog_for_tool(chat.context)}) {
      EXPECT_EQ(load.outcome, c.outcome) << c.name;
      // A load without a catalog counts as 0 products, which also checks that NoCatalog and
      // Unusable carry none.
      EXPECT_EQ(load.catalog ? load.catalog->products.size() : 0u, c.products) << c.name;
    }
  }
}

// A failed read of the marker alone gives no catalog rather than an unusable one.
class MarkerFails : public testing::FakeLendingHost {
 public:
  std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                      std::string_view member_key,
                                                      std::stop_token stop) override {
    // Fails for the marker's product key alone. The read of the posted catalog goes on to the
    // normal host, which has nothing set in this test.
    if (product_key == "consumer-qc") throw chat::HostError("the marker cannot be read");
    return FakeLendingHost::host_institution_profile(product_key, member_key, stop);
  }
};

TEST(ProductCatalog, AFailedMarkerReadGivesNoCatalog) {
  testing::LendingChat chat;
  auto host = std::make_shared<MarkerFails>();
  // The replacement host needs its link to the chat host before it is provided, since the loads
  // below go through it.
  host->chat = chat.host.get();
  chat.host->provide<LendingHost>(host);
  // Compare "a failed read" in the table above, where the failure set on the host makes the
  // outcome Unusable even with the marker set.
  EXPECT_EQ(load_product_catalog(chat.context).outcome, CatalogOutcome::NoCatalog);
}

}  // namespace
}  // namespace norva::loan_application
