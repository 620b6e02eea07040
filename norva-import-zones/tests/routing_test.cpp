// The intake routing read from the catalog's institution configurations, and the route of a
// queue name.
#include "norva-import-zones/src/routing.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-catalog/tests/catalog_fixture.hpp"
#include "norva-json/src/record.hpp"

namespace norva::import_zones {
namespace {

class RoutingTest : public catalog::testing::CatalogTest {
 protected:
  void config(std::string_view institution, std::string_view product, std::string_view json,
              int active = 1) {
    run(hq, fmt::format("INSERT INTO products (product_id, product_key, label, active, updated_at)"
                        " VALUES ('{1}', '{1}', '{1}', 1, 't') ON CONFLICT DO NOTHING;"
                        "INSERT INTO institution_product_configs (institution_id, product_id,"
                        " institution_name, config, active, updated_at) VALUES ('{0}', '{1}',"
                        " 'CU', '{2}', {3}, 't');",
                        institution, product, json, active));
  }
  std::vector<std::string> queues() {
    std::vector<std::string> out;
    for (const QueueRule& rule : load_intake_routing(service))
      out.push_back(rule.queue + (is_sync1_rule(rule) ? "@sync1" : "@mail"));
    return out;
  }
};

TEST_F(RoutingTest, EveryReadableRuleSetOfTheActiveConfigurationsInCatalogOrder) {
  config("cu1", "auto",
         R"({"intakeRouting":{"queues":[{"queue":"Auto Loans","source":"sync1",)"
         R"("productKey":"auto","recipeKey":"auto-review","params":{"tier":"A"}},)"
         R"(["Mail", null, null, "auto", "mail-review", null]]}})");
  config("cu1", "heloc", R"({"intakeRouting":{"queues":[{"queue":"Broken"}]}})");
  config("cu1", "card", R"({"other":1})");
  config("cu2", "auto",
         R"({"intakeRouting":{"queues":[{"queue":"Gone","productKey":"a",)"
         R"("recipeKey":"b"}]}})",
         0);
  config("cu3", "auto", R"({"intakeRouting":{}})");
  EXPECT_EQ(queues(), (std::vector<std::string>{"Auto Loans@sync1", "Mail@mail"}));

  const std::vector<QueueRule> rules = load_intake_routing(service);
  for (const auto& [queue, matched, text] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"auto-loans", "Auto Loans",
            R"({"productKey":"auto","recipeKey":"auto-review","matchedQueue":"Auto Loans",)"
            R"("params":{"tier":"A"}})"},
           {" MAIL ", "Mail",
            R"({"productKey":"auto","recipeKey":"mail-review","matchedQueue":"Mail"})"}}) {
    const std::optional<IntakeRoute> route = resolve_intake_route(rules, queue);
    ASSERT_TRUE(route.has_value()) << queue;
    EXPECT_EQ(route->matched_queue, matched);
    EXPECT_EQ(json::to_json(*route), text);
  }
  EXPECT_EQ(resolve_intake_route(rules, "Broken"), std::nullopt);
  EXPECT_EQ(resolve_intake_route(rules, "-"), std::nullopt);
}

}  // namespace
}  // namespace norva::import_zones
