// The parts of the JavaScript boundary that run off the JavaScript thread: the body of
// callJson and the error mappers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/error.hpp"
#include "norva-node/src/facade/errors.hpp"
#include "norva-node/src/facade/json_calls.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::node {
namespace {

using dispatch::FacadeError;
using dispatch::FacadeReply;
using sdk::SdkError;
using sdk::SdkErrorKind;

// One kit serves every test, built on first use. The method functions passed to call_json here
// ignore it, so it only has to exist, and its store paths point below /nonexistent.
sdk::NorvaKit& test_kit() {
  static sdk::NorvaKit kit(sdk::testing::real_kit_env(),
                           sdk::default_store_paths("/nonexistent", "/nonexistent/nb"),
                           "/nonexistent/builder-runs");
  return kit;
}

// record_params is a plain function with nowhere of its own to keep what it saw, so it leaves the
// text here for the test to read after the call.
std::string g_params;
FacadeReply record_params(sdk::NorvaKit&, std::string_view, std::string_view params) {
  g_params = std::string(params);
  // The spaces around the array are deliberate: they would be lost if call_json parsed the reply
  // and wrote it again, so the test can tell that the text comes back as it was.
  return FacadeReply::success(" [1, 2] ");
}

TEST(CallJson, AbsentParamsReadAsAnEmptyObjectAndGivenTextPassesUnchanged) {
  // Only a missing value turns into "{}". An empty string stays empty, and the unfinished "{" also
  // reaches the method unchanged, which shows that call_json leaves the checking of params to the
  // method.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "{}"}, {"", ""}, {"  ", "  "}, {"{\"a\":1}", "{\"a\":1}"}, {"{", "{"}};
  for (const auto& [given, seen] : cases) {
    // std::get throws when the outcome holds an AddonError instead of text, so an unexpected
    // rejection fails the test too.
    EXPECT_EQ(std::get<std::string>(call_json(test_kit(), "x.y", given, record_params)),
              " [1, 2] ");
    EXPECT_EQ(g_params, seen);
  }
}

template <class F>
std::pair<std::string, std::string> rejection_and_stderr(F&& f) {
  testing::internal::CaptureStderr();
  std::string message = "<none>";
  try {
    f();
  } catch (const AddonError& e) {
    EXPECT_EQ(e.status(), std::optional<napi_status>(napi_generic_failure));
    message = e.what();
  }
  return {message, testing::internal::GetCapturedStderr()};
}

// The reply that give_reply returns next. It is a global because give_reply is a plain function;
// each case sets it before its call.
FacadeReply g_reply = FacadeReply::success("null");
FacadeReply give_reply(sdk::NorvaKit&, std::string_view, std::string_view) { return g_reply; }

// Builds a SQLite busy error wrapped as a Json, then an Io, then a Catalog error. Each wrap takes
// std::current_exception, which is only set inside a handler, hence the nested try blocks. The
// test expects the rejection to be the "already open" text, so the cause has to be found through
// all three layers, while the stderr line lists the layers from the outermost in.
SdkError busy_three_levels_down() {
  try {
    try {
      try {
        throw sqlite::SqliteError(5, "database is locked");
      } catch (...) {
        throw SdkError::wrap(SdkErrorKind::Json, std::current_exception());
      }
    } catch (...) {
      throw SdkError::wrap(SdkErrorKind::Io, std::current_exception());
    }
  } catch (...) {
    return SdkError::wrap(SdkErrorKind::Catalog, std::current_exception());
  }
}

TEST(CallJson, EachFailureOfTheReplyBecomesItsRejectionText) {
  struct Case {
    FacadeError error;
    std::string message;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {FacadeError::unknown_method("nope.x"), "unknown norva-sdk method: nope.x", ""},
      {FacadeError::unknown_method(""), "unknown norva-sdk method: ", ""},
      {FacadeError(
           json::Error(json::ErrorKind::Read, "EOF while parsing an object", json::Position{1, 1})),
       "EOF while parsing an object at line 1 column 1", ""},
      {FacadeError::message("ready text"), "ready text", ""},
      {FacadeError::invalid_params("bad base64"), "bad base64", ""},
      {FacadeError(SdkError::plain(SdkErrorKind::CatalogDisabled)), "catalog is disabled",
       "[norva-node] norva-sdk error: catalog is disabled\n"},
      {FacadeError(busy_three_levels_down()),
       "This item is already open in another window or process. Close it there and try again.",
       "[norva-node] norva-sdk error: catalog error: norva-sdk I/O error: JSON error: database "
       "is locked\n"},
  };
  for (const Case& c : cases) {
    g_reply = FacadeReply(c.error);
    auto [message, err] = rejection_and_stderr([] {
      auto outcome = call_json(test_kit(), "m", "{}", give_reply);
      // call_json hands a failure back as a value instead of throwing it, so it is thrown here for
      // rejection_and_stderr to catch.
      if (auto* error = std::get_if<AddonError>(&outcome)) throw *error;
    });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(err, c.stderr_text);
  }
}

// One error has two texts: the friendly one goes to the rejection and the display one to stderr.
// The mappers differ only in the prefix of the stderr line, so the same VaultRequired error is put
// through all three.
TEST(ErrorMappers, KitErrorsWriteTheLineOfTheirEntryPoint) {
  const SdkError vault_required = SdkError::plain(SdkErrorKind::VaultRequired);
  const std::string friendly =
      "Create the Norva vault first. Connector credentials are stored only in the vault.";
  const std::string display = "create the Norva vault before saving connector credentials";
  struct Case {
    ErrorMapper mapper;
    std::string prefix;
  };
  for (const Case& c : {Case{map_sdk_error, "[norva-node] norva-sdk error: "},
                        Case{map_keychain_error, "[norva-node] keychain error: "},
                        Case{map_companion_error, "[norva-node] companion store error: "}}) {
    // A mapper returns the AddonError rather than throwing it, and writes its line while it runs,
    // so the call has to sit inside the captured function.
    auto [message, err] =
        rejection_and_stderr([&] { throw c.mapper(std::make_exception_ptr(vault_required)); });
    EXPECT_EQ(message, friendly);
    EXPECT_EQ(err, c.prefix + display + "\n");
  }
}

// Failures that are not kit errors must read the same whichever mapper handles them, with nothing
// on stderr. An AddonError keeps its text, and the std::logic_error gains the prefix "internal
// error: ", so "bug" becomes "internal error: bug".
TEST(ErrorMappers, OtherFailuresGiveTheirTextAndNoLine) {
  struct Case {
    std::exception_ptr failure;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(dispatch::BlockingTaskError(
           dispatch::BlockingTaskErrorKind::Panicked, 9, std::string("oops"))),
       "task 9 panicked with message oops"},
      {std::make_exception_ptr(
           dispatch::BlockingTaskError(dispatch::BlockingTaskErrorKind::Cancelled, 3)),
       "task 3 was cancelled"},
      {std::make_exception_ptr(
           json::Error(json::ErrorKind::Read, "trailing comma", json::Position{2, 5})),
       "trailing comma at line 2 column 5"},
      {std::make_exception_ptr(
           processing::ProcessingError::pdf_adapter("count pages", "PDF parse error: x")),
       "PDF count pages failed: PDF parse error: x"},
      {std::make_exception_ptr(AddonError(napi_string_expected, "kept")), "kept"},
      {std::make_exception_ptr(std::logic_error("bug")), "internal error: bug"},
  };
  for (const Case& c : cases) {
    for (ErrorMapper mapper : {map_sdk_error, map_keychain_error, map_plain_error}) {
      // The capture is opened afresh for each mapper, so a stray line is charged to the one that
      // wrote it.
      testing::internal::CaptureStderr();
      AddonError e = mapper(c.failure);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The loop compares texts only. This checks that an AddonError also keeps its status, here
  // napi_string_expected, instead of getting the generic one.
  AddonError kept = map_plain_error(std::make_exception_ptr(AddonError(napi_string_expected, "x")));
  EXPECT_EQ(kept.status(), std::optional<napi_status>(napi_string_expected));
}

}  // namespace
}  // namespace norva::node
