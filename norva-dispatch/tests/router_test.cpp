/*
 * Drives the router through small method tables defined here, whose handlers echo their input,
 * return fixed data or throw a chosen type. Each test passes a list of families and a method name
 * to a route function, then checks the reply, the failure it turned into, or the lane. kList holds
 * two plain families; kWithLedger adds one that translates its own error type. The handlers report
 * back through two globals, g_seen and g_translations, which a test must reset before it relies on
 * them.
 */
#include "norva-dispatch/src/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "norva-dispatch/src/error_translation.hpp"
#include "norva-json/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"

namespace norva::dispatch {
namespace {

// One kit serves all the tests and is deliberately never deleted, so no destructor runs at exit.
// Its paths do not exist, which does no harm because the handlers in this file never touch the
// kit.
sdk::NorvaKit& test_kit() {
  static sdk::NorvaKit& kit =
      *new sdk::NorvaKit(sdk::testing::real_kit_env(),
                         sdk::default_store_paths("/nonexistent/config", "/nonexistent/nb"),
                         "/nonexistent/config/builder-runs");
  return kit;
}

// Returns the name the failure carries, so that the caller can compare it with the name it asked
// for. A reply that succeeded has no error to read; it gives "<ok>", which equals none of the
// names tried here, so the caller's comparison fails as well.
std::string unknown_name(const FacadeReply& reply) {
  EXPECT_FALSE(reply.ok());
  if (reply.ok()) return "<ok>";
  EXPECT_EQ(reply.error().kind(), FacadeError::Kind::UnknownMethod);
  EXPECT_EQ(reply.error().rejection_message(),
            "unknown norva-sdk method: " + std::string(reply.error().text()));
  return std::string(reply.error().text());
}

TEST(MethodNamespace, IsTheTextBeforeTheFirstDot) {
  // With no dot the whole text is the family, and a leading dot gives an empty one. Only the first
  // dot counts: "a.b.c" belongs to "a".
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

// Records "method|params" so that a test can see exactly what arrived, and answers the method name
// as a JSON string.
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
// A handler that was found can still disown its name; the caller then sees the same failure as for
// a name in no table.
std::string throws_unknown(Call& call) { throw CallFailure::unknown_method(call.method); }
std::string throws_plain(Call&) { throw std::runtime_error("disk on fire"); }
std::string throws_other(Call&) { throw 42; }
// Receives names of the family that no table lists, so it has to refuse the ones it does not know
// itself.
std::string notes_fallback(Call& call) {
  if (call.method == "notes.list") return "[]";
  throw CallFailure::unknown_method(call.method);
}
// The size is read before the move, since the payload may be empty afterwards. Two bytes give
// "2:2": the handler saw both and took both.
std::string with_bytes(Call& call) {
  const size_t n = call.payload->size();
  std::vector<uint8_t> taken = std::move(*call.payload);  // a handler may take the payload
  return std::to_string(n) + ":" + std::to_string(taken.size());
}
// An empty optional means there is nothing to return, which is an answer of its own and not a
// failure.
std::optional<BytesReply> bytes(Call& call) {
  if (call.params == "missing") return std::nullopt;
  return BytesReply{"{}", {1, 2, 3}};
}
// Sends one event before it returns, then answers its params unchanged, so a test can tell the two
// channels apart.
std::string stream(Call& call) {
  (*call.events)("{\"event\":\"" + std::string(call.method) + "\"}");
  return std::string(call.params);
}

// "docs.later" is listed without a handler and must be answered like an unknown name. "docs.query"
// shares echo with "docs.get" and differs only in its lane; entries that name no lane get
// Lane::Call.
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
// Each kind of call has its own list, and no name appears in two of them, so a lookup in the wrong
// list shows up as an unknown method.
const FamilyTable kDocs{.name = "docs",
                        .json = kDocsJson,
                        .bytes = kDocsBytes,
                        .with_bytes = kDocsWithBytes,
                        .stream = kDocsStream};
const FamilyTable kNotes{.name = "notes", .json_fallback = notes_fallback};
const FamilyTable* const kList[] = {&kDocs, &kNotes};

TEST(RouteJson, MethodsMatchTheWholeNameExactlyAndGetTheirParamsUnchanged) {
  // Other tests call echo too, so what they recorded has to go first.
  g_seen.clear();
  auto reply = route_json(kList, test_kit(), "docs.get", " not json ");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.json(), "\"docs.get\"");
  // Exactly one call, with the spaces and the invalid JSON intact: routing does not parse or trim
  // the params.
  EXPECT_EQ(g_seen, std::vector<std::string>{"docs.get| not json "});
  // Near misses in case, dots and length, a name without a handler, and names that exist only for
  // another kind of call. The params "{" are broken JSON, yet the failure must still be the
  // unknown name.
  for (std::string_view method :
       {"", "nope.x", "docs", "docs.", "docs.GET", "docs.get.", "docs.getx", "Docs.get",
        "docs.later", "docs.bytes", "docs.put", "docs.watch", ".get", "a.b.c"}) {
    EXPECT_EQ(unknown_name(route_json(kList, test_kit(), method, "{")), method);
  }
}

TEST(JsonLane, IsTheLaneOfTheMethodsEntryAndTheCallPoolForAnythingElse) {
  // Only an exact match in the JSON list can change the lane. "docs.watch" is a stream method and
  // "notes.list" is known only to a fallback, so both get the call lane.
  const std::pair<std::string_view, Lane> cases[] = {
      {"docs.query", Lane::Query}, {"docs.get", Lane::Call},   {"docs.Query", Lane::Call},
      {"docs.watch", Lane::Call},  {"notes.list", Lane::Call}, {"nope.query", Lane::Call},
  };
  for (const auto& [method, lane] : cases) EXPECT_EQ(json_lane(kList, method), lane) << method;
  // The lane is advice for whoever queues the call; route_json runs the handler whatever its lane.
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
  // For a kit error the tag is the numeric value of its kind.
  EXPECT_EQ(kit_error.tag(), static_cast<uint8_t>(sdk::SdkErrorKind::CatalogDisabled));
}

TEST(RouteOtherCalls, EachKindOfCallKnowsOnlyItsOwnMethods) {
  auto b = route_bytes(kList, test_kit(), "docs.bytes", "{}");
  ASSERT_TRUE(b.reply);
  EXPECT_EQ(b.reply->bytes, (std::vector<uint8_t>{1, 2, 3}));
  // Neither a reply nor an error is set, which is how a caller tells "nothing there" from a
  // failure.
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
  // The sink refers to the vector above, which therefore has to outlive each call that uses it.
  EventSink sink = [&](std::string e) { events.push_back(std::move(e)); };
  auto watched = route_stream(kList, test_kit(), "docs.watch", "{\"a\":1}", sink);
  ASSERT_TRUE(watched.ok());
  EXPECT_EQ(watched.json(), "{\"a\":1}");
  EXPECT_EQ(events, std::vector<std::string>{"{\"event\":\"docs.watch\"}"});
  EXPECT_EQ(unknown_name(route_stream(kList, test_kit(), "Docs.watch", "{}", sink)), "Docs.watch");
  EXPECT_EQ(unknown_name(route_stream(kList, test_kit(), "docs.get", "{}", sink)), "docs.get");
}

// A family whose handlers throw their component's own error, mapped to a kit error in its table.
class LedgerError : public norva::Error {
 public:
  // The number becomes part of the message, so the expected texts show which handler threw: 7 for
  // JSON, 8 for bytes, 9 for streams.
  explicit LedgerError(int kind) : Error("ledger " + std::to_string(kind)), kind_(kind) {}
  std::string_view domain() const noexcept override { return "ledger"; }
  int kind_code() const noexcept override { return kind_; }

 private:
  int kind_;
};

int g_translations = 0;

// Builds the text from the typed error: LedgerError(7) becomes "ledger 7 refused".
sdk::SdkError ledger_failure(const LedgerError& error, const std::exception_ptr&) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Lending, error.message() + " refused");
}
// Counts each time it is consulted, also when neither entry matches and the result is empty. A
// system_error is wrapped as an Io error, and a LedgerError goes through ledger_failure.
std::optional<sdk::SdkError> translate_ledger(const std::exception_ptr& error) {
  ++g_translations;
  return translate_errors<Wraps<std::system_error, sdk::SdkErrorKind::Io>,
                          Maps<LedgerError, ledger_failure>>(error);
}
std::string throws_ledger(Call&) { throw LedgerError(7); }
std::string throws_disk(Call&) {
  throw std::system_error(std::make_error_code(std::errc::io_error));
}
std::optional<BytesReply> bytes_throws_ledger(Call&) { throw LedgerError(8); }
std::string stream_throws_ledger(Call&) { throw LedgerError(9); }

constexpr Method kLedgerJson[] = {{"ledger.post", throws_ledger},
                                  {"ledger.disk", throws_disk},
                                  {"ledger.plain", throws_plain},
                                  {"ledger.kitError", throws_kit_error},
                                  {"ledger.json", throws_json_error}};
constexpr BytesMethod kLedgerBytes[] = {{"ledger.bytes", bytes_throws_ledger}};
constexpr Method kLedgerStream[] = {{"ledger.watch", stream_throws_ledger}};
// One translator covers all three lists, so the same mapping must hold for JSON, bytes and stream
// calls.
const FamilyTable kLedger{.name = "ledger",
                          .json = kLedgerJson,
                          .bytes = kLedgerBytes,
                          .stream = kLedgerStream,
                          .translate = translate_ledger};
const FamilyTable* const kWithLedger[] = {&kDocs, &kLedger};

TEST(RouteJson, AComponentErrorIsTranslatedOnceByItsFamilysTable) {
  struct Case {
    std::string_view method;
    FacadeError::Kind kind;
    uint8_t tag;
    std::string rejection;
    int translations;
  };
  // The wording of this error belongs to the standard library and differs between platforms, so it
  // is asked for instead of written out.
  const std::string disk = std::make_error_code(std::errc::io_error).message();
  // The last column is how often the translator must run. "ledger.plain" expects 1 although
  // nothing matches: the table is asked once, declines, and the general "internal error" text is
  // used.
  const Case cases[] = {
      {"ledger.post", FacadeError::Kind::Sdk, 37, "ledger 7 refused", 1},
      {"ledger.disk", FacadeError::Kind::Sdk, 0, "norva-sdk I/O error: " + disk, 1},
      // Not in the table: as a family without one answers it.
      {"ledger.plain", FacadeError::Kind::Message, kMessageTag, "internal error: disk on fire", 1},
      // The reply's own errors never reach the table.
      {"ledger.kitError", FacadeError::Kind::Sdk, 20, "catalog is disabled", 0},
      {"ledger.json", FacadeError::Kind::Json, kJsonTag, "missing field `id` at line 1 column 2",
       0},
      // Another family's handlers are not translated by it.
      {"docs.plain", FacadeError::Kind::Message, kMessageTag, "internal error: disk on fire", 0},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that the count belongs to this one call.
    g_translations = 0;
    auto reply = route_json(kWithLedger, test_kit(), c.method, "{}");
    ASSERT_FALSE(reply.ok()) << c.method;
    EXPECT_EQ(reply.error().kind(), c.kind) << c.method;
    EXPECT_EQ(reply.tag(), c.tag) << c.method;
    EXPECT_EQ(reply.error().rejection_message(), c.rejection) << c.method;
    EXPECT_EQ(g_translations, c.translations) << c.method;
  }
  // The kit error keeps the component error as its cause.
  auto disk_reply = route_json(kWithLedger, test_kit(), "ledger.disk", "{}");
  ASSERT_FALSE(disk_reply.ok());
  // Searches the causes below the kit error, since the reply's own text would look the same if the
  // system_error had been lost.
  EXPECT_NE(find_in_chain<std::system_error>(*disk_reply.error().sdk_error()), nullptr);

  auto bytes_reply = route_bytes(kWithLedger, test_kit(), "ledger.bytes", "{}");
  ASSERT_TRUE(bytes_reply.error);
  EXPECT_EQ(bytes_reply.error->rejection_message(), "ledger 8 refused");
  // Does nothing, because the handler throws before it sends an event.
  const EventSink sink = [](std::string) {};
  EXPECT_EQ(
      route_stream(kWithLedger, test_kit(), "ledger.watch", "{}", sink).error().rejection_message(),
      "ledger 9 refused");
}

}  // namespace
}  // namespace norva::dispatch
