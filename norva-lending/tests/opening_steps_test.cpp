// The small steps of the opening and ID-check methods: the opening's summary, whether a picked
// product needs membership, and the interface card of an identity check.
#include <gtest/gtest.h>

#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/service.hpp"
#include "norva-loan-application/src/opening/catalog.hpp"
#include "norva-loan-application/src/opening/rules.hpp"

namespace norva::lending {
namespace {

namespace la = loan_application;

la::Opening opening_of(std::vector<std::string> products) {
  la::Opening opening;
  opening.products = std::move(products);
  return opening;
}

TEST(OpeningSteps, MembershipAndTheSummary) {
  const la::ProductCatalog& catalog = *la::sample_product_catalog();
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false}, {{"share"}, false}, {{"gone", "share"}, false}, {{"share", "checking"}, true}};
  for (const auto& [products, needed] : cases) {
    EXPECT_EQ(any_product_requires_membership(opening_of(products), catalog), needed);
  }
  // Nothing picked: the summary's lists are empty.
  EXPECT_EQ(json::to_json(opening_summary(la::Opening{}, catalog)),
            R"({"membership":"unknown","products":[],"fields":[],"consents":[]})");
  // Picked keys the catalog lacks are left out; the needed fields come sorted, each once; a
  // consent answered under another version reads as not answered; consents come in catalog
  // order.
  la::Opening opening = opening_of({"gone", "estatements", "share"});
  opening.fields = {{"email", "me@x.y"}};
  opening.consents = {{"esign", "esign-consent", "0", la::ConsentDecision::Accepted, "t"},
                      {"estatements", "estatement-terms", "1", la::ConsentDecision::Declined, "t"}};
  const la::OpeningSummary summary = opening_summary(opening, catalog);
  ASSERT_EQ(summary.products.size(), 2u);
  EXPECT_EQ(summary.products[0].key, "estatements");
  std::vector<std::string> keys;
  for (const auto& line : summary.fields) keys.push_back(line.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"address", "dateOfBirth", "email", "legalName",
                                            "membershipBasis", "openingDeposit", "phone"}));
  EXPECT_EQ(summary.fields[2].value, "me@x.y");
  EXPECT_EQ(summary.consents, (std::vector<la::LabeledValue>{
                                  {"esign", "Electronic records", "Not answered"},
                                  {"accountAgreement", "Account agreement", "Not answered"},
                                  {"estatements", "E-statements", "No"}}));
}

TEST(OpeningSteps, TheIdCheckCard) {
  la::IdCheck check{"incode",
                    "iv-1",
                    "https://x.incode.com/f",
                    la::IdCheckStatus::Failed,
                    "The check needs a staff review.",
                    "2026-03-01T00:00:00+00:00"};
  EXPECT_EQ(json::to_string(id_check_card(check)),
            R"({"data":{"link":"https://x.incode.com/f","note":"The check needs a staff review.",)"
            R"("reference":"iv-1","status":"failed"},"primitive":"id-check"})");
  check.reason.reset();
  check.status = la::IdCheckStatus::Pending;
  EXPECT_EQ(json::to_string(id_check_card(check)),
            R"({"data":{"link":"https://x.incode.com/f","reference":"iv-1","status":"pending"},)"
            R"("primitive":"id-check"})");
  // A link the widget check refuses gives no card.
  check.link = "http://x.incode.com/f";
  EXPECT_TRUE(id_check_card(check).is_null());
}

}  // namespace
}  // namespace norva::lending
