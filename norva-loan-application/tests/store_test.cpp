// The application store: the revision rule and the loader's checks in their order over the
// scripted host's artifacts, and loading and saving on real notebook files through the kit's
// host (the numbered save's revision check, concurrent saves, the ceilings, the size limits).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <barrier>
#include <limits>
#include <thread>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/lending_chat.hpp"
#include "norva-loan-application/testing/notebook_chat.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::loan_application {
namespace {

using chat::ArtifactRefs;
using chat::Bytes;
using chat::testing::ScriptedArtifact;

// "reviewed" is the boolean false here, as this loader refuses an array in that place. The
// arguments may contradict the artifact's references on purpose: stored_application(1, 8) under a
// reference of 9 gives the mismatch case.
std::string stored_application(uint32_t schema, uint64_t revision) {
  return fmt::format(R"({{"schemaVersion":{},"revision":{},"fields":{{}},"reviewed":false}})",
                     schema, revision);
}

// The LendingError text of `body`, or "no error".
std::string store_failure(const std::function<void()>& body) {
  // Other exception types are left to escape, so an unexpected failure cannot pass for one of the
  // store's own refusals.
  try {
    body();
  } catch (const LendingError& e) {
    return e.what();
  }
  return "no error";
}

// Pairs a scripted host with in-memory artifacts, for the rules that need no real notebook file.
// Each test or table row builds its own, so nothing carries over.
struct ScriptedStore {
  testing::LendingChat chat;
  // An absent text stays absent content, which the loader reports as unavailable. The creation
  // time is fixed, leaving the order of seeding to settle ties.
  void seed(std::string id, std::string kind, ArtifactRefs refs,
            std::optional<std::string> text = std::nullopt) {
    std::optional<Bytes> content;
    if (text) content = Bytes(text->begin(), text->end());
    chat.host->seed_artifact(
        "chat-1",
        ScriptedArtifact{std::move(id), std::move(kind), "application/json",
                         "2025-06-01T10:00:00.000Z", std::move(content), std::move(refs)});
  }
  // The loaded record is dropped; "no error" is also what an empty chat gives, since that loads as
  // a blank application.
  std::string load_failure() {
    return store_failure([&] { load_application(chat.context); });
  }
};

// A number has one accepted spelling, so "007" and "+7" are not other ways to write 7. The longest
// accepted value, 18 nines, is also the revision at which the store stops taking changes.
TEST(ApplicationStore, RevisionNumbersAreCanonicalDecimals) {
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"7", 7},
      {"0", 0},
      {"007", std::nullopt},
      {"+7", std::nullopt},
      {"7.0", std::nullopt},
      {"", std::nullopt},
      {" 7", std::nullopt},
      {"999999999999999999", 999999999999999999u},
      {"1000000000000000000", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(revision_number(text), want) << text;
}

TEST(ApplicationStore, FindsTheGreatestRevisionFirstListedOnTies) {
  ScriptedStore store;
  EXPECT_EQ(find_latest_record(store.chat.context, kLoanApplicationKind), std::nullopt);
  // Neither a different letter case nor a longer name counts as the kind. With 99 as their
  // revision, a loose match would show at once in the lookups below.
  store.seed("case", "Loan-Application", {{"revision", "99"}});
  store.seed("suffix", "loan-application-draft", {{"revision", "99"}});
  // Having no usable reference hides the artifact completely. It has no content either, so picking
  // it would make the load below fail instead of giving the blank record.
  store.seed("odd", "loan-application",
             {{"revision", "007"},
              {"revision", "+7"},
              {"revision", "7.0"},
              {"revision", "1234567890123456789"}});
  EXPECT_EQ(find_latest_record(store.chat.context, kLoanApplicationKind), std::nullopt);
  EXPECT_EQ(load_application(store.chat.context), Application{});  // the blank record

  // Both are complete and equal in revision, so the position in the list is what decides.
  store.seed("five-a", "loan-application", {{"revision", "5"}}, stored_application(1, 5));
  store.seed("five-b", "loan-application", {{"revision", "5"}}, stored_application(1, 5));
  EXPECT_EQ(find_latest_record(store.chat.context, kLoanApplicationKind),
            (LatestRecord{"five-a", 5}));
  // The greatest of the artifact's own references is compared, not the first: taking 3 would leave
  // "five-a" as the newest.
  store.seed("three-seven", "loan-application", {{"revision", "3"}, {"revision", "7"}},
             stored_application(1, 7));
  EXPECT_EQ(find_latest_record(store.chat.context, kLoanApplicationKind),
            (LatestRecord{"three-seven", 7}));
  EXPECT_EQ(load_application(store.chat.context).revision, 7u);
}

TEST(ApplicationStore, TheLoaderChecksInOrder) {
  // A row passes the checks before its own, so its message shows where the loader stopped.
  // stored_application(2, 8) breaks both version and revision and reports the version. The fifth
  // row is right except for the array in "reviewed", which counts as unreadable. The last row
  // shows that a trailing space is allowed.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "The saved application is unavailable"},
      {std::string(2621441, ' '), "The saved application is too large to read"},
      {"{", "The saved application could not be read"},
      {R"({"schemaVersion":1})", "The saved application could not be read"},
      {R"({"schemaVersion":1,"revision":9,"fields":{},"reviewed":[]})",
       "The saved application could not be read"},
      {stored_application(2, 8), "Unsupported application version 2"},
      {stored_application(1, 8), "The saved application does not match its revision"},
      {stored_application(1, 9) + " ", "no error"},
  };
  for (const auto& [text, want] : cases) {
    ScriptedStore store;
    // A good older record is present in every row, so the error also proves that the loader does
    // not skip a bad newest record.
    store.seed("consistent", "loan-application", {{"revision", "8"}}, stored_application(1, 8));
    store.seed("latest", "loan-application", {{"revision", "9"}}, text);
    EXPECT_EQ(store.load_failure(), want) << (text ? text->substr(0, 60) : "no text");
  }
}

// Runs the store against a real notebook file. store() writes artifacts directly, while
// save_failure() goes through save_application(), so a test can first set up a state that saving
// would not produce and then see how loading or saving reacts.
class NotebookStoreTest : public testing::NotebookChatTest {
 protected:
  const SharedFormSchema schema = shared_lending_form_schema();

  // Stores an artifact of kind "loan-application" straight into the notebook file.
  void store(const std::string& id, const std::string& created_at,
             const std::vector<std::string>& revisions, const std::string& content) {
    notebook_file::NotebookDb db = open();
    notebook_file::NewArtifact artifact;
    // The row is filled by position, so the order of these values must follow the order of its
    // members; the kind and the creation time are the ones the tests depend on.
    artifact.row = {id,
                    notebook_id,
                    "derived",
                    std::string(kLoanApplicationKind),
                    "application/json",
                    std::nullopt,
                    std::nullopt,
                    "[]",
                    created_at};
    std::vector<notebook_file::NewArtifactRef> refs;
    // One reference is written per string, so a single artifact can carry several revisions, or
    // ones that are not canonical.
    for (const std::string& revision : revisions) refs.push_back({"revision", revision});
    artifact.refs = refs;
    // This is a view of the caller's string, not a copy, so the string has to stay alive until the
    // insert below.
    artifact.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    db.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }
  // The refs of the notebook's newest application.
  ArtifactRefs latest_refs() {
    // With no application stored the result is an empty list, not an error.
    const std::optional<LatestRecord> latest = find_latest_record(context, kLoanApplicationKind);
    return latest ? context.read_artifact_refs(latest->artifact_id) : ArtifactRefs{};
  }
  size_t stored_count() {
    size_t n = 0;
    for (const chat::ArtifactEntry& entry : context.find_artifacts()) {
      // The comparison adds 1 or 0. Artifacts are counted by kind alone, whether or not their
      // revision can be used, so a save that failed after writing would still show up.
      n += entry.artifact_type == kLoanApplicationKind;
    }
    return n;
  }
  // The application is taken by value because a save updates the record it is given; the caller's
  // copy stays as it was and can be used again.
  std::string save_failure(Application application, uint64_t base) {
    return store_failure([&] { save_application(context, application, base, *schema); });
  }
};

TEST_F(NotebookStoreTest, ABlankNotebookReadsRevisionZeroAndSavesRevisionOne) {
  Application application = load_application(context);
  EXPECT_EQ(application, Application{});
  application.fields.emplace("amount", testing::member_field("25000"));
  // The base is the revision the change was made from. A blank notebook has base 0 and the save
  // stores 0 + 1 = 1, which it also writes into the record passed in; that is why the reloaded
  // record can equal it.
  save_application(context, application, 0, *schema);
  EXPECT_EQ(application.revision, 1u);
  EXPECT_EQ(latest_refs(), (ArtifactRefs{{"formSchema", "consumer-lending@1"}, {"revision", "1"}}));
  EXPECT_EQ(load_application(context), application);

  // Once the field is present, its value also appears among the references of the next save, where
  // the first save had none for it.
  application.fields.emplace("intent", testing::member_field("refinance"));
  save_application(context, application, 1, *schema);
  EXPECT_EQ(latest_refs(),
            (ArtifactRefs{
                {"formSchema", "consumer-lending@1"}, {"intent", "refinance"}, {"revision", "2"}}));
  EXPECT_EQ(load_application(context), application);

  // A failed save leaves the record as it was and stores nothing.
  EXPECT_EQ(save_failure(application, 1),
            "Application changed (now revision 2). Re-read it with get_application and retry.");
  // Two artifacts, one for each successful save: a save adds a new artifact and keeps the earlier
  // one.
  EXPECT_EQ(stored_count(), 2u);
}

TEST_F(NotebookStoreTest, TheNewestRevisionIsTheGreatestCanonicalReference) {
  // The amount serves as a label that tells which artifact was loaded, since several of them share
  // a revision.
  const auto with_amount = [](uint64_t revision, std::string_view amount) {
    return fmt::format(R"({{"schemaVersion":1,"revision":{},"fields":{{"amount":{{"value":"{}",)"
                       R"("source":"applicant","confirmed":true}}}},"reviewed":false}})",
                       revision, amount);
  };
  // Both have revision 3. The artifact created one second earlier wins, although it is inserted
  // second.
  store("later", "2026-03-01T10:00:02.000Z", {"3"}, with_amount(3, "later"));
  store("first", "2026-03-01T10:00:01.000Z", {"3"}, with_amount(3, "first"));
  // This is the newest by time and its text claims revision 7, but neither counts without a
  // canonical reference.
  store("odd", "2026-03-01T10:00:03.000Z", {"007", "+7", "1234567890123456789"},
        with_amount(7, "odd"));
  EXPECT_EQ(load_application(context).fields.at("amount").value, "first");

  // 5 is the greatest of 2 and 5 and beats the 3 above. The text has to carry that same 5.
  store("two-five", "2026-03-01T10:00:04.000Z", {"2", "5"}, with_amount(5, "five"));
  EXPECT_EQ(load_application(context).fields.at("amount").value, "five");
  // The text's revision 2 is among the references, yet the load fails: it is compared with the
  // greatest one, 6, and not with any that happens to match.
  store("six", "2026-03-01T10:00:05.000Z", {"2", "6"}, with_amount(2, "two"));
  EXPECT_EQ(store_failure([&] { load_application(context); }),
            "The saved application does not match its revision");
  // The reference and the text agree on 7, so the version is the one thing left to refuse.
  store("seven", "2026-03-01T10:00:06.000Z", {"7"}, stored_application(2, 7));
  EXPECT_EQ(store_failure([&] { load_application(context); }), "Unsupported application version 2");
}

TEST_F(NotebookStoreTest, ContentUpToTheLimitIsReadAndOneByteMoreIsNot) {
  const std::string head = R"({"schemaVersion":1,"revision":1,"fields":{"note":{"value":")";
  const std::string tail = R"(","source":"applicant","confirmed":true}},"reviewed":false})";
  // The filler is the limit less the fixed text around it, which makes the whole document exactly
  // as long as the limit.
  const std::string at_limit =
      head + std::string(kApplicationMaxBytes - head.size() - tail.size(), 'x') + tail;
  // The limit is also written as a number, so changing the constant makes this test fail instead
  // of quietly moving with it.
  ASSERT_EQ(at_limit.size(), 2621440u);
  store("a", "2026-03-01T10:00:01.000Z", {"1"}, at_limit);
  // The full filler comes back, so a document at the limit is not cut short.
  EXPECT_EQ(load_application(context).fields.at("note").value.size(),
            at_limit.size() - head.size() - tail.size());
  // Trailing spaces keep the text valid JSON with the right version and revision, which leaves the
  // one extra byte as the sole reason for the refusal.
  std::string over = stored_application(1, 2);
  over.resize(kApplicationMaxBytes + 1, ' ');
  store("b", "2026-03-01T10:00:02.000Z", {"2"}, over);
  EXPECT_EQ(store_failure([&] { load_application(context); }),
            "The saved application is too large to read");
}

TEST_F(NotebookStoreTest, OfTwoSavesFromOneBaseExactlyOneStores) {
  Application application;
  // Bases 0 to 3 bring the notebook to revision 4. The record does not change in between, so a
  // save without changes still stores a new revision.
  for (uint64_t base = 0; base < 4; ++base) save_application(context, application, base, *schema);
  // Both threads finish loading before either starts to save, so the two saves overlap as closely
  // as possible.
  std::barrier start(2);
  std::string outcomes[2];
  // Each thread writes its own element of the outcomes, and they are read after both joins, so no
  // lock is needed for them.
  const auto save = [&](int i) {
    Application mine = load_application(context);
    mine.fields.emplace("amount", testing::member_field(std::to_string(1000 + i)));
    start.arrive_and_wait();
    outcomes[i] = store_failure([&] { save_application(chat_of(notebook_id), mine, 4, *schema); });
  };
  std::thread a(save, 0), b(save, 1);
  a.join();
  b.join();
  // Which thread wins is open, so the outcomes are compared without regard to order.
  std::multiset<std::string> got(std::begin(outcomes), std::end(outcomes));
  EXPECT_EQ(got, (std::multiset<std::string>{
                     "no error",
                     "Application changed (now revision 5). Re-read it with get_application and "
                     "retry."}));
  EXPECT_EQ(load_application(context).revision, 5u);
  // Four saves from the setup and one winner make five; the refused save left no artifact behind.
  EXPECT_EQ(stored_count(), 5u);
}

TEST_F(NotebookStoreTest, TheCeilingsAndTheSizeLimitStoreNothing) {
  // This is the greatest canonical revision. One more would have 19 digits, which
  // revision_number() refuses, so a record saved under it could not be found again.
  const uint64_t ceiling = 999'999'999'999'999'999;
  // The artifact is written directly because saving raises the revision by one at a time.
  store("top", "2026-03-01T10:00:01.000Z", {std::to_string(ceiling)},
        stored_application(1, ceiling));
  Application application = load_application(context);
  EXPECT_EQ(application.revision, ceiling);
  EXPECT_EQ(save_failure(application, ceiling), "This application can take no more changes.");
  // Adding one to this base would wrap around to 0. The base also differs from the stored
  // revision, yet the message is not the one for a changed application, so this check comes before
  // that comparison.
  EXPECT_EQ(save_failure(application, std::numeric_limits<uint64_t>::max()),
            "The application cannot take another revision");

  // A record whose compact JSON passes the read limit would never load again.
  Application large;
  // The note alone is as long as the limit, so the JSON around it puts the record over.
  large.fields.emplace("note", testing::member_field(std::string(kApplicationMaxBytes, 'x')));
  // With this base the save would also be refused for the ceiling. The size message shows that the
  // size is checked earlier.
  EXPECT_EQ(save_failure(large, ceiling), "The application is too large to save");
  EXPECT_EQ(stored_count(), 1u);
  EXPECT_EQ(load_application(context).revision, ceiling);
}

}  // namespace
}  // namespace norva::loan_application
