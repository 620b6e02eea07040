// The registry and the records: the twelve connectors with their identities and operation lists,
// the effects of host-only names, exact ids, the connector errors' texts and the context
// constructors.
#include <gtest/gtest.h>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"

namespace norva::connectors {
namespace {

// Pins each connector's identity by its position in all_connectors(), so adding, dropping or
// moving a connector means changing this table at the same index. The texts are compared in full,
// punctuation included.
TEST(ConnectorRegistry, TheTwelveInTheirOrder) {
  struct Row {
    std::string_view id, display_name, category, description;
  };
  const Row rows[] = {
      {"meridianlink", "MeridianLink LoansPQ", "los",
       "Loan origination system used by the Auto Lending tools."},
      {"sync1", "Sync1 Systems", "los",
       "Loan origination system \u2014 reads application data back for QC."},
      {"fineract", "Apache Fineract", "core",
       "Open-source loan origination and core banking \u2014 takes loan applications."},
      {"memberclose", "MemberClose", "closing",
       "Title, closing and settlement-service orders \u2014 place them and follow their status."},
      {"cloudflare", "Cloudflare", "hosting",
       "Host names for hosted apps: who may reach each one (Access), its tunnel route and DNS."},
      {"podman", "Podman", "hosting",
       "Containers on this host, run as systemd units: create, check and remove them."},
      {"oidc-signin", "Sign-in (OpenID Connect)", "identity",
       "The identity provider people sign in with. Set the issuer first: changing it clears the "
       "secret."},
      {"norva-inbox", "Norva Inbox", "email",
       "Lets this server read the queue notifications your mailbox forwards to its Norva Inbox "
       "address, with no access to your Microsoft 365. Merivane issues the address and this "
       "server's key; your admin forwards the one mailbox to the address."},
      {"sendgrid", "SendGrid (Twilio)", "email",
       "Sends email through SendGrid. The key needs Mail Send; the domain must be authenticated "
       "in SendGrid. Set the sending domain first: changing it clears the key."},
      {"postmark", "Postmark", "email",
       "Sends email through a Postmark server. Use its server API token; the domain must be "
       "verified in Postmark. Set the sending domain first: changing it clears the key."},
      {"cloudflare-email", "Cloudflare Email", "email",
       "Sends email through Cloudflare Email Service. Use an account API token with Email "
       "Sending: Edit; the domain must be onboarded in Email Service on that account. Set the "
       "sending domain first: changing it clears the key."},
      {"cuanswers", "CU*Answers", "core",
       "It's Me 247 online banking \u2014 find members and read their profiles, accounts and "
       "activity."},
  };
  const std::vector<const Connector*> connectors = all_connectors();
  // An ASSERT, because the loop below indexes rows by the connectors' count; a longer list would
  // otherwise read past the end of the table.
  ASSERT_EQ(connectors.size(), std::size(rows));
  for (size_t i = 0; i < connectors.size(); ++i) {
    EXPECT_EQ(connectors[i]->id(), rows[i].id);
    EXPECT_EQ(connectors[i]->display_name(), rows[i].display_name);
    // The category goes through category_name(), so the table pins the text a category is given,
    // such as "los", as well as the connector's choice of it.
    EXPECT_EQ(category_name(connectors[i]->category()), rows[i].category);
    EXPECT_EQ(connectors[i]->description(), rows[i].description);
  }
  // One process-wide object each, the same whenever the list is built.
  EXPECT_EQ(all_connectors(), connectors);
}

// Pins the names operations() lists for each connector. Vectors compare element by element, so an
// operation that only changes place fails the test as well.
TEST(ConnectorRegistry, OperationListsInEachConnectorsOrder) {
  using List = std::vector<std::string_view>;
  // An empty list does not mean a connector knows no operation names: sendgrid lists nothing here,
  // yet the next test gets Effect::Send from it for "send".
  const std::pair<std::string_view, List> lists[] = {
      {"meridianlink",
       {"search_loans", "get_loan", "get_loan_raw", "fetch_documents", "test_connection",
        "add_comment", "attach_document"}},
      {"sync1",
       {"get_application",
        "get_loan_products",
        "get_loan_product",
        "get_branches",
        "get_dealers",
        "get_codes",
        "get_latest_decision",
        "search_applicants",
        "search_applications",
        "get_funding_requirements",
        "get_custom_fields",
        "get_crosssells",
        "ping",
        "test_connection",
        "graphql",
        "get_application_files",
        "get_application_requirements",
        "download_file",
        "attach_document",
        "add_comment",
        "create_application",
        "submit_decision",
        "update_application"}},
      {"fineract",
       {"test_connection", "get_offices", "get_loan_products", "get_loan_product",
        "get_code_values", "find_clients", "find_loans", "get_loan", "create_client",
        "update_client", "create_loan", "add_client_identifier"}},
      {"memberclose",
       {"session_info", "test_connection", "list_statuses", "list_products", "get_product_schema",
        "list_orders", "get_order", "list_messages", "list_documents", "list_disputes",
        "list_signings", "download_document", "create_order", "send_message", "upload_documents",
        "raise_dispute"}},
      {"cloudflare",
       {"list", "test_connection", "verify_turnstile", "ensure_access", "ensure_route",
        "remove_route", "remove_access", "ensure_bypass", "remove_bypass", "ensure_edge_rules"}},
      {"podman",
       {"list", "status", "inspect", "image_inspect", "stats", "logs", "wait_live",
        "test_connection", "apply_unit", "remove", "remove_secret", "ensure_network",
        "remove_network", "attach_network", "detach_network", "image_tag", "auto_update"}},
      {"oidc-signin", {}},
      {"norva-inbox", {}},
      {"sendgrid", {}},
      {"postmark", {}},
      {"cloudflare-email", {}},
      {"cuanswers",
       {"search_members", "get_member", "get_accounts", "get_account", "get_activity",
        "get_loan_options", "calculate_loan_payment", "get_transaction", "get_owners", "get_ach",
        "get_tax_summary", "test_connection"}},
  };
  for (const auto& [id, list] : lists) {
    // Ends the test with the id in the message when a lookup fails, since the next line
    // dereferences the pointer.
    ASSERT_NE(find_connector(id), nullptr) << id;
    EXPECT_EQ(find_connector(id)->operations(), list) << id;
  }
}

// Asks effect() about names inside and outside operations(). A name missing from the list can
// still have an effect, as "put_secret" on podman does, while a name the connector does not know
// gives Effect::Unknown instead of failing.
TEST(ConnectorRegistry, EffectsOfHostOnlyNamesAndExactMatching) {
  struct Case {
    std::string_view provider, operation;
    Effect effect;
  };
  // The Unknown rows are near misses: another case, a leading space, a shortened name, the empty
  // name, and "send" asked of a connector that does not send mail. Names are therefore matched per
  // connector, with no trimming or case folding.
  const Case cases[] = {
      {"sendgrid", "send", Effect::Send},
      {"postmark", "send", Effect::Send},
      {"cloudflare-email", "send", Effect::Send},
      {"postmark", "preview", Effect::Read},
      {"oidc-signin", "redeem_code", Effect::Read},
      {"oidc-signin", "test_connection", Effect::Read},
      {"norva-inbox", "test_connection", Effect::Read},
      {"podman", "put_secret", Effect::Mutate},
      {"podman", "apply_unit", Effect::Mutate},
      {"sync1", "download_file", Effect::Write},
      {"memberclose", "create_order", Effect::Write},
      {"sendgrid", "Send", Effect::Unknown},
      {"sendgrid", " send", Effect::Unknown},
      {"oidc-signin", "redeem", Effect::Unknown},
      {"norva-inbox", "poll", Effect::Unknown},
      {"cuanswers", "send", Effect::Unknown},
      {"sync1", "", Effect::Unknown},
  };
  for (const Case& c : cases) {
    // The lookup's result is used without a null check, so a provider in the table has to be a
    // registered id, spelt exactly.
    EXPECT_EQ(find_connector(c.provider)->effect(c.operation), c.effect)
        << c.provider << "/" << c.operation;
  }
  // Ids get the same strict matching: changed case, a space on either side, a mere prefix, an
  // underscore for the hyphen and the empty id each find nothing. A caller with loosely typed
  // input has to tidy it first and handle nullptr.
  for (std::string_view id : {"Sync1", "SYNC1", " sync1", "sync1 ", "sync", "norva_inbox", ""}) {
    EXPECT_EQ(find_connector(id), nullptr) << id;
  }
  // Byte 3 is Send and 4 already falls to Unknown, so an unrecognised number becomes a value that
  // callers can test for. Giving 4 a meaning would have to change the next check.
  EXPECT_EQ(effect_from_byte(3), Effect::Send);
  EXPECT_EQ(effect_from_byte(4), Effect::Unknown);
  EXPECT_EQ(effect_from_byte(200), Effect::Unknown);
}

// Compares whole SettingSpec values, so the order of a connector's settings and every field of
// each one count, not just the keys.
TEST(ConnectorRegistry, SettingsComeFromTheCatalogueWithoutEnvironmentNames) {
  EXPECT_EQ(
      find_connector("norva-inbox")->settings(),
      (std::vector<SettingSpec>{
          {"norva_inbox_url", "Inbox URL", {}, "https://inbox.norva.app", std::nullopt, false},
          {"norva_inbox_key", "Inbox key", {}, "nik_\u2026", std::nullopt, true}}));
  // The client secret's fifth value is the issuer's key. It ties the two settings together in the
  // way the connector's description tells people: changing the issuer clears the secret.
  EXPECT_EQ(
      find_connector("oidc-signin")->settings(),
      (std::vector<SettingSpec>{
          {"oidc_signin_issuer", "Issuer", {}, "https://accounts.google.com", std::nullopt, false},
          {"oidc_signin_client_secret",
           "Client secret",
           {},
           std::nullopt,
           "oidc_signin_issuer",
           true}}));
  const std::vector<SettingSpec> sync1 = find_connector("sync1")->settings();
  // Guards the index 2 used below; with fewer settings the reads would run past the end of the
  // vector.
  ASSERT_EQ(sync1.size(), 6u);
  EXPECT_EQ(sync1[2].key, "sync1_base_url");
  // The last value is true for the first three choices and false for Production, the same split
  // the Sync1 environments test expects of the `test` flag.
  EXPECT_EQ(sync1[2].choices, (std::vector<SettingChoice>{
                                  {"Integrations", "https://integrationslp.sync1systems.com", true},
                                  {"Demo", "https://demolp.sync1systems.com", true},
                                  {"Preview", "https://previewlp.sync1systems.com", true},
                                  {"Production", "https://applp.sync1systems.com", false}}));
}

// Checks the texts people see and the short codes beside them, then how an error is recognised
// once another one wraps it.
TEST(ConnectorErrors, TextsFieldsAndCodes) {
  // The last argument becomes what(), while the detail stays in a field of its own. Here what() is
  // "Sync1 login failed", and the 401 with its "nope" text is reached only through status() and
  // detail().
  const ConnectorError http =
      ConnectorError::http("Sync1", "login", 401, "HTTP 401 \u2014 nope", "Sync1 login failed");
  EXPECT_STREQ(http.what(), "Sync1 login failed");
  EXPECT_EQ(http.status(), 401);
  EXPECT_EQ(http.detail(), "HTTP 401 \u2014 nope");
  EXPECT_EQ(http.operation(), "login");
  EXPECT_EQ(http.code(), "http");

  const std::string grant =
      "connect: mutating operation `sync1`/`update_application` is disabled: "
      "this install's Norva token does not grant `mutate-sync1`";
  // With true, the hint naming the environment variable is added before the closing full stop;
  // with false, the full stop follows the grant name directly. That is why `grant` above ends
  // without one.
  EXPECT_EQ(GrantError::mutate_not_granted("sync1", "update_application", true).text(),
            grant + " (or set NORVA_CONNECTOR_ALLOW_MUTATE=sync1).");
  EXPECT_EQ(GrantError::mutate_not_granted("sync1", "update_application", false).text(),
            grant + ".");
  // host_only() takes its whole sentence from the caller, unlike the other four, which build
  // theirs around the provider and operation names.
  const std::pair<GrantError, std::string_view> grants[] = {
      {GrantError::unknown_provider("x"), "connect: unsupported provider `x`"},
      {GrantError::unknown_operation("x", "y"), "connect: `x` has no operation `y`"},
      {GrantError::read_only("x", "y"),
       "connect: `x`/`y` changes the system, and this run may only read"},
      {GrantError::send_not_granted("postmark"),
       "connect: sending through `postmark` is disabled: this install's Norva token does not "
       "grant `mutate-postmark`."},
      {GrantError::host_only("only the host"), "only the host"},
  };
  for (const auto& [error, text] : grants) EXPECT_EQ(error.text(), text);

  // refused() turns a GrantError into a ConnectorError with the same text, and its code follows
  // the kind of refusal. Both are checked because the code tells refusals apart without reading
  // the message.
  const ConnectorError refused = ConnectorError::refused(GrantError::read_only("x", "y"));
  EXPECT_EQ(refused.message(), "connect: `x`/`y` changes the system, and this run may only read");
  EXPECT_EQ(refused.code(), "read-only");
  EXPECT_EQ(ConnectorError::refused(GrantError::send_not_granted("p")).code(), "not-granted");
  EXPECT_EQ(ConnectorError::refused(GrantError::host_only("h")).code(), "host-only");

  // Found anywhere down the chain; NotConfigured asked as such.
  try {
    // Builds a chain of two errors: not_configured is thrown first, then caught and passed as the
    // cause of not_sent. std::current_exception() has to be called inside the handler, as outside
    // it there is no exception to return and the cause would be null.
    try {
      throw ConnectorError::not_configured("Sync1", "Sync1 credentials are not configured.");
    } catch (...) {
      throw ConnectorError::not_sent("Sync1", "Sync1 sign-in failed before the request was sent",
                                     std::current_exception());
    }
  } catch (const std::exception& e) {
    // Both links are connector errors, and the outer one is found first, so the kind is NotSent
    // and not that of the cause.
    EXPECT_EQ(find_connector_error(e)->kind(), ConnectorErrorKind::NotSent);
    // False although the cause is a not-configured error: the outer NotSent decides. Code that
    // must notice missing credentials behind a failed sign-in cannot rely on this question alone.
    EXPECT_FALSE(is_not_configured_error(e));
    // The texts are joined from the outermost error inwards, with a colon and a space between
    // them.
    EXPECT_EQ(chain_text(e),
              "Sync1 sign-in failed before the request was sent: Sync1 credentials are not "
              "configured.");
  }
  EXPECT_TRUE(is_not_configured_error(ConnectorError::not_configured("podman", "not set")));
  // An exception with no connector error in it gives nullptr, so the result needs a check before
  // use unless the chain is known to hold one.
  EXPECT_EQ(find_connector_error(MessageError("plain")), nullptr);
}

// Checks who each context acts for and which set of granted providers it holds, including when
// that set is shared between contexts.
TEST(ConnectorContexts, TheConstructors) {
  const ConnectorContext fresh = new_connector_context();
  EXPECT_TRUE(fresh.by_host());
  // A new context points to an empty set, not to null, so granted can be dereferenced straight
  // away.
  EXPECT_TRUE(fresh.granted->empty());
  EXPECT_FALSE(fresh.read_only);

  const ConnectorContext chat = chat_connector_caller("nb-7");
  // The one argument fills both ids, so a chat's run is identified by its notebook.
  EXPECT_EQ(chat.notebook_id, "nb-7");
  EXPECT_EQ(chat.run_id, "nb-7");
  EXPECT_TRUE(chat.granted->empty());
  EXPECT_FALSE(chat.read_only);
  // Both sets are empty, so they would be equal by content; the check passes because granted is
  // compared as a pointer.
  EXPECT_NE(chat.granted, fresh.granted);  // a set of its own
  // An empty notebook id yields a context that counts as the host's own, so a caller that loses
  // its id is not treated as a chat.
  EXPECT_TRUE(chat_connector_caller("").by_host());

  const ConnectorContext copy = chat;
  // The providers are given in a different order from the expected set below; the order of
  // granting makes no difference to equality.
  const ConnectorContext granted = with_granted_providers(copy, {"sync1", "cloudflare"});
  EXPECT_EQ(*granted.granted, (ProviderSet{"cloudflare", "sync1"}));
  EXPECT_EQ(granted.notebook_id, "nb-7");
  // Since copies share one set, granting has to give the result a new set. Adding to the existing
  // one would grant the same providers to `copy` and to `chat`.
  EXPECT_TRUE(copy.granted->empty());
  EXPECT_EQ(copy.granted, chat.granted);  // copies share their set
}

}  // namespace
}  // namespace norva::connectors
