// The account opening's revisions on real notebook files: the revision rule, the size limits,
// conflicts, a sent record, and the opening completed for sending with the loan application's
// confirmed values.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/opening/operations.hpp"
#include "norva-loan-application/src/opening/rules.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/notebook_chat.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::loan_application {
namespace {

// Only a LendingError becomes text; another exception passes through and fails the test. "no
// error" stands for a body that ran to its end.
std::string opening_failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const LendingError& e) {
    return e.what();
  }
  return "no error";
}

// Writes the JSON by hand so that a test can store what save_opening would not: another schema, a
// revision that differs from the reference, or broken field text. The fields go in unescaped, and
// doubled braces are literal ones to fmt.
std::string stored_opening(uint32_t schema, uint64_t revision, std::string_view fields = "{}") {
  return fmt::format(
      R"({{"schemaVersion":{},"revision":{},"membership":"existing","products":["checking"],)"
      R"("fields":{},"consents":[]}})",
      schema, revision, fields);
}

class OpeningStoreTest : public testing::NotebookChatTest {
 protected:
  const ProductCatalog& catalog = *sample_product_catalog();

  // Stores an "account-opening" artifact straight into the notebook file.
  void store(const std::string& id, const std::vector<std::string>& revisions,
             const std::string& content) {
    // Goes past save_opening and its revision and size rules, so the loader's own checks are what
    // the tests meet.
    notebook_file::NotebookDb db = open();
    notebook_file::NewArtifact artifact;
    artifact.row = {
        id,           notebook_id,  "derived", std::string(kAccountOpeningKind), "application/json",
        std::nullopt, std::nullopt, "[]",      "2026-03-01T10:00:00.000Z"};
    std::vector<notebook_file::NewArtifactRef> refs;
    // One artifact may carry several revision references; the loader has to choose among them.
    for (const std::string& revision : revisions) refs.push_back({"revision", revision});
    artifact.refs = refs;
    // A view of the caller's bytes, not a copy, so content has to live until the insert below is
    // done.
    artifact.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    db.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }
  std::string load_failure() {
    return opening_failure([&] { load_opening(context); });
  }
};

TEST_F(OpeningStoreTest, RevisionsAndTheLoadersChecks) {
  // With nothing saved, loading gives a default opening at revision 0 instead of failing.
  Opening fresh = load_opening(context);
  EXPECT_EQ(fresh, Opening{});
  // The save returns the new revision, one above the base it was given.
  EXPECT_EQ(save_opening(context, fresh), 1u);
  EXPECT_EQ(load_opening(context).revision, 1u);
  // Revision references that are not canonical make no saved opening.
  store("odd", {"07", "+7", "-1", "1234567890123456789"}, stored_opening(1, 7));
  EXPECT_EQ(load_opening(context).revision, 1u);
  // The highest reference counts: 3 and 5 make this revision 5, which its content matches.
  store("two", {"3", "5"}, stored_opening(1, 5));
  EXPECT_EQ(load_opening(context).revision, 5u);
  // This one has schema 2, which the loader refuses further down, so a successful load proves that
  // "two" was chosen.
  store("tie", {"5"}, stored_opening(2, 5));
  EXPECT_EQ(load_opening(context).revision, 5u);  // the first listed of two fives
  // The reference says 6 and the content 4. The loader reports the mismatch and does not fall back
  // to the good revision 5.
  store("newer", {"6"}, stored_opening(1, 4));
  EXPECT_EQ(load_failure(), "The saved account opening does not match its revision");
  // Here the revision fits and only the schema is wrong; the message is the same.
  store("schema", {"7"}, stored_opening(2, 7));
  EXPECT_EQ(load_failure(), "The saved account opening does not match its revision");
  store("garbled", {"8"}, "{");
  EXPECT_EQ(load_failure(), "The saved account opening could not be read");
  // Content up to the limit is read; one byte more is not.
  const std::string base = stored_opening(1, 9, R"({"email":""})");
  const std::string exact = stored_opening(
      1, 9, fmt::format(R"({{"email":"{}"}})", std::string(kOpeningMaxBytes - base.size(), 'e')));
  ASSERT_EQ(exact.size(), kOpeningMaxBytes);
  store("exact", {"9"}, exact);
  EXPECT_EQ(load_opening(context).revision, 9u);
  store("over", {"10"},
        stored_opening(1, 10,
                       fmt::format(R"({{"email":"{}"}})",
                                   std::string(kOpeningMaxBytes - base.size() + 1, 'e'))));
  EXPECT_EQ(load_failure(), "The saved account opening is too large to read");
  // Content that is not UTF-8 is read as bytes and refused like any other unreadable opening.
  store("bytes", {"11"}, stored_opening(1, 11, "{\"email\":\"pat\xff@example.com\"}"));
  EXPECT_EQ(load_failure(), "The saved account opening could not be read");
}

TEST_F(OpeningStoreTest, ChangesConflictsAndTheCeiling) {
  // Base 0 means that nothing is saved yet. After the save below the same base is out of date, and
  // the message names the revision that is current.
  Opening first = open_opening_for_change(context, 0);
  save_opening(context, first);
  EXPECT_EQ(opening_failure([&] { open_opening_for_change(context, 0); }),
            "Account opening changed (now revision 1). Re-read it with get_opening and retry.");
  // Two saves from one base: exactly one stores.
  std::string outcomes[2];
  std::barrier start(2);
  std::thread writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = std::thread([&, i] {
      // Each thread uses a chat context of its own. Opening before the barrier makes sure that
      // both hold base 1 before either can save.
      Opening mine = open_opening_for_change(chat_of(notebook_id), 1);
      start.arrive_and_wait();
      // Each thread writes only its own slot, and the slots are read after both joins.
      outcomes[i] = opening_failure([&] { save_opening(chat_of(notebook_id), mine); });
    });
  }
  for (std::thread& t : writers) t.join();
  // Which thread wins is open. Sorting puts the conflict message first, as a capital "A" comes
  // before a small "n".
  std::sort(std::begin(outcomes), std::end(outcomes));
  EXPECT_EQ(outcomes[0],
            "Account opening changed (now revision 2). Re-read it with get_opening and retry.");
  EXPECT_EQ(outcomes[1], "no error");
  // Too large to save stores nothing, and runs no step meant for a text that fits.
  Opening large = load_opening(context);
  // The email alone fills the limit, so the JSON around it takes the text over.
  large.fields["email"] = std::string(kOpeningMaxBytes, 'e');
  bool ran = false;
  // The last argument is the step run before the store; the flag shows whether it was reached.
  EXPECT_EQ(opening_failure([&] { save_opening(context, large, {}, [&] { ran = true; }); }),
            "The account opening is too large to save");
  EXPECT_FALSE(ran);
  // A failed save leaves the caller's opening at its old revision.
  EXPECT_EQ(large.revision, 2u);
  // A step before the store that fails ends the save with nothing stored.
  Opening refused = load_opening(context);
  refused.products = {"checking"};
  EXPECT_EQ(opening_failure([&] {
              // The step's exception reaches the caller unchanged.
              save_opening(context, refused, {}, [] { throw LendingError("not kept"); });
            }),
            "not kept");
  EXPECT_EQ(refused.revision, 2u);
  EXPECT_EQ(load_opening(context).products, std::vector<std::string>{});
  // Eighteen nines, the largest number of 18 digits. One more would have 19 digits, a length the
  // loader passed over in the test above.
  const uint64_t ceiling = 999'999'999'999'999'999;
  store("top", {std::to_string(ceiling)}, stored_opening(1, ceiling));
  Opening top = load_opening(context);
  EXPECT_EQ(opening_failure([&] { save_opening(context, top); }),
            "This account opening can take no more changes.");
  EXPECT_EQ(load_opening(context).revision, ceiling);
}

TEST_F(OpeningStoreTest, ASentOpeningTakesNoChange) {
  Opening opening = load_opening(context);
  opening.products = {"checking"};
  // Saving an opening that has a submission works; it is the next attempt to change it that is
  // refused.
  opening.submission = OpeningSubmission{"ABCDEF0123", "2026-03-01T10:00:00+00:00", 0, "me"};
  save_opening(context, opening);
  // Base 1 is the current revision, so the refusal comes from the submission and not from a
  // conflict.
  EXPECT_EQ(opening_failure([&] { open_opening_for_change(context, 1); }),
            "This account request was already sent to the credit union's staff, so it can't "
            "change here. A new request needs staff.");
  // Membership and consents are still open here, so being sent is checked before what is missing.
  EXPECT_EQ(opening_failure([&] { prepare_opening_submission(context, catalog); }),
            "This account request was already sent to the credit union's staff.");
}

TEST_F(OpeningStoreTest, PreparingTakesConfirmedApplicationValues) {
  EXPECT_EQ(opening_failure([&] { prepare_opening_submission(context, catalog); }),
            "No account is picked yet.");
  Opening opening = load_opening(context);
  opening.membership = MembershipKind::Existing;
  // A pick the catalog does not offer counts as no pick.
  opening.products = {"gold"};
  save_opening(context, opening);
  EXPECT_EQ(opening_failure([&] { prepare_opening_submission(context, catalog); }),
            "No account is picked yet.");
  opening.products = {"estatements"};
  opening.consents = {{"esign", "esign-consent", "1", ConsentDecision::Accepted, "t"}};
  // The same object can be saved again and again because a successful save moves its revision on:
  // 1 above, 2 here.
  save_opening(context, opening);
  Application application =
      testing::application_of({{"email", testing::document_field("doc@x.y", "doc-1")},
                               {"phone", testing::member_field("  ")}},
                              0);
  save_application(context, application, 0, *shared_lending_form_schema());
  EXPECT_EQ(load_application_values(context), ValueMap{});
  // esign is accepted and membership is known, so just these two are left.
  EXPECT_EQ(opening_failure([&] { prepare_opening_submission(context, catalog); }),
            "Still missing: email, consent:estatements");
  // The member's own entry replaces the document's value, and that makes it usable.
  application.fields.insert_or_assign("email", testing::member_field("me@x.y"));
  save_application(context, application, 1, *shared_lending_form_schema());
  EXPECT_EQ(load_application_values(context), (ValueMap{{"email", "me@x.y"}}));
  record_opening_consent(opening, catalog, "estatements", ConsentDecision::Accepted, "t");
  save_opening(context, opening);
  // Fills the missing email from the application in the returned opening. The revision stays 3,
  // that of the third save, so preparing stores nothing and the next save can still build on it.
  const Opening ready = prepare_opening_submission(context, catalog);
  EXPECT_EQ(ready.fields, (ValueMap{{"email", "me@x.y"}}));
  EXPECT_EQ(ready.revision, 3u);
  // A value the opening holds stays.
  opening.fields = {{"email", "own@x.y"}};
  save_opening(context, opening);
  EXPECT_EQ(prepare_opening_submission(context, catalog).fields, (ValueMap{{"email", "own@x.y"}}));
}

}  // namespace
}  // namespace norva::loan_application
