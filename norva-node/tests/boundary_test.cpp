// The parts of the JavaScript boundary that run off the JavaScript thread: the body of
// callJson, the error mappers, and the kit opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/error.hpp"
#include "norva-node/src/facade/errors.hpp"
#include "norva-node/src/facade/json_calls.hpp"
#include "norva-node/src/facade/kit_open.hpp"
#include "norva-node/src/facade/pending.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::node {
namespace {

namespace fs = std::filesystem;
using dispatch::FacadeError;
using dispatch::FacadeReply;
using sdk::SdkError;
using sdk::SdkErrorKind;

sdk::NorvaKit& test_kit() {
  static sdk::NorvaKit kit(sdk::default_store_paths("/nonexistent", "/nonexistent/nb"),
                           "/nonexistent/builder-runs");
  return kit;
}

std::string g_params;
FacadeReply record_params(sdk::NorvaKit&, std::string_view, std::string_view params) {
  g_params = std::string(params);
  return FacadeReply::success(" [1, 2] ");
}

TEST(CallJson, AbsentParamsReadAsAnEmptyObjectAndGivenTextPassesUnchanged) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "{}"}, {"", ""}, {"  ", "  "}, {"{\"a\":1}", "{\"a\":1}"}, {"{", "{"}};
  for (const auto& [given, seen] : cases) {
    EXPECT_EQ(std::get<std::string>(call_json(test_kit(), "x.y", given, record_params)), " [1, 2] ");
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

FacadeReply g_reply = FacadeReply::success("null");
FacadeReply give_reply(sdk::NorvaKit&, std::string_view, std::string_view) { return g_reply; }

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
      {FacadeError(json::Error(json::ErrorKind::Read, "EOF while parsing an object",
                               json::Position{1, 1})),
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
      if (auto* error = std::get_if<AddonError>(&outcome)) throw *error;
    });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(err, c.stderr_text);
  }
}

TEST(ErrorMappers, KitErrorsWriteTheLineOfTheirEntryPoint) {
  const SdkError vault_required = SdkError::plain(SdkErrorKind::VaultRequired);
  const std::string friendly = "Create the Norva vault first. Connector credentials are stored only in the vault.";
  const std::string display = "create the Norva vault before saving connector credentials";
  struct Case {
    ErrorMapper mapper;
    std::string prefix;
  };
  for (const Case& c : {Case{map_sdk_error, "[norva-node] norva-sdk error: "},
                        Case{map_keychain_error, "[norva-node] keychain error: "},
                        Case{map_companion_error, "[norva-node] companion store error: "}}) {
    auto [message, err] = rejection_and_stderr(
        [&] { throw c.mapper(std::make_exception_ptr(vault_required)); });
    EXPECT_EQ(message, friendly);
    EXPECT_EQ(err, c.prefix + display + "\n");
  }
}

TEST(ErrorMappers, OtherFailuresGiveTheirTextAndNoLine) {
  struct Case {
    std::exception_ptr failure;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(dispatch::BlockingTaskError(
           dispatch::BlockingTaskErrorKind::Panicked, 9, std::string("oops"))),
       "task 9 panicked with message oops"},
      {std::make_exception_ptr(dispatch::BlockingTaskError(dispatch::BlockingTaskErrorKind::Cancelled, 3)),
       "task 3 was cancelled"},
      {std::make_exception_ptr(json::Error(json::ErrorKind::Read, "trailing comma", json::Position{2, 5})),
       "trailing comma at line 2 column 5"},
      {std::make_exception_ptr(NotBuiltError(Subsystem::PdfEngine)),
       "the PDF engine is not built into this addon yet"},
      {std::make_exception_ptr(AddonError(napi_string_expected, "kept")), "kept"},
      {std::make_exception_ptr(std::logic_error("bug")), "internal error: bug"},
  };
  for (const Case& c : cases) {
    for (ErrorMapper mapper : {map_sdk_error, map_keychain_error, map_plain_error}) {
      testing::internal::CaptureStderr();
      AddonError e = mapper(c.failure);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  AddonError kept = map_plain_error(std::make_exception_ptr(AddonError(napi_string_expected, "x")));
  EXPECT_EQ(kept.status(), std::optional<napi_status>(napi_string_expected));
}

TEST(KitConfig, StoreFilesFollowTheFlagsTheGivenPathsAndTheDefaults) {
  KitConfigJs js;
  js.config_dir = "/w/config";
  js.notebooks_dir = "nb";
  js.catalog_path = "/elsewhere/cat.db";
  js.runtime_state_path = "state-here.db";
  js.disable_context_store = true;
  js.norva_token = "  tok en \n";
  sdk::NorvaKitConfig c = build_kit_config(js);
  EXPECT_EQ(c.config_dir, fs::path("/w/config"));
  EXPECT_EQ(c.notebooks_dir, fs::path("nb"));
  EXPECT_EQ(c.chats_dir, fs::path("/w/config/chats"));
  EXPECT_EQ(c.notebook_index_path, fs::path("/w/config/notebooks.norvadb"));
  EXPECT_EQ(c.context_store_path, std::nullopt);
  EXPECT_EQ(c.catalog_path, fs::path("/elsewhere/cat.db"));
  EXPECT_EQ(c.runtime_state_path, fs::path("state-here.db"));
  EXPECT_EQ(c.install_token, std::optional<std::string>("tok en"));
  EXPECT_EQ(c.keychain_service, std::nullopt);

  js.disable_catalog = true;
  js.norva_token = " \t ";
  js.keychain_service = "svc";
  c = build_kit_config(js);
  EXPECT_EQ(c.catalog_path, std::nullopt);
  EXPECT_EQ(c.install_token, std::nullopt);
  EXPECT_EQ(c.keychain_service, std::optional<std::string>("svc"));
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("norva-node-test-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  KitConfigJs all_disabled(const fs::path& config) const {
    KitConfigJs js;
    js.config_dir = config.string();
    js.notebooks_dir = (dir_ / "notebooks").string();
    js.disable_notebook_index = js.disable_context_store = js.disable_catalog =
        js.disable_runtime_state = true;
    return js;
  }
  fs::path dir_;
};

TEST_F(TempDir, OpeningWithEveryStoreDisabledCreatesTheDirectories) {
  KitConfigJs js = all_disabled(dir_ / "a" / "config");
  js.catalog_path = (dir_ / "not-created" / "catalog.norvadb").string();
  auto kit = open_norva_kit(js);
  ASSERT_NE(kit, nullptr);
  for (const char* d : {"a/config", "a/config/chats", "a/config/builder-runs", "notebooks"}) {
    EXPECT_TRUE(fs::is_directory(dir_ / d)) << d;
  }
  EXPECT_FALSE(fs::exists(dir_ / "not-created"));
  EXPECT_EQ(kit->builder_runs_dir(), dir_ / "a" / "config" / "builder-runs");
  EXPECT_EQ(open_norva_kit(js)->config().config_dir, kit->config().config_dir);  // reopening
}

TEST_F(TempDir, OpeningFailsWithTheKitErrorOfTheFailingStep) {
  std::ofstream(dir_ / "file") << "x";
  try {
    open_norva_kit(all_disabled(dir_ / "file"));
    FAIL() << "opened";
  } catch (const SdkError& e) {
    EXPECT_EQ(e.kind(), SdkErrorKind::Io);
    EXPECT_EQ(std::string(e.what()).rfind("norva-sdk I/O error: " + (dir_ / "file").string() + ": ", 0), 0u)
        << e.what();
  }
  KitConfigJs js = all_disabled(dir_ / "c");
  js.disable_catalog = false;
  js.catalog_path = (dir_ / "other" / "cat.db").string();
  testing::internal::CaptureStderr();
  try {
    open_norva_kit(js);
    FAIL() << "opened";
  } catch (const SdkError& e) {
    EXPECT_EQ(e.kind(), SdkErrorKind::Catalog);
    EXPECT_STREQ(e.what(), "catalog error: the catalog is not built into this addon yet");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[norva-sdk] local recipe store unavailable (" + (dir_ / "other" / "local.norvadb").string() +
                "): the local recipe store is not built into this addon yet\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "other"));
}

}  // namespace
}  // namespace norva::node
