// The application record's JSON form (strict reading, the id's two names and types, the written
// order and omissions, string escapes, the array forms) and the input records read alike from
// text and from parsed values.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/inputs.hpp"
#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/testing/fixtures.hpp"

namespace norva::loan_application {
namespace {

// The reader's message (without its position), or "reads".
std::string read_failure(const std::function<void()>& read) {
  try {
    read();
  } catch (const json::Error& e) {
    // The reason leaves out the position, so the expected texts do not depend on where in the
    // input a fault lies.
    return e.reason();
  }
  return "reads";
}

// In the format, the doubled braces are literal, so fields goes inside the braces of the fields
// object. The text in rest is put straight after the reviewed member and has to bring its own
// leading comma.
std::string with_fields(std::string_view fields, std::string_view rest = "") {
  return fmt::format(R"({{"schemaVersion":1,"revision":3,"fields":{{{}}},"reviewed":false{}}})",
                     fields, rest);
}

std::string with_submission(std::string_view submission) {
  return with_fields("", fmt::format(R"(,"submission":{})", submission));
}

constexpr std::string_view kField =
    R"("amount":{"value":"25000","source":"applicant","confirmed":true})";
// Left without its closing brace so that a case can add members; every use has to append the brace
// itself.
constexpr std::string_view kSubmission =
    R"({"status":"pending","startedAt":"t","approvedRevision":3)";

TEST(ApplicationRecord, ReadingIsStrictWithTheRecordsTexts) {
  const std::string field_keys =
      "one of `value`, `source`, `sourceDocument`, `confirmed`, `confirmedBy`, `candidate`";
  // The ids losApplicationId and sync1ApplicationId are two names for one member, so giving both
  // is a duplicate. The array forms differ in what may be left off: an application may drop its
  // last element, the submission, and a submission may end after three, while a field needs all
  // six even when the last are null. 4294967296 is one more than a u32 can hold.
  const std::pair<std::string, std::string> cases[] = {
      {with_fields(kField), "reads"},
      {with_fields(kField, R"(,"notes":1)"),
       "unknown field `notes`, expected one of `schemaVersion`, `revision`, `fields`, `reviewed`, "
       "`submission`"},
      {with_fields(R"("amount":{"value":"1","source":"applicant","confirmed":true,"note":1})"),
       "unknown field `note`, expected " + field_keys},
      {with_fields(R"("amount":{"value":"1","source":"document","confirmed":false,)"
                   R"("candidate":{"value":"42","sourceDocument":"d1","page":2}})"),
       "unknown field `page`, expected `value` or `sourceDocument`"},
      {with_fields(R"("amount":{"value":"1","source":"document","confirmed":false,)"
                   R"("candidate":{"value":"42"}})"),
       "missing field `sourceDocument`"},
      {with_fields(R"("amount":{"value":"1","confirmed":true})"), "missing field `source`"},
      {with_submission(std::string(kSubmission) + R"(,"sent":true})"),
       "unknown field `sent`, expected one of `status`, `startedAt`, `approvedRevision`, "
       "`submittedBy`, `los`, `losApplicationId`, `sync1ApplicationId`, `error`, `reconciledBy`"},
      {with_submission(std::string(kSubmission) +
                       R"(,"losApplicationId":"1","sync1ApplicationId":"2"})"),
       "duplicate field `losApplicationId`"},
      {with_submission(std::string(kSubmission) + R"(,"losApplicationId":true})"),
       "an application id is text or a number, not true"},
      {with_submission(std::string(kSubmission) + R"(,"losApplicationId":[1,"a"]})"),
       R"(an application id is text or a number, not [1,"a"])"},
      {with_submission(R"({"status":"Pending","startedAt":"t","approvedRevision":3})"),
       "unknown variant `Pending`, expected one of `pending`, `submitted`, `rejected`, `unknown`"},
      {with_submission(R"({"status":"sent","startedAt":"t","approvedRevision":3})"),
       "unknown variant `sent`, expected one of `pending`, `submitted`, `rejected`, `unknown`"},
      {with_submission(R"({"status":null,"startedAt":"t","approvedRevision":3})"),
       "expected value"},
      {with_submission(R"({"startedAt":"t","approvedRevision":3})"), "missing field `status`"},
      {R"({"schemaVersion":4294967296,"revision":3,"fields":{},"reviewed":false})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1,"revision":-1,"fields":{},"reviewed":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"schemaVersion":1,"revision":3,"revision":4,"fields":{},"reviewed":false})",
       "duplicate field `revision`"},
      {R"({"schemaVersion":1,"revision":3,"fields":{}})", "missing field `reviewed`"},
      {R"([1,3,{},false])", "reads"},
      {R"([1,3,{},false,null])", "reads"},
      {R"([1,3,{}])", "invalid length 3, expected struct Application with 5 elements"},
      {with_fields(R"("a":["1","applicant",null,true])"),
       "invalid length 5, expected struct Field with 6 elements"},
      {with_fields(R"("a":["1","applicant",null,true,null])"),
       "invalid length 5, expected struct Field with 6 elements"},
      {with_fields(R"("a":["1","applicant",null,true,null,null])"), "reads"},
      {with_submission(R"(["submitted","t",3])"), "reads"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure([&] { deserialize_application(c.first); }), c.second) << c.first;
  }
}

TEST(ApplicationRecord, WritingKeepsTheDeclaredOrderAndOmissions) {
  // sync1ApplicationId, a numeric id, fields in byte order, a later equal key winning.
  const Application read = deserialize_application(with_fields(
      R"("vin":{"value":"v","source":"applicant","sourceDocument":null,"confirmed":true},)"
      R"("Vin":{"value":"V","source":"staff","confirmed":true,"confirmedBy":"ann"},)"
      R"("amount":{"value":"1","source":"applicant","confirmed":false},)"
      R"("amount":{"value":"2","source":"document","sourceDocument":"d","confirmed":false,)"
      R"("candidate":{"value":"3","sourceDocument":"e"}})",
      R"(,"submission":{"status":"rejected","startedAt":"t","approvedRevision":2,)"
      R"("sync1ApplicationId":12345,"error":"no"})"));
  // The next line dereferences the submission, so the test has to stop here if there is none.
  ASSERT_TRUE(read.submission);
  // The id came in under its other name and as a number; it is held as text and written back as
  // losApplicationId.
  EXPECT_EQ(read.submission->los_application_id, "12345");
  const std::string written = serialize_application(read);
  // Field keys sort by byte, which puts the capital V of Vin ahead of amount and vin. An absent
  // sourceDocument or candidate is written as null, while an absent confirmedBy is left out, and
  // so is the submission's submittedBy. Of the two amount members only the later one, with the
  // value 2, is left.
  EXPECT_EQ(written,
            R"({"schemaVersion":1,"revision":3,"fields":{)"
            R"("Vin":{"value":"V","source":"staff","sourceDocument":null,"confirmed":true,)"
            R"("confirmedBy":"ann","candidate":null},)"
            R"("amount":{"value":"2","source":"document","sourceDocument":"d","confirmed":false,)"
            R"("candidate":{"value":"3","sourceDocument":"e"}},)"
            R"("vin":{"value":"v","source":"applicant","sourceDocument":null,"confirmed":true,)"
            R"("candidate":null}},"reviewed":false,)"
            R"("submission":{"status":"rejected","startedAt":"t","approvedRevision":2,)"
            R"("losApplicationId":"12345","error":"no"}})");
  // Reading the written text gives an equal record, so the added nulls and the renamed id lose
  // nothing.
  EXPECT_EQ(deserialize_application(written), read);

  // No submission (absent or null) is left out; the escapes of control characters.
  Application escaped = testing::application_of({{"note", testing::member_field("a\nb\x01\"\\")}});
  const std::string text = serialize_application(escaped);
  // The line break has a short escape, while the control character 1 has none and is written as a
  // four-digit hex escape.
  EXPECT_EQ(text,
            R"({"schemaVersion":1,"revision":1,"fields":{"note":{"value":"a\nb\u0001\"\\",)"
            R"("source":"applicant","sourceDocument":null,"confirmed":true,"candidate":null}},)"
            R"("reviewed":false})");
  EXPECT_EQ(deserialize_application(text), escaped);
  // The expected text is the one built with no submission at all, so null and absent end up alike.
  EXPECT_EQ(
      serialize_application(deserialize_application(with_fields("", R"(,"submission":null)"))),
      with_fields(""));

  // A pending submission with nothing optional: three members, as a value too.
  const Submission pending = deserialize_submission(std::string(kSubmission) + "}");
  // As a JSON value the members come out sorted by key, approvedRevision first, whereas the text
  // writer above puts status first.
  EXPECT_EQ(json::to_string(submission_value(pending)),
            R"({"approvedRevision":3,"startedAt":"t","status":"pending"})");
  EXPECT_EQ(json::to_string(status_value(Status::Unknown)), R"("unknown")");
}

// Reads `text` as T both from text and from its parsed value: both must agree on whether it
// reads, and on the record when it does. Answers the text reader's message, or "reads".
template <class T>
std::string input_failure(const std::string& text, T* out = nullptr) {
  // Both optionals stay empty when their read throws, so comparing the two further down also holds
  // for input that both readers refuse.
  std::optional<T> from_text;
  const std::string failure = read_failure([&] { from_text = read_input<T>(text); });
  std::optional<T> from_value;
  const std::string value_failure =
      read_failure([&] { from_value = read_input_value<T>(json::parse(text)); });
  // Only whether each form reads is compared, not the wording of the failures; the value reader's
  // text is printed to help when the two disagree.
  EXPECT_EQ(failure == "reads", value_failure == "reads") << text << ": " << value_failure;
  EXPECT_EQ(from_text, from_value) << text;
  // The caller's record is written only on success, so it keeps its earlier content after a
  // refused read.
  if (out != nullptr && from_text) *out = *from_text;
  return failure;
}

TEST(InputRecords, ReadAlikeFromTextAndValues) {
  Update update;
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":3})", &update), "reads");
  // A record with nothing but the revision set stands for the defaults: comparing whole records
  // shows that each member left out of the input keeps its default.
  Update only_revision;
  only_revision.expected_revision = 3;
  EXPECT_EQ(update, only_revision);
  EXPECT_EQ(input_failure<Update>(R"({"fields":{}})"), "missing field `expectedRevision`");
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":"3"})"),
            R"(invalid type: string "3", expected u64)");
  // 3.0 is refused even though its value is whole. Only the refusal is checked, not its wording.
  EXPECT_NE(input_failure<Update>(R"({"expectedRevision":3.0})"), "reads");
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":-1})"),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":3,"note":"x"})"),
            "unknown field `note`, expected one of `expectedRevision`, `fields`, `source`, "
            "`sourceDocument`, `confirm`, `acceptCandidates`, `dismissCandidates`");
  // Leaving fields out is fine, as the first read shows, but an explicit null is refused, and the
  // same holds for the confirm list. By contrast source and sourceDocument do take null, and
  // source then reads as not given.
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":3,"fields":null})"),
            "invalid type: null, expected a map");
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":3,"confirm":null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(input_failure<Update>(R"({"expectedRevision":3,"fields":{"amount":null},"source":null,)"
                                  R"("sourceDocument":null})",
                                  &update),
            "reads");
  // A null inside fields is kept as a key with no value, not dropped, so it can be told apart from
  // a key that was not sent.
  EXPECT_EQ(update.fields, (FieldTexts{{"amount", std::nullopt}}));
  EXPECT_EQ(update.source, std::nullopt);

  PickInput pick;
  EXPECT_EQ(input_failure<PickInput>(R"({"expectedRevision":3,"membership":null})", &pick),
            "reads");
  PickInput only_pick;
  only_pick.expected_revision = 3;
  EXPECT_EQ(pick, only_pick);
  // The choice may also be written as an object whose single key names it and whose value is null;
  // the decision of a ConsentInput below takes this form too.
  EXPECT_EQ(
      input_failure<PickInput>(R"({"expectedRevision":3,"membership":{"joining":null}})", &pick),
      "reads");
  EXPECT_EQ(pick.membership, MembershipKind::Joining);
  EXPECT_EQ(input_failure<PickInput>(R"({"expectedRevision":3,"add":null})"),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(input_failure<PickInput>(R"({"expectedRevision":3,"add":[],"note":1})"),
            "unknown field `note`, expected one of `expectedRevision`, `add`, `remove`, "
            "`membership`");
  // The array form may stop early, here after the revision and add, leaving off remove and
  // membership. The empty array below is refused because the revision is required.
  EXPECT_EQ(input_failure<PickInput>(R"([3,["a"]])", &pick), "reads");
  EXPECT_EQ(pick.add, std::vector<std::string>{"a"});
  EXPECT_EQ(input_failure<PickInput>(R"([])"),
            "invalid length 0, expected struct PickInput with 4 elements");

  ConsentInput consent;
  EXPECT_EQ(
      input_failure<ConsentInput>(
          R"({"expectedRevision":1,"consent":"esign","decision":{"declined":null}})", &consent),
      "reads");
  EXPECT_EQ(consent.decision, ConsentDecision::Declined);
  EXPECT_EQ(input_failure<ConsentInput>(R"({"expectedRevision":1,"consent":"esign"})"),
            "missing field `decision`");
  // An explicit null is a different fault from a missing decision and gets a different text.
  EXPECT_EQ(
      input_failure<ConsentInput>(R"({"expectedRevision":1,"consent":"esign","decision":null})"),
      "expected value");
  EXPECT_EQ(
      input_failure<ConsentInput>(R"({"expectedRevision":1,"consent":"esign","decision":"maybe"})"),
      "unknown variant `maybe`, expected `accepted` or `declined`");

  UpdateInput opening;
  EXPECT_EQ(
      input_failure<UpdateInput>(R"({"expectedRevision":2,"fields":{"a":"1","b":null}})", &opening),
      "reads");
  EXPECT_EQ(opening.fields, (FieldTexts{{"a", "1"}, {"b", std::nullopt}}));
  // Here fields is required, unlike in Update, where the revision alone is enough.
  EXPECT_EQ(input_failure<UpdateInput>(R"({"expectedRevision":2})"), "missing field `fields`");

  LosSetup setup;
  EXPECT_EQ(input_failure<LosSetup>(R"({"provider":"staff"})", &setup), "reads");
  // Values left out become an empty object, not null.
  EXPECT_EQ(json::to_string(setup.values), "{}");
  EXPECT_EQ(input_failure<LosSetup>(R"({"provider":"sync1","values":{"branchId":7}})", &setup),
            "reads");
  // The contents of values are kept as JSON, so the number 7 stays a number and is not turned into
  // text.
  EXPECT_EQ(json::to_string(setup.values), R"({"branchId":7})");
  EXPECT_EQ(input_failure<LosSetup>(R"({"provider":null})"),
            "invalid type: null, expected a string");
  EXPECT_NE(input_failure<LosSetup>(R"({"provider":"staff","values":[]})"), "reads");
}

}  // namespace
}  // namespace norva::loan_application
