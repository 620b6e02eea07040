#include "norva-dispatch/src/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "norva-json/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::dispatch {
namespace {

sdk::NorvaKit& test_kit() {
  static sdk::NorvaKit& kit =
      *new sdk::NorvaKit(sdk::default_store_paths("/nonexistent/config", "/nonexistent/nb"),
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
      {"notebooks.list", "notebooks"},
      {"notebooks", "notebooks"},
      {"a.b.c", "a"},
      {"", ""},
      {".list", ""},
      {"notebooks.", "notebooks"},
  };
  for (const auto& [method, family] : cases) EXPECT_EQ(method_namespace(method), family) << method;
}

// Two stand-in families: "docs" lists its methods, "notes" matches names itself.
std::vector<std::string> g_seen;

std::string echo(Call& call) {
  g_seen.push_back(std::string(call.method) + "|" + std::string(call.params));
  return "\"" + std::string(call.method) + "\"";
}
std::string throws_kit_error(Call&) {
  throw sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled);
}
std::string throws_json_error(Call&) {
  throw json::Error(json::ErrorKind::Read, "missing field `id`", json::Position{1, 2});
}
std::string throws_unknown(Call& call) { throw CallFailure::unknown_method(call.method); }
std::string throws_plain(Call&) { throw std::runtime_error("disk on fire"); }
std::string throws_other(Call&) { throw 42; }
std::string notes_fallback(Call& call) {
  if (call.method == "notes.list") return "[]";
  throw CallFailure::unknown_method(call.method);
}
std::string with_bytes(Call& call) {
  const size_t n = call.payload->size();
  std::vector<uint8_t> taken = std::move(*call.payload);  // a handler may take the payload
  return std::to_string(n) + ":" + std::to_string(taken.size());
}
std::optional<BytesReply> bytes(Call& call) {
  if (call.params == "missing") return std::nullopt;
  return BytesReply{"{}", {1, 2, 3}};
}
std::string stream(Call& call) {
  (*call.events)("{\"event\":\"" + std::string(call.method) + "\"}");
  return std::string(call.params);
}

constexpr Method kDocsJson[] = {
    {"docs.get", echo},
    {"docs.kitError", throws_kit_error},
    {"docs.json", throws_json_error},
    {"docs.unknown", throws_unknown},
    {"docs.plain", throws_plain},
    {"docs.other", throws_other},
    {"docs.later", nullptr},
    {"docs.query", echo, Lane::Query},
};
constexpr BytesMethod kDocsBytes[] = {{"docs.bytes", bytes}};
constexpr Method kDocsWithBytes[] = {{"docs.put", with_bytes}};
constexpr Method kDocsStream[] = {{"docs.watch", stream}};
const FamilyTable kDocs{.name = "docs",
                        .json = kDocsJson,
                        .bytes = kDocsBytes,
                        .with_bytes = kDocsWithBytes,
                        .stream = kDocsStream};
const FamilyTable kNotes{.name = "notes", .json_fallback = notes_fallback};
const FamilyTable* const kList[] = {&kDocs, &kNotes};

TEST(RouteJson, MethodsMatchTheWholeNameExactlyAndGetTheirParamsUnchanged) {
  g_seen.clear();
  auto reply = route_json(kList, test_kit(), "docs.get", " not json ");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "\"docs.get\"");
  EXPECT_EQ(g_seen, std::vector<std::string>{"docs.get| not json "});
  for (std::string_view method :
       {"", "nope.x", "docs", "docs.", "docs.GET", "docs.get.", "docs.getx", "Docs.get",
        "docs.later", "docs.bytes", "docs.put", "docs.watch", ".get", "a.b.c"}) {
    EXPECT_EQ(unknown_name(route_json(kList, test_kit(), method, "{")), method);
  }
}

TEST(JsonLane, IsTheLaneOfTheMethodsEntryAndTheCallPoolForAnythingElse) {
  const std::pair<std::string_view, Lane> cases[] = {
      {"docs.query", Lane::Query}, {"docs.get", Lane::Call},   {"docs.Query", Lane::Call},
      {"docs.watch", Lane::Call},  {"notes.list", Lane::Call}, {"nope.query", Lane::Call},
  };
  for (const auto& [method, lane] : cases) EXPECT_EQ(json_lane(kList, method), lane) << method;
  EXPECT_EQ(route_json(kList, test_kit(), "docs.query", "{}").json(), "\"docs.query\"");
}

TEST(RouteJson, AFamilyWithAFallbackMatchesNamesItself) {
  auto reply = route_json(kList, test_kit(), "notes.list", "{}");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "[]");
  EXPECT_EQ(unknown_name(route_json(kList, test_kit(), "notes.other", "{}")), "notes.other");
}

TEST(RouteJson, EveryExceptionOfAHandlerBecomesTheFailureSideOnce) {
  struct Case {
    std::string_view method;
    FacadeError::Kind kind;
    std::string rejection;
  };
  const Case cases[] = {
      {"docs.kitError", FacadeError::Kind::Sdk,
       sdk::friendly_sdk_error_message(sdk::SdkError::plain(sdk::SdkErrorKind::CatalogDisabled))},
      {"docs.json", FacadeError::Kind::Json, "missing field `id` at line 1 column 2"},
      {"docs.unknown", FacadeError::Kind::UnknownMethod, "unknown norva-sdk method: docs.unknown"},
      {"docs.plain", FacadeError::Kind::Message, "internal error: disk on fire"},
      {"docs.other", FacadeError::Kind::Message, "internal error: unknown exception"},
  };
  for (const Case& c : cases) {
    auto reply = route_json(kList, test_kit(), c.method, "{}");
    ASSERT_FALSE(reply.ok()) << c.method;
    EXPECT_EQ(reply.error().kind(), c.kind) << c.method;
    EXPECT_EQ(reply.error().rejection_message(), c.rejection) << c.method;
  }
  auto kit_error = route_json(kList, test_kit(), "docs.kitError", "{}");
  EXPECT_EQ(kit_error.tag(), static_cast<uint8_t>(sdk::SdkErrorKind::CatalogDisabled));
}

TEST(RouteOtherCalls, EachKindOfCallKnowsOnlyItsOwnMethods) {
  auto b = route_bytes(kList, test_kit(), "docs.bytes", "{}");
  ASSERT_TRUE(b.reply);
  EXPECT_EQ(b.reply->bytes, (std::vector<uint8_t>{1, 2, 3}));
  auto none = route_bytes(kList, test_kit(), "docs.bytes", "missing");
  EXPECT_FALSE(none.reply);
  EXPECT_FALSE(none.error);
  auto unknown = route_bytes(kList, test_kit(), "docs.get", "{}");
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->rejection_message(), "unknown norva-sdk method: docs.get");

  auto put = route_with_bytes(kList, test_kit(), "docs.put", "{}", {7, 8});
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(put.json(), "2:2");
  EXPECT_EQ(unknown_name(route_with_bytes(kList, test_kit(), "docs.get", "{}", {})), "docs.get");

  std::vector<std::string> events;
  EventSink sink = [&](std::string e) { events.push_back(std::move(e)); };
  auto watched = route_stream(kList, test_kit(), "docs.watch", "{\"a\":1}", sink);
  ASSERT_TRUE(watched.ok());
  EXPECT_EQ(watched.json(), "{\"a\":1}");
  EXPECT_EQ(events, std::vector<std::string>{"{\"event\":\"docs.watch\"}"});
  EXPECT_EQ(unknown_name(route_stream(kList, test_kit(), "Docs.watch", "{}", sink)), "Docs.watch");
  EXPECT_EQ(unknown_name(route_stream(kList, test_kit(), "docs.get", "{}", sink)), "docs.get");
}

}  // namespace
}  // namespace norva::dispatch
