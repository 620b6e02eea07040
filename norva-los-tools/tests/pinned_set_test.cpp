// The pinned set and pin_applications on a real notebook file: the current set, the cleaning
// and labels, the tool's merge and refusals, and the pin lock across threads.
#include <gtest/gtest.h>

#include <thread>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-los-tools/src/pin_applications.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"

namespace norva::los_tools {
namespace {

class PinnedSetTest : public notebooks::testing::KitTest {
 protected:
  PinnedSetTest() : host(chat_host::make_kit_host(kit, nullptr, nullptr)) {
    context = chat_for(notebook_id);
  }

  chat::ChatContext chat_for(const std::string& id) {
    chat::ChatContext c;
    c.notebook_id = id;
    c.host = host.get();
    c.turn = 3;
    return c;
  }

  void store_pin(std::string_view content) {
    context.save_artifact({std::string(kPinKind),
                           "application/json",
                           chat::Bytes(content.begin(), content.end()),
                           {}});
  }

  // The "los-pin" artifacts of the chat: their contents, oldest first.
  std::vector<std::string> pins(const chat::ChatContext& c) {
    std::vector<std::string> out;
    for (const chat::ArtifactEntry& entry : c.find_artifacts()) {
      if (entry.artifact_type == kPinKind) out.push_back(*c.read_artifact_text(entry.id));
    }
    return out;
  }

  std::string pin(std::string_view arguments) {
    return make_pin_applications(chat::ToolVariant::Standard)
        ->call(json::parse(arguments), context, {})
        .text;
  }

  std::shared_ptr<chat::ChatHost> host;
  chat::ChatContext context;
};

constexpr std::string_view kTwo =
    R"({"version":1,"pinnedAt":"2026-01-01T00:00:00Z","label":"2 apps","source":{"kind":"manual"},)"
    R"("applications":[{"provider":"sync1","id":"1"},{"provider":"sync1","id":"2"}]})";

TEST_F(PinnedSetTest, CurrentSetIsTheNewestSnapshot) {
  EXPECT_FALSE(parse_pin_snapshot(context));
  store_pin(kTwo);
  store_pin(R"({"version":1,"pinnedAt":"x","label":"one","source":null,)"
            R"("applications":[{"provider":"meridianlink","id":"9","guid":"g-9"}]})");
  const std::optional<PinSnapshot> current = parse_pin_snapshot(context);
  ASSERT_TRUE(current);
  ASSERT_EQ(current->applications.size(), 1u);
  EXPECT_EQ(current->applications[0].id, "9");
  EXPECT_EQ(current->label, "one");

  // A read by the guid passed as the alternate id is inside the set.
  EXPECT_FALSE(pinned_set_note(context, "meridianlink", "L-77", "g-9"));
  EXPECT_FALSE(pinned_read_refusal(context, "meridianlink", "9", std::nullopt));
  EXPECT_EQ(pinned_read_refusal(context, "sync1", "1042", std::nullopt),
            pinned_set_note(context, "sync1", "1042", std::nullopt));
  const std::optional<std::string> note = pinned_set_note(context, "sync1", "1042", std::nullopt);
  ASSERT_TRUE(note);
  const size_t id = note->find("1042"), provider = note->find("Sync1"), label = note->find("one");
  EXPECT_TRUE(id < provider && provider < label && label != std::string::npos) << *note;

  // An empty list counts as no set; an automatic pin then writes one.
  store_pin(R"({"version":1,"pinnedAt":"x","label":"none","source":{},"applications":[]})");
  EXPECT_FALSE(parse_pin_snapshot(context));
  EXPECT_FALSE(pinned_set_note(context, "sync1", "1042", std::nullopt));
  auto_pin_application(context, {"sync1", "1042", std::nullopt, "", "Approved"}, "search");
  const std::vector<std::string> stored = pins(context);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.back().find(R"({"version":1,"pinnedAt":")"), 0u);
  EXPECT_NE(stored.back().find(
                R"(Z","label":"App #1042 · Sync1","source":{"kind":"search"},"applications":[)"
                R"({"provider":"sync1","id":"1042","state":"Approved"}]})"),
            std::string::npos)
      << stored.back();
  const chat::ArtifactRefs refs = context.read_artifact_refs(context.find_artifacts().back().id);
  std::string pairs;
  for (const chat::ArtifactRef& ref : refs) pairs += ref.first + "=" + ref.second + ";";
  EXPECT_EQ(pairs, "label=App #1042 \u00b7 Sync1;count=1;turn=3;");
  // A set exists now: the automatic pin leaves it alone.
  auto_pin_application(context, {"sync1", "7", std::nullopt, "", ""}, "drill-down");
  EXPECT_EQ(pins(context).size(), 4u);
}

TEST_F(PinnedSetTest, SnapshotWithoutSourceIsAnErrorNotAnEmptySet) {
  store_pin(R"({"version":1,"pinnedAt":"x","label":"l","applications":[]})");
  try {
    parse_pin_snapshot(context);
    ADD_FAILURE() << "no error";
  } catch (const LosToolsError& e) {
    EXPECT_EQ(e.kind(), LosToolsErrorKind::PinSetUnreadable);
    EXPECT_STREQ(e.what(), "los-pin artifact is not valid JSON");
    EXPECT_NE(chain_text(e).find("source"), std::string::npos) << chain_text(e);
  }
  // A read tool refuses every application then, naming the reason; the automatic pin and the
  // note do nothing.
  const std::optional<std::string> refusal =
      pinned_read_refusal(context, "sync1", "1", std::nullopt);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->find("Error: this chat's pinned applications could not be read, so no "
                          "application is read until they can: los-pin artifact is not valid "
                          "JSON: "),
            0u)
      << *refusal;
  EXPECT_TRUE(
      refusal->ends_with(" Ask the user to clear the pin with the \u00d7 on the pin chip."));
  auto_pin_application(context, {"sync1", "1", std::nullopt, "", ""}, "search");
  EXPECT_EQ(pins(context).size(), 1u);
  EXPECT_FALSE(pinned_set_note(context, "sync1", "1", std::nullopt));
}

TEST(PinTexts, CleaningAndLabels) {
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"Ada\nLovelace\t\tKing", 64, "Ada Lovelace King"},
      {" \u2028 sync1", 64, "sync1"},
      {"a\u00a0b\u00a0", 64, "a\u00a0b"},  // a no-break space is kept inside, trimmed at the end
      {std::string(70, 'x'), 64, std::string(64, 'x')},
      {std::string(130, 'y'), 120, std::string(120, 'y')},
      {"ab  cd", 3, "ab"},  // the inserted space counts, then is trimmed
      {"\u00e9t\u00e9 \u00e9t\u00e9", 5, "\u00e9t\u00e9 \u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_pin_text(c.text, c.limit), c.want) << c.text;

  const PinnedApp cleaned = clean_pinned_app({" sync1", std::string(70, '1'), " ", "A\tB", ""});
  EXPECT_EQ(cleaned.provider, "sync1");
  EXPECT_EQ(cleaned.id.size(), 64u);
  EXPECT_FALSE(cleaned.guid);
  EXPECT_EQ(cleaned.name, "A B");

  EXPECT_EQ(pin_set_label({}), "no applications");
  EXPECT_EQ(pin_set_label({{"sync1", "1042", std::nullopt, "", ""}}), "App #1042 \u00b7 Sync1");
  EXPECT_EQ(pin_set_label({{"meridianlink", "L-1", std::nullopt, "Ada", ""}}),
            "App #L-1 \u00b7 Ada \u00b7 MeridianLink");
  EXPECT_EQ(pin_set_label({{"sync1", "1", std::nullopt, "", ""}, {"sync1", "2", {}, "", ""}}),
            "2 apps");
  EXPECT_EQ(pin_set_label({{"sync1", "1", std::nullopt, "", ""},
                           {"sync1", "2", std::nullopt, "Bo", ""},
                           {"sync1", "3", std::nullopt, "Cy", ""}}),
            "3 apps \u00b7 Bo");
}

TEST_F(PinnedSetTest, PinApplicationsRefusalsAndMerge) {
  const std::string ask =
      "Error: provide at least one application to pin ({provider, id, \u2026}).";
  struct Refusal {
    const char* arguments;
    std::string want;
  };
  const Refusal refusals[] = {
      {R"({})", ask},
      {R"({"applications":{"provider":"sync1","id":"1"}})", ask},
      {R"({"applications":[{"id":"1"}]})", ask},
      {R"({"applications":[{"provider":"sync1","id":12}]})", ask},
      {R"({"applications":[{"provider":"sync1","id":" \t "}]})", ask},
      {R"({"applications":[{"provider":"sync1","id":"1"},{"provider":"Sync1","id":"2"}]})",
       "Error: unknown provider 'Sync1'. Pin applications only from sync1 or meridianlink."},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(pin(r.arguments), r.want) << r.arguments;
  EXPECT_TRUE(pins(context).empty());

  // An item without id is skipped; " sync1" is cleaned into a known provider; a single
  // application keeps its default label whatever was asked.
  std::string answer = pin(R"({"applications":[{"provider":" sync1","id":"1042"},)"
                           R"({"provider":"sync1"}],"label":"Mine","replace":true})");
  EXPECT_EQ(answer.find("Pinned App #1042 \u00b7 Sync1 \u2014 1 application "), 0u) << answer;
  EXPECT_EQ(answer.find("Replaced"), std::string::npos);  // no set before
  json::Value snapshot = json::parse(pins(context).back());
  EXPECT_EQ(*snapshot.find("source")->find("kind")->as_string(), "manual");

  // The same application with a name fills it and keeps the count; a differing name later
  // does not replace it; "true" as text is not a replace.
  pin(R"({"applications":[{"provider":"sync1","id":"1042","name":"Ada","guid":"g1"}]})");
  answer = pin(R"({"applications":[{"provider":"sync1","id":"1042","name":"Bo"},)"
               R"({"provider":"meridianlink","id":"L-5"},{"provider":"sync1","id":"7"}],)"
               R"("label":" \t ","replace":"true"})");
  EXPECT_EQ(answer.find("Pinned 3 apps \u00b7 Ada \u2014 3 applications "), 0u) << answer;
  std::optional<PinSnapshot> current = parse_pin_snapshot(context);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->applications[0].name, "Ada");
  EXPECT_EQ(current->applications[0].guid, "g1");
  EXPECT_EQ(current->applications[2].id, "7");

  // A label is used for two or more applications; replace narrows 3 to 1 with the note.
  answer = pin(R"({"applications":[{"provider":"sync1","id":"1"},{"provider":"sync1","id":"2"}],)"
               R"("label":"Smith\nfamily"})");
  EXPECT_EQ(answer.find("Pinned Smith family \u2014 5 applications "), 0u) << answer;
  answer = pin(R"({"applications":[{"provider":"sync1","id":"9"}],"replace":true})");
  EXPECT_NE(answer.find(" Replaced the previous pin (5 \u2192 1 application)."), std::string::npos)
      << answer;
  const std::vector<std::string> stored = pins(context);
  EXPECT_EQ(stored.size(), 5u);
  EXPECT_EQ(json::parse(stored.back()).find("applications")->as_array()->size(), 1u);

  // An unreadable newest set refuses the change and saves nothing, with replace on or off.
  store_pin("{not json");
  for (const char* replace : {"true", "false"}) {
    answer = pin(std::string(R"({"applications":[{"provider":"sync1","id":"3"}],"replace":)") +
                 replace + "}");
    EXPECT_EQ(answer.find("Error: couldn't read the current pinned set (los-pin artifact is not "
                          "valid JSON: "),
              0u)
        << answer;
    EXPECT_NE(answer.find("); leaving it unchanged. Try again."), std::string::npos);
  }
  EXPECT_EQ(pins(context).size(), 6u);
}

TEST_F(PinnedSetTest, AutomaticPinsOfOneChatSerialiseAndOtherChatsDoNotWait) {
  // Two threads auto-pin the same chat at once: the second finds the first one's set.
  {
    std::jthread a([&] { auto_pin_application(context, {"sync1", "1", {}, "", ""}, "search"); });
    std::jthread b([&] { auto_pin_application(context, {"sync1", "2", {}, "", ""}, "search"); });
  }
  EXPECT_EQ(pins(context).size(), 1u);

  // While this chat's lock is held, another chat pins at once; a wait on the held lock leaves
  // when it is stopped.
  const std::string other_id = notebooks::NotebooksService(*kit).create("Other", std::nullopt).id;
  const chat::ChatContext other = chat_for(other_id);
  PinLockHold hold(context.session_id(), {});
  std::jthread third([&] { auto_pin_application(other, {"sync1", "3", {}, "", ""}, "search"); });
  third.join();
  EXPECT_EQ(pins(other).size(), 1u);
  std::stop_source stop;
  std::jthread waiter(
      [&] { EXPECT_FALSE(pin_lock(context.session_id()).acquire(stop.get_token())); });
  stop.request_stop();
  waiter.join();
}

}  // namespace
}  // namespace norva::los_tools
