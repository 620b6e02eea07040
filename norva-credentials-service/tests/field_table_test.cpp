/*
 * Pins the contents of the credential field table and the connector catalogue, so that a change to
 * either shows up here. The first test checks the table's size, order and sealed keys, then asks
 * the lookup about single names. The second fixes the order of the connectors and the choices of
 * one base URL. The third checks that a secret names the setting it needs first, and that the same
 * link can be followed backwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "norva-credentials-service/src/field_table.hpp"

namespace norva::credentials_service {
namespace {

TEST(FieldTable, HoldsEveryConnectorSettingAndTheFixedFieldsInKeyOrder) {
  const auto table = connected_field_table();
  ASSERT_EQ(table.size(), 61u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  // The keys are gathered in table order, so the expected list must stand in byte order too:
  // norva.companions comes before norva_inbox_key because '.' (0x2e) sorts below '_' (0x5f).
  std::vector<std::string> sealed;
  for (const auto& field : table) {
    if (field.protection == Protection::Sealed) sealed.emplace_back(field.key);
  }
  const std::vector<std::string> expected = {"cloudflare_api_token",
                                             "cloudflare_email_api_token",
                                             "cloudflare_turnstile_secret",
                                             "cuanswers_app_key",
                                             "dci_api_key",
                                             "fineract_password",
                                             "fineract_username",
                                             "incode_api_key",
                                             "loanspq_api_password",
                                             "loanspq_api_user_id",
                                             "memberclose_client_secret",
                                             "microsoft_session",
                                             "norva.companions",
                                             "norva_inbox_key",
                                             "oidc_signin_client_secret",
                                             "postmark_server_token",
                                             "salesforce_client_id",
                                             "salesforce_client_secret",
                                             "sendgrid_api_key",
                                             "sync1_password",
                                             "sync1_username"};
  // The whole list is compared, so a field that loses its sealing fails here as surely as one that
  // gains it. Of the 61 keys, 21 are sealed.
  EXPECT_EQ(sealed, expected);

  EXPECT_EQ(lookup_connected_field("loanspq_api_password"), Protection::Sealed);
  EXPECT_EQ(lookup_connected_field("loanspq_base_url"), Protection::Plain);
  EXPECT_EQ(lookup_connected_field("norva.companions"), Protection::Sealed);
  EXPECT_EQ(lookup_connected_field("dci_base_url"), Protection::Plain);
  EXPECT_EQ(lookup_connected_field("incode_flow_id"), Protection::Plain);
  // An unknown name gives nullopt, which is a different answer from Plain. The next line shows
  // that case counts: a capital L is enough to miss loanspq_base_url.
  EXPECT_EQ(lookup_connected_field("norva-api-key"), std::nullopt);
  EXPECT_EQ(lookup_connected_field("Loanspq_base_url"), std::nullopt);
  // The fixed fields are no connector's settings.
  EXPECT_TRUE(is_connector_setting("sendgrid_api_key"));
  EXPECT_FALSE(is_connector_setting("dci_api_key"));
}

TEST(FieldTable, TheCatalogueListsTheTwelveConnectorsInTheirOrder) {
  std::vector<std::string> ids;
  for (const auto& connector : connector_catalogue()) ids.emplace_back(connector.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"meridianlink", "sync1", "fineract", "memberclose",
                                      "cloudflare", "podman", "oidc-signin", "norva-inbox",
                                      "sendgrid", "postmark", "cloudflare-email", "cuanswers"}));
  // Only the Sync1 base URL offers choices: three test environments, then production.
  const auto& sync1 = connector_catalogue()[1];
  EXPECT_EQ(category_name(sync1.category), "los");
  // The setting is reached by position, so its key and the number of its choices are asserted
  // before any choice is judged; a reordered catalogue stops the test here.
  const auto& base_url = sync1.settings[2];
  ASSERT_EQ(base_url.key, "sync1_base_url");
  ASSERT_EQ(base_url.choices.size(), 4u);
  EXPECT_EQ(base_url.choices[0].label, "Integrations");
  EXPECT_TRUE(base_url.choices[2].test);
  EXPECT_EQ(base_url.choices[3].label, "Production");
  EXPECT_FALSE(base_url.choices[3].test);
}

TEST(FieldTable, PrerequisitesAndDependents) {
  using Required = std::optional<RequiredSetting>;
  EXPECT_EQ(required_setting("sendgrid_api_key"),
            Required(RequiredSetting{"sendgrid_sending_domain", "Sending domain"}));
  EXPECT_EQ(required_setting("fineract_password"),
            Required(RequiredSetting{"fineract_base_url", "API URL"}));
  EXPECT_EQ(required_setting("oidc_signin_client_secret"),
            Required(RequiredSetting{"oidc_signin_issuer", "Issuer"}));
  // A setting that needs nothing first and an unknown name both give nullopt, so a caller cannot
  // tell them apart by this answer.
  EXPECT_EQ(required_setting("sendgrid_sending_domain"), std::nullopt);
  EXPECT_EQ(required_setting("no_such_setting"), std::nullopt);

  using Keys = std::vector<std::string_view>;
  // The same link read backwards: fineract_password requires fineract_base_url, so asking about
  // the base URL gives the password's key.
  EXPECT_EQ(dependent_settings("fineract_base_url"), Keys{"fineract_password"});
  EXPECT_EQ(dependent_settings("oidc_signin_issuer"), Keys{"oidc_signin_client_secret"});
  EXPECT_EQ(dependent_settings("postmark_sending_domain"), Keys{"postmark_server_token"});
  // A key that nothing depends on gives an empty list, not an error.
  EXPECT_EQ(dependent_settings("sendgrid_region"), Keys{});
}

}  // namespace
}  // namespace norva::credentials_service
