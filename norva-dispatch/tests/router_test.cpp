#include "norva-dispatch/src/router.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "norva-dispatch/src/families.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::dispatch {
namespace {

sdk::NorvaKit& test_kit() {
  static sdk::NorvaKit kit(sdk::default_store_paths("/nonexistent/config", "/nonexistent/nb"),
                           "/nonexistent/config/builder-runs");
  return kit;
}

std::string unknown_name(const FacadeReply& reply) {
  EXPECT_FALSE(reply.ok());
  if (reply.ok()) return "<ok>";
  EXPECT_EQ(reply.error().kind(), FacadeError::Kind::UnknownMethod);
  EXPECT_EQ(reply.error().rejection_message(),
            "unknown norva-sdk method: " + std::string(reply.error().text()));
  return std::string(reply.error().text());
}

TEST(MethodNamespace, IsTheTextBeforeTheFirstDot) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"notebooks.list", "notebooks"}, {"notebooks", "notebooks"}, {"a.b.c", "a"},
      {"", ""},                        {".list", ""},              {"notebooks.", "notebooks"},
  };
  for (const auto& [method, family] : cases) EXPECT_EQ(method_namespace(method), family) << method;
}

// Every family and operation of the real tables that is not built yet answers as an unknown
// method does, with the whole name as given.
TEST(DispatchMethod, UnknownAndNotYetBuiltMethodsGiveUnknownMethodWithTheWholeName) {
  for (std::string_view method :
       {"", "nope.x", "Notebooks.list", "notebooks.list", "documents", "documents.",
        "documents.get", "documents.getX", "DOCUMENTS.get", "processing.autoProcess",
        "voice.run", ".list", "runtime.readiness", "a.b.c"}) {
    EXPECT_EQ(unknown_name(dispatch_method(test_kit(), method, "{")), method);
  }
}

TEST(DispatchMethod, TheFamilyTableHoldsTheThirtySevenFamilies) {
  std::set<std::string_view> names;
  for (const Family& f : call_families()) names.insert(f.name);
  const std::set<std::string_view> expected = {
      "chat", "notebooks", "notebook", "notebookDb", "featureNotebooks", "artifacts",
      "stagedFiles", "documents", "processing", "catalog", "context", "memory", "proposals",
      "runs", "runMessages", "jobs", "workQueue", "runtime", "runtimeState", "config", "reports",
      "importZones", "intake", "hqSync", "lending", "browser", "voice", "inference", "sealed",
      "connectedSystems", "plugins", "feedback", "support", "salesforce", "graph", "updater",
      "userAssistants"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(call_families().size(), expected.size());
}

// A stand-in table: one family served by a handler, one served in place.
std::vector<std::string> g_seen;

FacadeReply echo(std::string_view method, std::string_view params, sdk::NorvaKit&) {
  g_seen.push_back(std::string(method) + "|" + std::string(params));
  return FacadeReply::success("\"" + std::string(method) + "\"");
}
FacadeReply kit_error(std::string_view, std::string_view, sdk::NorvaKit&) {
  return FacadeError(sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled));
}

constexpr Operation kOps[] = {{"docs.get", echo}, {"docs.fail", kit_error}, {"docs.later", nullptr}};
constexpr Family kTable[] = {
    {"notes", echo, {}, false},
    {"docs", nullptr, kOps, true},
};

TEST(RouteCall, AHandlerGetsTheWholeMethodAndParamsUnchanged) {
  g_seen.clear();
  for (std::string_view method : {"notes.list", "notes", "notes.a.b", "notes."}) {
    auto reply = route_call(kTable, test_kit(), method, " not json ");
    ASSERT_TRUE(reply.ok()) << method;
    EXPECT_EQ(reply.json(), "\"" + std::string(method) + "\"");
  }
  EXPECT_EQ(g_seen, (std::vector<std::string>{"notes.list| not json ", "notes| not json ",
                                              "notes.a.b| not json ", "notes.| not json "}));
}

TEST(RouteCall, InPlaceOperationsMatchTheWholeNameExactly) {
  g_seen.clear();
  ASSERT_TRUE(route_call(kTable, test_kit(), "docs.get", "{}").ok());
  for (std::string_view method : {"docs", "docs.", "docs.GET", "docs.get.", "docs.getx",
                                  "Docs.get", "docs.later"}) {
    EXPECT_EQ(unknown_name(route_call(kTable, test_kit(), method, "{}")), method);
  }
  EXPECT_EQ(g_seen, std::vector<std::string>{"docs.get|{}"});
}

TEST(RouteCall, AKitErrorComesBackUnchanged) {
  auto reply = route_call(kTable, test_kit(), "docs.fail", "{}");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), FacadeError::Kind::Sdk);
  EXPECT_EQ(reply.tag(), static_cast<uint8_t>(sdk::SdkErrorKind::CatalogDisabled));
}

FacadeReply stream_echo(sdk::NorvaKit&, std::string_view method, std::string_view params,
                        const EventSink& events) {
  events("{\"event\":\"" + std::string(method) + "\"}");
  return FacadeReply::success(std::string(params));
}

TEST(RouteStream, OnlyTheStreamFamiliesAreKnown) {
  EXPECT_EQ(unknown_name(dispatch_stream_method(test_kit(), "notebooks.list", "{}", nullptr)),
            "notebooks.list");
  EXPECT_EQ(unknown_name(dispatch_stream_method(test_kit(), "chat.run", "{}", nullptr)),
            "chat.run");
  constexpr StreamFamily table[] = {{"processing", stream_echo}};
  std::vector<std::string> events;
  auto reply = route_stream(table, test_kit(), "processing.autoProcess", "{\"a\":1}",
                            [&](std::string e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "{\"a\":1}");
  EXPECT_EQ(events, std::vector<std::string>{"{\"event\":\"processing.autoProcess\"}"});
  EXPECT_EQ(unknown_name(route_stream(table, test_kit(), "Processing.autoProcess", "{}", nullptr)),
            "Processing.autoProcess");
}

}  // namespace
}  // namespace norva::dispatch
