/*
 * Sends method names and JSON parameters through the dispatcher, as a host would, and checks the
 * exact reply or rejection text. The first test covers requests refused for their shape, their key
 * or the lack of a connector runner. The second installs a runner that echoes its arguments, so
 * each reply shows what the family passed on. A runner belongs to the kit it is installed on, so
 * each test opens its own.
 */
#include <gtest/gtest.h>

#include "norva-credentials-service/src/connector_runner.hpp"
#include "norva-credentials-service/src/family.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"

namespace norva::credentials_service {
namespace {

// The router is given these two tables and no others, so a method in neither of them is rejected
// as unknown.
constexpr const dispatch::FamilyTable* kFamilies[] = {&kConnectedSystemsFamily, &kSealedFamily};

// Calls that end before any store work: no keychain, vault or notebook is reached.
TEST(Families, RefuseBadParametersAndKeysBeforeAnyWork) {
  sdk::NorvaKit kit(sdk::testing::real_kit_env(),
                    sdk::default_store_paths("/nonexistent/config", "/nonexistent/nb"),
                    "/nonexistent/config/builder-runs");
  // An unexpected success returns the marker text, so the comparison fails visibly and error() is
  // not called on a reply that has none.
  auto rejection = [&](std::string_view method, std::string_view params) {
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, kit, method, params);
    EXPECT_FALSE(reply.ok()) << method;
    return reply.ok() ? std::string("<ok>") : reply.error().rejection_message();
  };
  const std::string sealed_params =
      "sealed.* takes notebookId, name, and value or by, each as a string";
  // A number for value, a missing value or by, and broken JSON all end in the same sentence,
  // unlike the connectedSystems methods below, which report the parser's own message and position.
  EXPECT_EQ(rejection("sealed.keep", R"({"notebookId":"n","name":"x","value":5})"), sealed_params);
  EXPECT_EQ(rejection("sealed.reveal", R"({"notebookId":"n","name":"x"})"), sealed_params);
  EXPECT_EQ(rejection("sealed.reads", "{"), sealed_params);
  EXPECT_EQ(rejection("sealed.list", "{}"), "unknown norva-sdk method: sealed.list");
  // The missing field is noticed at the closing brace, the second character. No runner is
  // installed here, so this answer also shows that parameters are parsed before the runner is
  // looked for.
  EXPECT_EQ(rejection("connectedSystems.test", "{}"),
            "missing field `provider` at line 1 column 2");
  // Parameters may also come as an array, by position. All three elements are then required,
  // although the object form may leave params out; the text is nine characters long, hence column
  // 9.
  EXPECT_EQ(rejection("connectedSystems.call", R"(["p","o"])"),
            "invalid length 2, expected struct CallParams with 3 elements at line 1 column 9");
  // A kit opened without the connectors.
  EXPECT_EQ(rejection("connectedSystems.test", R"({"provider":"norva-inbox"})"),
            "the connectors are not built into this kit");
  EXPECT_EQ(rejection("connectedSystems.call", R"({"provider":"p","operation":"o"})"),
            "the connectors are not built into this kit");
  EXPECT_EQ(rejection("connectedSystems.set", R"({"key":"dci_api_key","value":"v"})"),
            "dci_api_key is not a Connected Systems field on this host");
  EXPECT_EQ(rejection("connectedSystems.clear", R"({"key":"anthropic_api_key"})"),
            "anthropic_api_key is not a Connected Systems account");
  // The parse fails before the key is judged: the same key with a value is refused above as not
  // being a field. The closing brace is character 21.
  EXPECT_EQ(rejection("connectedSystems.set", R"({"key":"dci_api_key"})"),
            "missing field `value` at line 1 column 21");
}

// Has a connection test for "inbox..." providers, fails operations named "fail" and every call of
// "inbox-down", and answers every
// other call with what it was given.
class EchoRunner final : public KitConnectorRunner {
 public:
  bool has_connection_test(std::string_view provider) const override {
    // The match is case-sensitive, so inbox and inbox-down have a test and Inbox has none.
    return provider.starts_with("inbox");
  }
  json::Value call(sdk::NorvaKit&, std::string_view provider, std::string_view operation,
                   json::Value args, CallGrants grants, std::stop_token) const override {
    // The text names the provider, not the operation, so operation fail of provider p reads "p is
    // down".
    if (operation == "fail" || provider == "inbox-down")
      throw std::runtime_error(std::string(provider) + " is down");
    json::Value::Object echo;
    echo.insert_or_assign("args", std::move(args));
    // Written as a boolean: true when the call came with the installation's grants, false for
    // anything else.
    echo.insert_or_assign("grants", json::Value(grants == CallGrants::Installation));
    echo.insert_or_assign("operation", json::Value(operation));
    echo.insert_or_assign("provider", json::Value(provider));
    return json::Value(std::move(echo));
  }
};

TEST(Families, TestAndCallRunThroughTheKitsConnectorRunner) {
  sdk::NorvaKit kit(sdk::testing::real_kit_env(),
                    sdk::default_store_paths("/nonexistent/config", "/nonexistent/nb"),
                    "/nonexistent/config/builder-runs");
  install_connector_runner(kit, std::make_shared<EchoRunner>());
  auto reply = [&](std::string_view method, std::string_view params) {
    const dispatch::FacadeReply r = dispatch::route_json(kFamilies, kit, method, params);
    // The prefix keeps a rejection distinct from a successful reply whose JSON reports an error, a
    // difference the cases below rely on.
    return r.ok() ? r.json() : "rejected: " + r.error().rejection_message();
  };
  // A connection test is an ordinary call of the operation test_connection, with an empty object
  // as arguments and without the installation's grants.
  EXPECT_EQ(reply("connectedSystems.test", R"({"provider":"inbox"})"),
            R"({"args":{},"grants":false,"operation":"test_connection","provider":"inbox"})");
  // A runner that throws during a test still gives a successful reply, with ok false and the error
  // text. The same kind of throw from connectedSystems.call, in the last case, rejects the
  // request.
  EXPECT_EQ(reply("connectedSystems.test", R"({"provider":"inbox-down"})"),
            R"({"error":"inbox-down is down","ok":false})");
  EXPECT_EQ(reply("connectedSystems.test", R"(["Inbox"])"),
            "rejected: Inbox has no connection test");
  EXPECT_EQ(reply("connectedSystems.call", R"({"provider":"p","operation":"o"})"),
            R"({"args":null,"grants":true,"operation":"o","provider":"p"})");
  // An explicit null and an absent params reach the runner alike, as null arguments, not as the
  // empty object a connection test sends.
  EXPECT_EQ(reply("connectedSystems.call", R"({"provider":"p","operation":"o","params":null})"),
            R"({"args":null,"grants":true,"operation":"o","provider":"p"})");
  EXPECT_EQ(reply("connectedSystems.call", R"(["p","o",{"a":[1]}])"),
            R"({"args":{"a":[1]},"grants":true,"operation":"o","provider":"p"})");
  EXPECT_EQ(reply("connectedSystems.call", R"({"provider":"p","operation":"fail"})"),
            "rejected: p is down");
}

}  // namespace
}  // namespace norva::credentials_service
