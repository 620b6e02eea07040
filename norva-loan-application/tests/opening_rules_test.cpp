// How an account opening is written as JSON, what picked products need and miss, the field and
// consent edits, and product picks with the membership product.
#include <gtest/gtest.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/opening/catalog.hpp"
#include "norva-loan-application/src/opening/picks.hpp"
#include "norva-loan-application/src/opening/record.hpp"
#include "norva-loan-application/src/opening/rules.hpp"

namespace norva::loan_application {
namespace {

using Keys = std::vector<std::string>;

// Reads the text and writes it straight back, so one string shows both what the reader accepts and
// the form the writer gives it. Bad syntax and a wrong shape both end as "unreadable"; an
// exception that is not a json::Error escapes and fails the test.
std::string read_outcome(std::string_view text) {
  try {
    return serialize_opening(deserialize_opening(text));
  } catch (const json::Error&) {
    return "unreadable";
  }
}

TEST(OpeningRecord, ReadsAndWritesItsOneForm) {
  // Ends right after the membership key, so a case goes on with the membership value and the rest
  // of the object.
  constexpr std::string_view kHead = R"({"schemaVersion":1,"revision":2,"membership":)";
  // Unknown members are dropped and a null submission reads as none. Membership names are
  // case-sensitive, and a field value must be a string. schemaVersion stops at 4294967295, the
  // largest 32-bit unsigned number. A second "revision" makes the text unreadable, yet a second
  // "zip" inside fields replaces the first: "1" then "3" leaves "3". Fields are written in byte
  // order, so "Zip" comes before "address" and "address" before "zip". A consent without "at", or
  // with a decision other than the known ones, is refused.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"schemaVersion":1,"revision":0,"membership":"unknown","products":[],"fields":{},"consents":[]})",
       R"({"schemaVersion":1,"revision":0,"membership":"unknown","products":[],"fields":{},"consents":[]})"},
      {R"({"extra":[1],"schemaVersion":1,"revision":0,"membership":"existing","products":[],"fields":{},"consents":[],"submission":null})",
       R"({"schemaVersion":1,"revision":0,"membership":"existing","products":[],"fields":{},"consents":[]})"},
      {std::string(kHead) + R"("Joining","products":[],"fields":{},"consents":[]})", "unreadable"},
      {std::string(kHead) + R"("joining","products":[],"fields":{"a":1},"consents":[]})",
       "unreadable"},
      {std::string(kHead) + R"("joining","products":[],"fields":{"a":null},"consents":[]})",
       "unreadable"},
      {R"({"schemaVersion":4294967295,"revision":0,"membership":"unknown","products":[],"fields":{},"consents":[]})",
       R"({"schemaVersion":4294967295,"revision":0,"membership":"unknown","products":[],"fields":{},"consents":[]})"},
      {R"({"schemaVersion":4294967296,"revision":0,"membership":"unknown","products":[],"fields":{},"consents":[]})",
       "unreadable"},
      {R"({"schemaVersion":-1,"revision":0,"membership":"unknown","products":[],"fields":{},"consents":[]})",
       "unreadable"},
      {std::string(kHead) + R"("joining","revision":2,"products":[],"fields":{},"consents":[]})",
       "unreadable"},
      {std::string(kHead) +
           R"("joining","products":["share"],"fields":{"zip":"1","address":"a\nb\u0001","Zip":"2","zip":"3"},)"
           R"("consents":[{"key":"esign","disclosure":"d","version":"1","decision":"declined","at":"t"}],)"
           R"("submission":{"reference":"ABC","receivedAt":"r","approvedRevision":2}})",
       std::string(kHead) +
           R"("joining","products":["share"],"fields":{"Zip":"2","address":"a\nb\u0001","zip":"3"},)"
           R"("consents":[{"key":"esign","disclosure":"d","version":"1","decision":"declined","at":"t"}],)"
           R"("submission":{"reference":"ABC","receivedAt":"r","approvedRevision":2}})"},
      {std::string(kHead) +
           R"("joining","products":[],"fields":{},"consents":[{"key":"esign","disclosure":"d","version":"1","decision":"accepted"}]})",
       "unreadable"},
      {std::string(kHead) +
           R"("joining","products":[],"fields":{},"consents":[{"key":"esign","disclosure":"d","version":"1","decision":"maybe","at":"t"}]})",
       "unreadable"},
  };
  // Prints the input on failure, since the cases have no names.
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_outcome(text), expected) << text;
  // The array forms hold 6 or 7 members, a consent 5, a submission 3 or 4.
  EXPECT_EQ(
      read_outcome(R"([1,0,"unknown",[],{},[["k","d","v","accepted","t"]],["R","r",1,"me"]])"),
      R"({"schemaVersion":1,"revision":0,"membership":"unknown","products":[],"fields":{},)"
      R"("consents":[{"key":"k","disclosure":"d","version":"v","decision":"accepted","at":"t"}],)"
      R"("submission":{"reference":"R","receivedAt":"r","approvedRevision":1,"submittedBy":"me"}})");
  // Five members: the consents are left out, and unlike the submission they may not be.
  EXPECT_EQ(read_outcome(R"([1,0,"unknown",[],{}])"), "unreadable");
  const OpeningSubmission sent{"ABC", "2026-01-01T00:00:00+00:00", 4, std::nullopt};
  // As a value of its own the submission has its keys in alphabetical order, while
  // serialize_opening puts the reference first. A submitter that is not set gives no key at all,
  // not a null.
  EXPECT_EQ(json::to_string(opening_submission_value(sent)),
            R"({"approvedRevision":4,"receivedAt":"2026-01-01T00:00:00+00:00","reference":"ABC"})");
  // The lower-case spelling matters: the reader above refuses "Joining".
  EXPECT_EQ(json::to_string(membership_value(MembershipKind::Joining)), R"("joining")");
}

// Sets the products without checking them against a catalog, so a test can start from picks that
// apply_opening_pick would refuse, such as "gold". Revision, fields, consents and submission keep
// their defaults.
Opening opening_of(Keys products, MembershipKind membership = MembershipKind::Unknown) {
  Opening o;
  o.products = std::move(products);
  o.membership = membership;
  return o;
}

// Checks three questions about one opening together: which fields its picks need, what is still
// unanswered, and whether a pick is offered at all.
TEST(OpeningRules, NeedsAndMissingItems) {
  const ProductCatalog& c = *sample_product_catalog();
  struct Case {
    const char* name;
    Opening opening;
    // Values from the loan application, by field key. They count as answers next to the opening's
    // own fields.
    ValueMap application;
    // Needed fields are listed whether or not they are answered; only the missing list shrinks as
    // answers come in.
    Keys needs;
    // The order is part of the check: membership first, then fields, then consents with a
    // "consent:" prefix.
    Keys missing;
    bool offered;
  };
  // Picks estatements first, although it needs only email. The expected needs still end with
  // email, so the list does not follow the order of picking.
  Opening answered = opening_of({"estatements", "checking"}, MembershipKind::Existing);
  // With legalName coming from the application, these two leave only dateOfBirth and address
  // missing out of the five needed fields.
  answered.fields = {{"email", "a@b.c"}, {"phone", "5"}};
  // One consent for each way an answer can stand: esign is accepted at the current version and
  // counts; estatements is declined but required, so it stays missing; accountAgreement was
  // accepted at version "0" while the catalog has "1", so it is missing too.
  answered.consents = {
      {"esign", "esign-consent", "1", ConsentDecision::Accepted, "t"},
      {"estatements", "estatement-terms", "1", ConsentDecision::Declined, "t"},
      {"accountAgreement", "membership-account-agreement", "0", ConsentDecision::Accepted, "t"}};
  // Here all five fields come from the application and the opening itself holds none, so only
  // consents can be missing.
  Opening card = opening_of({"debitCard", "checking"}, MembershipKind::Joining);
  card.consents = {
      {"overdraftOptIn", "reg-e-overdraft-notice", "1", ConsentDecision::Declined, "t"}};
  // The first two cases show that an empty missing list does not mean the opening is complete:
  // without an offered pick nothing is needed, and not even the unknown membership is reported. A
  // caller has to ask any_offered_pick as well.
  const Case cases[] = {
      {"an unoffered pick only", opening_of({"gold"}), {}, {}, {}, false},
      {"nothing picked", opening_of({}), {}, {}, {}, false},
      {"two products needing email list it once",
       answered,
       {{"legalName", "A"}},
       {"legalName", "dateOfBirth", "address", "phone", "email"},
       {"dateOfBirth", "address", "consent:accountAgreement", "consent:estatements"},
       true},
      {"membership first while unknown",
       opening_of({"estatements"}),
       {},
       {"email"},
       {"membership", "email", "consent:esign", "consent:estatements"},
       true},
      {"a declined optional consent is not missing",
       card,
       {{"legalName", "A"}, {"dateOfBirth", "1"}, {"address", "a"}, {"phone", "1"}, {"email", "e"}},
       {"legalName", "dateOfBirth", "address", "phone", "email"},
       {"consent:esign", "consent:accountAgreement"},
       true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(opening_needs(k.opening, c), k.needs) << k.name;
    EXPECT_EQ(opening_missing_items(k.opening, c, k.application), k.missing) << k.name;
    EXPECT_EQ(any_offered_pick(k.opening, c), k.offered) << k.name;
  }
  // The list holds optional consents too, and answering one does not take it off: overdraftOptIn
  // was declined above and is still asked.
  EXPECT_EQ(asked_consents(card, c), (Keys{"esign", "accountAgreement", "overdraftOptIn"}));
  // An acceptance under an earlier version no longer counts.
  EXPECT_EQ(current_consent_decision(answered, c, "accountAgreement"), std::nullopt);
  // A refusal at the current version is a decision in its own right, different from having none.
  EXPECT_EQ(current_consent_decision(answered, c, "estatements"), ConsentDecision::Declined);
  // A key the catalog does not know gives no decision; it does not throw.
  EXPECT_EQ(current_consent_decision(answered, c, "gone"), std::nullopt);
}

// Edits the opening in place and turns a refusal into its message, so one table can hold both
// applied and refused edits.
std::string edit_failure(Opening& o, const FieldTexts& updates) {
  try {
    apply_opening_fields(o, *sample_product_catalog(), updates);
  } catch (const LendingError& e) {
    return e.what();
  }
  return "applied";
}

TEST(OpeningRules, FieldAndConsentEdits) {
  std::string euros;
  // The euro sign takes three bytes in UTF-8, so 167 of them make 501 bytes but only 167
  // characters. The refusal below, next to the accepted 500 letters, shows that the limit of 500
  // counts bytes.
  for (int i = 0; i < 167; ++i) euros += "\xE2\x82\xAC";
  struct Case {
    FieldTexts updates;
    std::string outcome;
    ValueMap fields;
  };
  // The picked checking account needs both fields, so a change to them comes from the edit and not
  // from a dropped pick.
  const ValueMap start{{"email", "old"}, {"phone", "1"}};
  // Text is trimmed before it is stored, and text that is blank after trimming removes the field
  // just as a null does. Setting openingDeposit is refused because checking does not need it, but
  // clearing it is allowed even though it was not there. Keys are case-sensitive, and one unknown
  // key refuses a call that also holds a good one.
  const Case cases[] = {
      {{}, "applied", start},
      {{{"email", "  new@x.y \n"}}, "applied", {{"email", "new@x.y"}, {"phone", "1"}}},
      {{{"email", "   "}}, "applied", {{"phone", "1"}}},
      {{{"email", std::nullopt}}, "applied", {{"phone", "1"}}},
      {{{"email", std::string(500, 'e')}},
       "applied",
       {{"email", std::string(500, 'e')}, {"phone", "1"}}},
      {{{"email", euros}}, "fields.email: too long", start},
      {{{"openingDeposit", "5"}},
       "fields.openingDeposit: none of the picked accounts needs it",
       start},
      {{{"openingDeposit", std::nullopt}}, "applied", start},
      {{{"Zip", "1"}, {"email", "x"}},
       "fields.Zip: not a field this credit union's accounts take",
       start},
  };
  for (const Case& k : cases) {
    // A new opening for each case keeps one edit from reaching the next.
    Opening o = opening_of({"checking"});
    o.fields = start;
    EXPECT_EQ(edit_failure(o, k.updates), k.outcome);
    if (k.outcome == "applied") {
      EXPECT_EQ(o.fields, k.fields);
    }
  }
  const ProductCatalog& c = *sample_product_catalog();
  Opening o = opening_of({"checking"});
  record_opening_consent(o, c, "esign", ConsentDecision::Declined, "t1");
  record_opening_consent(o, c, "accountAgreement", ConsentDecision::Accepted, "t2");
  // A second answer for esign replaces the first and goes to the end, so the list holds one record
  // per key with accountAgreement now in front.
  record_opening_consent(o, c, "esign", ConsentDecision::Accepted, "t3");
  // The caller gives only key, decision and time; the disclosure name and version come from the
  // catalog, which ties the answer to the text in force.
  EXPECT_EQ(o.consents, (std::vector<ConsentRecord>{
                            {"accountAgreement", "membership-account-agreement", "1",
                             ConsentDecision::Accepted, "t2"},
                            {"esign", "esign-consent", "1", ConsentDecision::Accepted, "t3"}}));
  // Two different refusals: "ach" is a consent the catalog does not have, while "estatements"
  // exists but belongs to a product that is not picked here.
  for (const auto& [key, message] :
       {std::pair<std::string, std::string>{"ach", "ach: not a consent this credit union asks for"},
        {"estatements", "estatements: none of the picked accounts asks for it"}}) {
    try {
      record_opening_consent(o, c, key, ConsentDecision::Accepted, "t");
      // Reached only if the call did not throw.
      ADD_FAILURE() << key;
    } catch (const LendingError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(OpeningPicks, EachStep) {
  const ProductCatalog& c = *sample_product_catalog();
  // Lives outside the table because a case keeps a pointer to it.
  ProductCatalog empty = c;
  empty.products.clear();
  struct Case {
    const char* name;
    Opening start;
    Keys add, remove;
    // Without an answer the opening keeps the membership it has.
    std::optional<MembershipKind> answer;
    std::string failure;  // empty: applied
    Keys products;
    // Lists, in this order, what the call asked to add, what came along as a requirement, and what
    // left. A key that is removed and added in one call shows up in none of them.
    PickOutcome outcome;
    // Null means the sample catalog.
    const ProductCatalog* catalog = nullptr;
  };
  // Removals run before additions: checking, estatements with checking in both lists becomes
  // estatements, checking. A new product goes after its requirements, but a requirement of a
  // product already picked is appended, giving debitCard, checking. An unoffered key can be
  // removed if it is picked, so old picks can be cleared. While joining, share goes to the front
  // once another product needs membership or the answer is given in this call; with no picks and
  // no new answer nothing is added. Switching to existing takes share out.
  const Case cases[] = {
      {"adding an unoffered key",
       opening_of({}),
       {"gold"},
       {},
       {},
       "gold: not offered here; use one of share, checking, debitCard, estatements",
       {},
       {}},
      {"adding on an empty catalog",
       opening_of({}),
       {"gold"},
       {},
       {},
       "gold: not offered here; use one of ",
       {},
       {},
       &empty},
      {"removing an unoffered picked key",
       opening_of({"gold", "checking"}),
       {},
       {"gold"},
       {},
       "",
       {"checking"},
       {{}, {}, {"gold"}}},
      {"removing a key neither offered nor picked",
       opening_of({}),
       {},
       {"gold"},
       {},
       "gold: not offered here; use one of share, checking, debitCard, estatements",
       {},
       {}},
      {"a required product comes first",
       opening_of({}),
       {"debitCard"},
       {},
       {},
       "",
       {"checking", "debitCard"},
       {{"debitCard"}, {"checking"}, {}}},
      {"an already picked product brings its requirements",
       opening_of({"debitCard"}),
       {"debitCard"},
       {},
       {},
       "",
       {"debitCard", "checking"},
       {{}, {"checking"}, {}}},
      {"removing what another requires",
       opening_of({"checking", "debitCard"}),
       {},
       {"checking"},
       {},
       "checking: debitCard needs it; remove debitCard too, or keep it",
       {},
       {}},
      {"removing both",
       opening_of({"checking", "debitCard"}),
       {},
       {"checking", "debitCard"},
       {},
       "",
       {},
       {{}, {}, {"checking", "debitCard"}}},
      {"removing and adding moves to the end",
       opening_of({"checking", "estatements"}),
       {"checking"},
       {"checking"},
       {},
       "",
       {"estatements", "checking"},
       {}},
      {"joining brings the share to the front",
       opening_of({"checking"}),
       {},
       {},
       MembershipKind::Joining,
       "",
       {"share", "checking"},
       {{}, {"share"}, {}}},
      {"joining while removing the share",
       opening_of({"share"}, MembershipKind::Existing),
       {},
       {"share"},
       MembershipKind::Joining,
       "share: joining opens it; keep it, or record the member as existing",
       {},
       {}},
      {"joining while removing the share others need",
       opening_of({"share", "checking"}, MembershipKind::Existing),
       {},
       {"share"},
       MembershipKind::Joining,
       "share: the other accounts need membership, which joining opens; keep it, or record the "
       "member as existing",
       {},
       {}},
      {"joining to existing takes the share out",
       opening_of({"share", "checking"}, MembershipKind::Joining),
       {},
       {},
       MembershipKind::Existing,
       "",
       {"checking"},
       {{}, {}, {"share"}}},
      {"joining from before keeps the share while others need membership",
       opening_of({"checking"}, MembershipKind::Joining),
       {"estatements"},
       {},
       {},
       "",
       {"share", "checking", "estatements"},
       {{"estatements"}, {"share"}, {}}},
      {"joining from before without a member product",
       opening_of({}, MembershipKind::Joining),
       {},
       {},
       {},
       "",
       {},
       {}},
  };
  for (const Case& k : cases) {
    // Works on a copy, since the call changes the opening and the table is const.
    Opening o = k.start;
    try {
      const PickOutcome got =
          apply_opening_pick(o, k.catalog ? *k.catalog : c, k.add, k.remove, k.answer);
      // Catches a case that should have been refused but was applied.
      EXPECT_EQ(k.failure, "") << k.name;
      EXPECT_EQ(o.products, k.products) << k.name;
      EXPECT_EQ(got.added, k.outcome.added) << k.name;
      EXPECT_EQ(got.added_with, k.outcome.added_with) << k.name;
      EXPECT_EQ(got.removed, k.outcome.removed) << k.name;
    } catch (const LendingError& e) {
      // An unexpected refusal fails here too, because an applied case has an empty message.
      EXPECT_EQ(std::string(e.what()), k.failure) << k.name;
    }
  }
  // Values and decisions no picked product needs go, even in a call that changes nothing.
  Opening o = opening_of({"estatements"}, MembershipKind::Existing);
  // estatements needs email only, so phone has to go.
  o.fields = {{"email", "e"}, {"phone", "1"}};
  o.consents = {{"overdraftOptIn", "reg-e-overdraft-notice", "1", ConsentDecision::Accepted, "t"},
                {"esign", "esign-consent", "1", ConsentDecision::Accepted, "t"}};
  // Nothing is added, removed or answered; the clean-up runs all the same.
  apply_opening_pick(o, c, {}, {}, {});
  EXPECT_EQ(o.fields, (ValueMap{{"email", "e"}}));
  // Stops the test here on a wrong size, because the next line reads element 0.
  ASSERT_EQ(o.consents.size(), 1u);
  EXPECT_EQ(o.consents[0].key, "esign");
  // With the last product gone no field or consent is needed, so both lists end empty.
  apply_opening_pick(o, c, {}, {"estatements"}, {});
  EXPECT_TRUE(o.fields.empty());
  EXPECT_TRUE(o.consents.empty());
}

}  // namespace
}  // namespace norva::loan_application
