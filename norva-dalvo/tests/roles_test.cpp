#include "norva-dalvo/src/roles.hpp"

#include <gtest/gtest.h>

#include <string>

#include "norva-dalvo/src/error.hpp"

namespace norva::dalvo {
namespace {

ContextView view(std::string source, std::optional<std::string> role = std::nullopt) {
  return ContextView{source, "ctx_" + source, {"a"}, {}, std::move(role)};
}

// "source:role" per view ("source:-" without a role), or "fails: " and the message.
std::string bound_roles(std::vector<ContextView> views, BoundRoles roles) {
  try {
    std::string out;
    for (const ContextView& v : bind_context_roles(std::move(views), roles)) {
      if (!out.empty()) out += " ";
      out += v.source_id + ":" + v.role.value_or("-");
    }
    return out;
  } catch (const DalvoError& e) {
    return "fails: " + e.message();
  }
}

TEST(ContextRoles, BindsTheRunsRolesToTheMachinesViews) {
  const struct {
    std::vector<ContextView> views;
    BoundRoles roles;
    std::string expected;
  } cases[] = {
      // nothing bound_roles: the listing exactly as the host gave it
      {{view("t", "rates"), view("s"), view("u")}, {}, "t:rates s:- u:-"},
      // S takes the role; T, which held it on the machine, loses it for the run
      {{view("t", "rates"), view("s")}, {{"rates", "s"}}, "t:- s:rates"},
      // S keeps its own role and gains an appended view holding the bound_roles one
      {{view("s", "fees"), view("t")}, {{"rates", "s"}}, "s:fees t:- s:rates"},
      // binding the role a source holds changes nothing
      {{view("s", "rates"), view("t")}, {{"rates", "s"}}, "s:rates t:-"},
      // ascending order of role: "fees" takes the role-less view, "rates" gets a copy
      {{view("s")}, {{"rates", "s"}, {"fees", "s"}}, "s:fees s:rates"},
      // a role-less view of a source that holds a role elsewhere is dropped
      {{view("s"), view("s", "fees")},
       {{"rates", "t"}, {"fees", "s"}},
       "fails: the context role \"rates\" is bound to the source \"t\", which has no view on "
       "this machine; bind a table source's sourceId from list_context_sources"},
      {{view("s"), view("s"), view("t")}, {{"fees", "s"}}, "s:fees t:-"},
  };
  for (const auto& c : cases) EXPECT_EQ(bound_roles(c.views, c.roles), c.expected);
}

TEST(ContextRoles, ReadsTheHostsListingAndWritesViewsBack) {
  const std::vector<json::Value> sources = {
      json::Value(json::Value::Object{{"sourceId", "s1"},
                                      {"view", "ctx_rates"},
                                      {"columns", json::Value(json::Array{"a", "b"})},
                                      {"skipped", json::Value(json::Array{"c"})},
                                      {"role", "rates"}}),
      json::Value(json::Value::Object{
          {"sourceId", "s2"}, {"view", "ctx_x"}, {"columns", json::Value(json::Array{})}})};
  const std::vector<ContextView> views = context_views_from_sources(sources);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0], (ContextView{"s1", "ctx_rates", {"a", "b"}, {"c"}, "rates"}));
  EXPECT_EQ(views[1], (ContextView{"s2", "ctx_x", {}, {}, std::nullopt}));
  EXPECT_EQ(roles_held(views), std::vector<std::string>{"rates"});
  EXPECT_EQ(context_view_json(views[1]),
            json::Value(json::Value::Object{{"columns", json::Value(json::Array{})},
                                            {"role", json::Value()},
                                            {"skipped", json::Value(json::Array{})},
                                            {"sourceId", "s2"},
                                            {"view", "ctx_x"}}));
  EXPECT_THROW(context_views_from_sources({json::Value("x")}), DalvoError);
}

}  // namespace
}  // namespace norva::dalvo
