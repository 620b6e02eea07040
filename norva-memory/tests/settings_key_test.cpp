/*
 * Exercises the settings, owner lookup, suppression keys, activity tracking and compaction around
 * a memory kit. The fixture-based tests work on the fixture's kit, while the key tests open their
 * own kits in temporary folders, to control which kits share a folder or a keychain. Suppression
 * is tested in stages: text is normalised, then hashed under a key together with its owner, and
 * the key itself must stay the same across kits and reopening. Chat activity is kept outside any
 * kit, so its test passes explicit times instead of waiting.
 */
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::memory {
namespace {

using testing::MemoryKitTest;
using testing::open_memory_kit;

class MemorySettingsTest : public MemoryKitTest {};

TEST_F(MemorySettingsTest, OnlyTheExactWordsTurnTheSwitchesOn) {
  struct Case {
    std::string_view key;
    std::optional<std::string_view> value;
    bool on;
  };
  const Case cases[] = {
      {kMemoryCaptureSetting, "on", true},   {kMemoryCaptureSetting, "ON", false},
      {kMemoryCaptureSetting, "on ", false}, {kMemoryCaptureSetting, std::nullopt, false},
      {kAllowChatModeSetting, "true", true}, {kAllowChatModeSetting, "True", false},
      {kAllowChatModeSetting, "1", false},
  };
  for (const Case& c : cases) {
    // A row without a value stands for a setting that is absent, which must read as off.
    set_setting(c.key, c.value);
    // The key picks the reader, so a row for a third setting would silently be checked against
    // chat_mode_allowed unless this choice is extended.
    const bool on =
        c.key == kMemoryCaptureSetting ? memory_capture_enabled(*kit) : chat_mode_allowed(*kit);
    EXPECT_EQ(on, c.on) << c.key << "=" << c.value.value_or("(none)");
  }
}

TEST_F(MemorySettingsTest, OwnerComesFromTheKitThenTheOsAccount) {
  // Both switches are on from the start, so the changes in memory_enabled_for_chat below come from
  // the owner alone.
  set_setting(kMemoryCaptureSetting, "on");
  set_setting(kAllowChatModeSetting, "true");

  // With no name given and false as the second member, the OS account may not stand in, so there
  // is no owner at all.
  set_memory_owner(*kit, {std::nullopt, false});
  EXPECT_EQ(memory_owner(*kit), std::nullopt);
  EXPECT_FALSE(memory_enabled_for_chat(*kit));
  try {
    (void)require_memory_owner(*kit);
    FAIL() << "no error";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Memory);
    EXPECT_STREQ(e.what(), "memory is not available on this host");
  }

  // The kit's configuration lets the OS account stand in.
  set_memory_owner(*kit, {});
  // Without this check, two empty optionals would compare equal below and the test would pass
  // without proving anything.
  ASSERT_TRUE(os_login_name().has_value());
  EXPECT_EQ(memory_owner(*kit), os_login_name());

  set_memory_owner(*kit, {"teller-7", false});
  EXPECT_EQ(require_memory_owner(*kit), "teller-7");
  EXPECT_TRUE(memory_enabled_for_chat(*kit));
  EXPECT_STREQ(unknown_memory_item("obs-1").what(), "no remembered item 'obs-1'");
}

TEST(SuppressionText, NormalisesCaseSpaceAndTrailingPunctuation) {
  EXPECT_EQ(suppression_text(std::nullopt, std::nullopt, "Members  may join ONLINE.;"),
            "members may join online");
  EXPECT_EQ(suppression_text(std::nullopt, std::nullopt, "members may join online"),
            "members may join online");
  // A key with a value takes precedence over the text; a key alone, as in the next check, is
  // ignored and the text is used.
  EXPECT_EQ(suppression_text("k", "v", "ignored"), "k=v");
  EXPECT_EQ(suppression_text("k", std::nullopt, "The Fact"), "the fact");
  EXPECT_EQ(suppression_text(std::nullopt, std::nullopt, std::nullopt), "");
  // Plain ASCII and text that needs Unicode rules come out alike.
  EXPECT_EQ(suppression_text(std::nullopt, std::nullopt, " Members\tmay \n join: "),
            "members may join");
  EXPECT_EQ(suppression_text(std::nullopt, std::nullopt, "\u00a0Members\u2003may join:"),
            "members may join");
  // Full Unicode lower-casing and NFKC, not only ASCII.
  EXPECT_EQ(suppression_text(std::nullopt, std::nullopt, "\u00c9COLE\u3000\uff21"), "\u00e9cole a");
}

TEST(MemoryHmac, IsHmacSha256OfOwnerZeroAndText) {
  // Builds 64 hex digits, the same shape that is_key accepts below.
  std::string abab;
  for (int i = 0; i < 32; ++i) abab += "ab";
  EXPECT_EQ(memory_hmac(abab, "teller-7", "members may join online"),
            "b4dbf6d53d6506e015b5e5934c9ae7f4050475a44f9cb3edf91ce7c2da16e132");
  // The same text under another owner must hash differently, so digests can't be matched across
  // owners.
  EXPECT_NE(memory_hmac(abab, "teller-8", "members may join online"),
            memory_hmac(abab, "teller-7", "members may join online"));
}

// Accepts exactly 64 lower-case hex digits; npos means that no other character was found.
bool is_key(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SuppressionKey, WithoutAKeychainAPrivateFileKeepsTheKeyForTheNextKit) {
  norva::testing::TempDir dir;
  std::string first;
  {
    // The block ends this kit's life before the folder is opened again, so the later match must
    // come from the file and not from memory.
    auto kit = open_memory_kit(dir.path() / "config");
    first = memory_suppression_key(*kit);
    EXPECT_TRUE(is_key(first)) << first;
    EXPECT_EQ(memory_suppression_key(*kit), first);
  }
  const std::filesystem::path file = dir.path() / "config" / kSuppressionKeyFile;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto reopened = open_memory_kit(dir.path() / "config");
  EXPECT_EQ(memory_suppression_key(*reopened), first);
  // No temporary file is left beside it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "config")) {
    // Matching part of the name also counts leftovers that add a prefix or suffix to the key
    // file's name.
    if (e.path().filename().string().find(kSuppressionKeyFile) != std::string::npos) ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(SuppressionKey, AKeyFileThatHoldsNoKeyIsAnErrorAndStaysAsItIs) {
  norva::testing::TempDir dir;
  auto kit = open_memory_kit(dir.path() / "config");
  const std::filesystem::path file = dir.path() / "config" / kSuppressionKeyFile;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the key
  // is requested.
  std::ofstream(file) << "not a key";
  EXPECT_THROW((void)memory_suppression_key(*kit), sdk::SdkError);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not a key");
}

TEST(SuppressionKey, KitsOnOneKeychainAgreeOnOneKey) {
  norva::testing::TempDir dir;
  platform::MemoryKeychain keychain;
  credentials::KeychainCredentialStore store(keychain, dir.path() / "lock",
                                             platform::default_env());
  auto a = open_memory_kit(dir.path() / "a", "norva-test");
  auto b = open_memory_kit(dir.path() / "b", "norva-test");
  // A starting gate: both tasks block on the shared future until set_value, which makes their
  // first key requests likely to overlap.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  // The async policy forces a separate thread; a deferred task would run only inside get(), and
  // the two calls would never compete.
  auto first = std::async(std::launch::async, [&] {
    start.wait();
    return memory_suppression_key(*a, store);
  });
  auto second = std::async(std::launch::async, [&] {
    start.wait();
    return memory_suppression_key(*b, store);
  });
  go.set_value();
  const std::string key = first.get();
  EXPECT_TRUE(is_key(key));
  // Either task may create the key, but the other must end up with that one and not with its own.
  EXPECT_EQ(second.get(), key);
  // Another process's store over the same keychain reads the same key.
  credentials::KeychainCredentialStore other(keychain, dir.path() / "lock",
                                             platform::default_env());
  EXPECT_EQ(memory_suppression_key(*a, other), key);
  // With a working keychain, the fallback file must not appear in the kit's folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / kSuppressionKeyFile));
}

TEST(SuppressionKey, AKeychainFailureIsTheKitsKeychainError) {
  norva::testing::TempDir dir;
  platform::MemoryKeychain keychain;
  keychain.fail_with(std::make_exception_ptr(
      platform::KeychainError(platform::KeychainErrorKind::AccessDenied, "the keyring is locked")));
  credentials::KeychainCredentialStore store(keychain, dir.path() / "lock",
                                             platform::default_env());
  auto kit = open_memory_kit(dir.path() / "config", "norva-test");
  try {
    (void)memory_suppression_key(*kit, store);
    FAIL() << "no error";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Keychain);
    EXPECT_STREQ(e.what(), "OS keychain error: the keyring is locked");
  }
}

TEST(ChatActivity, ARecentTurnIsActiveUntilTheQuietPeriodPassed) {
  using namespace std::chrono;
  const system_clock::time_point turn = system_clock::time_point(seconds(1'800'000'000));
  note_chat_turn_started(turn);
  // The quiet period excludes its end: 59 seconds after the turn still counts as active, 60
  // seconds no longer does.
  EXPECT_TRUE(chat_recently_active(turn + seconds(59), seconds(60)));
  EXPECT_FALSE(chat_recently_active(turn + seconds(60), seconds(60)));
  // A processing pass on any notebook keeps the user busy while it holds the notebook.
  notebooks::IngestMark pass = notebooks::begin_ingest("loan-1042");
  // An hour is far beyond the 60 seconds, so only the held mark can make this true; releasing it
  // turns the same question false.
  EXPECT_TRUE(chat_recently_active(turn + hours(1), seconds(60)));
  pass.release();
  EXPECT_FALSE(chat_recently_active(turn + hours(1), seconds(60)));
}

TEST(RegisteredToolNames, AreTheDefaultTurnConfigurationsNames) {
  const std::vector<std::string>& names = registered_tool_names();
  EXPECT_FALSE(names.empty());
  // Comparing addresses shows that repeated calls return the same list, not a fresh copy.
  EXPECT_EQ(&names, &registered_tool_names());
  EXPECT_NE(std::find(names.begin(), names.end(), "render_pdf"), names.end());
}

}  // namespace
}  // namespace norva::memory

namespace norva::memory {
namespace {

class CompactMemoryTest : public MemoryKitTest {};

TEST_F(CompactMemoryTest, ABusyStoreLeavesTheCompactionPendingUntilTheNextRun) {
  auto reader = sqlite::Connection::open((dir.path() / "config" / "catalog.norvadb").string());
  // In SQLite a plain BEGIN takes no lock until the first read, so the SELECT is what opens the
  // read transaction that stands in the way of compaction.
  reader.execute_batch("BEGIN; SELECT count(*) FROM memory_observations;");
  // Taken before the run, so that only log lines written by this compaction are searched.
  const long offset = testing::memory_log_offset();
  compact_memory(kit->catalog().file(), "teller-7");
  EXPECT_NE(testing::memory_log_since(offset).find("memory: compaction deferred: "),
            std::string::npos);
  // A new MemoryStore reads the flag from the database, which shows that the pending state was
  // stored.
  EXPECT_TRUE(MemoryStore(kit->catalog().file()).read_owner_index("teller-7").compaction_pending);

  // Ending the read transaction removes the obstacle, so the next run can finish and clear the
  // flag.
  reader.execute_batch("COMMIT;");
  compact_memory(kit->catalog().file(), "teller-7");
  EXPECT_FALSE(MemoryStore(kit->catalog().file()).read_owner_index("teller-7").compaction_pending);
}

}  // namespace
}  // namespace norva::memory
