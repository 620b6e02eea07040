#include "norva-memory/src/pins.hpp"

#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/tests/memory_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::memory {
namespace {

constexpr std::string_view kPinOwner = "teller-7";
constexpr std::string_view kNow = "2026-02-01T00:00:00.000Z";

// The block id of a pinned text ("<memory-{id}>...").
std::string block_id(const std::string& text) {
  const size_t start = text.find("memory-");
  return start == std::string::npos ? "" : text.substr(start + 7, 12);
}

class PinTest : public testing::MemoryKitTest {
 protected:
  void SetUp() override {
    MemoryKitTest::SetUp();
    enable_memory(std::string(kPinOwner));
  }
  MemoryStore store() { return MemoryStore(kit->catalog().file()); }

  // A live fact topic of `provider`, carried by an index written for `provider`.
  void index_with_topic(std::string_view provider, std::string title = "Branch hours",
                        std::string type = "institution_fact") {
    const std::string slug = "slug-" + std::to_string(title.size());
    MemoryObservation o;
    o.id = "obs-" + slug;
    o.owner = std::string(kPinOwner);
    o.type = type;
    if (type == "user_preference") {
      o.pref_key = "format";
      o.pref_value = "table";
    } else {
      o.statement = "Main opens at nine";
    }
    o.provider = std::string(provider);
    o.created_at = o.updated_at = std::string(kNow);
    store().store_captured_observation(o);

    TopicCreate create;
    create.id = "topic-" + slug;
    create.type = type;
    create.slug = slug;
    create.title = title;
    create.description = "When branches open";
    create.lines = {{"Main opens at nine", {o.id}}, {"Lobby opens at ten", {o.id}}};
    create.provider = std::string(provider);
    const std::vector<TopicOp> ops{create};
    const std::vector<ObservationOutcome> outcomes{FoldIntoSlug{slug, o.id, 1}};
    store().apply_topic_ops(kPinOwner, ops, outcomes, kNow, builder(provider));
  }
  static IndexBuilder builder(std::string_view provider) {
    return [provider = std::string(provider)](std::span<const MemoryTopic> topics,
                                              std::span<const MemoryObservation>) {
      IndexBuild build;
      for (const MemoryTopic& t : topics) {
        build.text += "- " + t.title + "\n";
        build.hashes.push_back({t.id, "hash-" + t.id});
      }
      build.provider = provider;
      return build;
    };
  }
  std::optional<std::string> pin(std::string_view session, std::string_view provider,
                                 std::optional<std::string> boundary = std::nullopt) {
    return pin_memory_for_session(*kit, session, boundary, provider);
  }
};

TEST_F(PinTest, AnOwnerWithoutAnIndexGetsAnEmptyPinThatIsReused) {
  EXPECT_EQ(pin("s-1", "anthropic"), std::nullopt);
  const auto written = store().read_memory_pin(kPinOwner, "s-1");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, (MemoryPin{std::nullopt, std::nullopt, 0, ""}));
  EXPECT_EQ(pin("s-1", "anthropic"), std::nullopt);
  EXPECT_EQ(store().read_memory_pin(kPinOwner, "s-1"), written);
}

TEST_F(PinTest, ThePinIsReusedUntilTheEpochOrTheBoundaryChanges) {
  index_with_topic("anthropic");
  const std::optional<std::string> first = pin("s-1", "anthropic", "b-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find("- Branch hours"), std::string::npos) << *first;
  EXPECT_EQ(block_id(*first).size(), 12u);
  EXPECT_EQ(pin("s-1", "anthropic", "b-1"), first);
  // Announced once, to this pin.
  EXPECT_EQ(store().take_pin_notices(kPinOwner, "s-1").size(), 1u);

  const std::optional<std::string> crossed = pin("s-1", "anthropic", "b-2");
  ASSERT_TRUE(crossed.has_value());
  EXPECT_NE(block_id(*crossed), block_id(*first));

  store().bump_index_epoch(kPinOwner, kNow, builder("anthropic"));
  const std::optional<std::string> renewed = pin("s-1", "anthropic", "b-2");
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(block_id(*renewed), block_id(*crossed));
  EXPECT_EQ(pin("s-1", "anthropic", "b-2"), renewed);
}

// Block ids are drawn from the kit's Env: two kits on equally seeded Envs doing the same steps
// pin and recall under the same ids.
TEST_F(PinTest, BlockIdsComeFromTheKitsEnv) {
  std::vector<std::string> ids;
  for (const char* name : {"a", "b"}) {
    kit = testing::open_memory_kit(
        dir.path() / name / "config", std::nullopt, false,
        std::make_shared<platform::ManualEnv>(std::chrono::system_clock::time_point{}, 7));
    enable_memory(std::string(kPinOwner));
    index_with_topic("anthropic");
    const std::optional<std::string> pinned = pin("s-1", "anthropic");
    ASSERT_TRUE(pinned.has_value());
    ids.push_back(block_id(*pinned) + " " +
                  block_id(recall_memory_topic(*kit, "Branch hours", "anthropic")));
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0].size(), 25u) << ids[0];
}

TEST_F(PinTest, AnotherProviderGetsNoMemoryAndNothingIsAnnounced) {
  index_with_topic("anthropic");
  EXPECT_EQ(pin("s-2", "xai"), std::nullopt);
  const auto written = store().read_memory_pin(kPinOwner, "s-2");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->provider, std::optional<std::string>("anthropic"));
  EXPECT_FALSE(written->text.empty());
  EXPECT_TRUE(store().take_pin_notices(kPinOwner, "s-2").empty());
  // The topic was not spent on that pin: the first pin of its own provider announces it.
  EXPECT_TRUE(pin("s-3", "anthropic").has_value());
  EXPECT_EQ(store().take_pin_notices(kPinOwner, "s-3").size(), 1u);
}

TEST_F(PinTest, MemoryOffGivesNoPinAndWritesNone) {
  index_with_topic("anthropic");
  set_setting(kAllowChatModeSetting, "false");
  EXPECT_EQ(pin("s-4", "anthropic"), std::nullopt);
  EXPECT_EQ(store().read_memory_pin(kPinOwner, "s-4"), std::nullopt);
}

TEST_F(PinTest, RecallFindsAFactTopicOfTheProviderByItsFoldedTitle) {
  index_with_topic("anthropic");
  const std::string found = recall_memory_topic(*kit, "  BRANCH hours ", "anthropic");
  EXPECT_NE(
      found.find("**Branch hours** \u2014 When branches open\nMain opens at nine\nLobby opens "
                 "at ten"),
      std::string::npos)
      << found;
  EXPECT_EQ(block_id(found).size(), 12u);
  EXPECT_NE(block_id(recall_memory_topic(*kit, "Branch hours", "anthropic")), block_id(found));

  EXPECT_EQ(recall_memory_topic(*kit, "Branch hours", "xai"), kNothingRemembered);
  EXPECT_EQ(recall_memory_topic(*kit, "Branch", "anthropic"), kNothingRemembered);
  index_with_topic("anthropic", "Preferred format", "user_preference");
  EXPECT_EQ(recall_memory_topic(*kit, "Preferred format", "anthropic"), kNothingRemembered);
  set_memory_owner(*kit, {std::nullopt, false});
  EXPECT_EQ(recall_memory_topic(*kit, "Branch hours", "anthropic"), kNothingRemembered);
}

}  // namespace
}  // namespace norva::memory
