/*
 * Answers three chat questions about credit union members: who matches a name, what one member's
 * profile holds, and who owns, is paid into or is taxed on the member's accounts. Each call checks
 * its arguments first, sends one operation through call_cuanswers, returns a failure text as it
 * stands, and otherwise pairs a short sentence with the connector's JSON. A null answer to a
 * lookup by account number means that nothing was found. The tool classes have no fields, so a
 * call depends only on its arguments and the chat context.
 */
#include "norva-banking-tools/src/cuanswers_members.hpp"

#include <fmt/format.h>

#include "norva-banking-tools/src/cuanswers_common.hpp"
#include "norva-banking-tools/src/holdings.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/related_parties.hpp"

namespace norva::banking_tools {

namespace {

// The schema texts are parsed on each definition() call, so a slip in their JSON shows up when the
// tool is described and not at compile time.
struct Texts {
  static constexpr std::string_view kSearchDescription =
      "Find members of the credit union in CU*Answers by last name, and optionally the first "
      "name or its first letters. Each match gives the member's account number (AccountBase) "
      "and what the member holds.";
  static constexpr std::string_view kSearchSchema =
      R"({"type":"object","properties":{"last_name":{"type":"string"},)"
      R"("first_name":{"type":"string","description":"The first name, or its first letters, )"
      R"(to narrow the search."}},"required":["last_name"],"additionalProperties":false})";
  static constexpr std::string_view kMemberDescription =
      "Show one member's profile from CU*Answers by account number, as a member card.";
  static constexpr std::string_view kMemberSchema =
      R"({"type":"object","properties":{"account_base":{"type":"string","description":)"
      R"("The member's account number (AccountBase from cuanswers_search_members)."}},)"
      R"("required":["account_base"],"additionalProperties":false})";
  static constexpr std::string_view kDetailsDescription =
      "Answer one question about a CU*Answers member: the owners (joint owners, co-signers and "
      "beneficiaries, of the membership or of one account), the direct deposits, or the "
      "dividends and interest for tax.";
  static constexpr std::string_view kNoLastName = "Error: give the member's last name.";
  // Used through fmt::runtime, which turns off the compile-time format check. The callers pass one
  // argument, so a second placeholder here would throw while a call is being answered.
  static constexpr std::string_view kNoMember = "No CU*Answers member has account number {}.";
};

// One kind of question: `topic` is both the argument value and the key of the attached JSON block,
// `operation` is the connector call, and `label` is the wording in the result sentence.
struct Topic {
  std::string_view topic;
  std::string_view operation;
  std::string_view label;
};
// A new row also needs its value in the schema's enum and in the refusal text of GetMemberDetails,
// and a branch where the summary is chosen, since the last branch there treats every remaining
// topic as tax.
constexpr Topic kTopics[] = {{"owners", "get_owners", "owners"},
                             {"direct_deposits", "get_ach", "ACH"},
                             {"tax", "get_tax_summary", "dividends and interest"}};

// Adds up numeric `field` over all entries of the answer's Active and Closed arrays.
double year_sum(const json::Value& answer, std::string_view field) {
  // Closed accounts count too, since they may have earned earlier in the year. With 10 and 2.5
  // under Active and 1 under Closed the sum is 13.5. A missing list, or an entry without a number
  // in this field, adds nothing.
  double sum = 0;
  for (const std::string_view list : {"Active", "Closed"}) {
    const json::Value* items = answer.is_object() ? answer.find(list) : nullptr;
    if (items == nullptr || !items->is_array()) continue;
    for (const json::Value& item : *items->as_array()) {
      const json::Value* v = item.is_object() ? item.find(field) : nullptr;
      if (v != nullptr && v->is_number()) sum += v->as_f64().value_or(0);
    }
  }
  return sum;
}

// The value must be an object, because find is called without a check; tax_summary_text tests that
// before calling.
double number_or_zero(const json::Value& object, std::string_view field) {
  const json::Value* v = object.find(field);
  return v != nullptr && v->is_number() ? v->as_f64().value_or(0) : 0;
}

// Searches by last name, with the first name as an optional filter, and leaves the wording of the
// result to member_search_result.
class SearchMembers final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return cuanswers_credential_sets(); }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"cuanswers_search_members", std::string(Texts::kSearchDescription),
                                json::parse(Texts::kSearchSchema)};
  }
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> last = chat::arg_text(arguments, "last_name");
    // Refused before the connector is called, so a search never runs without a last name.
    if (!last) return chat::ToolOutput::plain(std::string(Texts::kNoLastName));
    const std::string first = chat::arg_text(arguments, "first_name").value_or("");
    json::Value args = json::Value::object();
    args["last_name"] = json::Value(*last);
    // Sent even when no first name was given, then as an empty text, so the operation gets both
    // fields on every call.
    args["first_name"] = json::Value(first);
    CuAnswersOutcome outcome = call_cuanswers(context, "search_members", args, stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    // Trimming removes the space left over when there is no first name: "" and "Smith" give "
    // Smith", then "Smith".
    const std::string searched(json::trim_unicode(fmt::format("{} {}", first, *last)));
    return member_search_result(std::get<json::Value>(outcome), searched);
  }
};

// Fetches one member, saves a card of the profile as a chat artifact, and returns the profile as
// JSON.
class GetMember final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return cuanswers_credential_sets(); }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"cuanswers_get_member", std::string(Texts::kMemberDescription),
                                json::parse(Texts::kMemberSchema)};
  }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"user", "teal", "Look up a member",
                              "A member's profile in CU*Answers by account number.",
                              "Look up member 123456 in CU*Answers"};
  }
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const AccountBase account = account_base_arg(arguments);
    if (!account.digits) return chat::ToolOutput::plain(account.refusal);
    json::Value args = json::Value::object();
    args["account_base"] = json::Value(*account.digits);
    CuAnswersOutcome outcome = call_cuanswers(context, "get_member", args, stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    json::Value& member = std::get<json::Value>(outcome);
    // Null is the connector's successful answer for an unknown account number, so it gets its own
    // sentence and no card is saved.
    if (member.is_null()) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNoMember), *account.digits));
    }
    // The name and the card are built while `member` is still whole; it is moved into the result
    // at the end.
    const std::string name = member_display_name(member);
    const std::string card = render_member_card(member);
    // The card is an extra: if saving it fails, the member's data is still returned. Only a
    // failure after a stop request is passed on, so that a cancelled turn really ends.
    try {
      context.save_artifact({"customer",
                             "text/html",
                             chat::Bytes(card.begin(), card.end()),
                             {{"name", name}, {"sourceName", "CU*Answers"}}},
                            stop);
    } catch (const std::exception&) {
      if (stop.stop_requested()) throw;
    }
    return attach_object(fmt::format("CU*Answers member {}: {}.", *account.digits, name), "member",
                         std::move(member));
  }
};

// Answers one topic per call, using the kTopics row to pick the operation, the wording and the key
// of the attached block.
class GetMemberDetails final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return cuanswers_credential_sets(); }
  chat::ToolDefinition definition() const override {
    // Assembled in code, not parsed from one text, so that the two account properties come from
    // the shared helpers in cuanswers_common.
    json::Value schema = json::Value::object();
    schema["type"] = json::Value("object");
    json::Value properties = json::Value::object();
    properties["account_base"] = account_base_property();
    properties["topic"] =
        json::parse(R"({"type":"string","enum":["owners","direct_deposits","tax"]})");
    properties["account_id"] = account_id_property();
    schema["properties"] = std::move(properties);
    schema["required"] = json::parse(R"(["account_base","topic"])");
    schema["additionalProperties"] = json::Value(false);
    return chat::ToolDefinition{"cuanswers_get_member_details",
                                std::string(Texts::kDetailsDescription), std::move(schema)};
  }
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const AccountBase account = account_base_arg(arguments);
    if (!account.digits) return chat::ToolOutput::plain(account.refusal);
    const std::optional<std::string> topic_text = chat::arg_text(arguments, "topic");
    const Topic* topic = nullptr;
    for (const Topic& t : kTopics) {
      // The match is exact and case-sensitive. A missing topic is an empty optional, which equals
      // no row, so it ends in the same refusal as an unknown one. The pointer refers to the static
      // table and stays valid after the loop.
      if (topic_text == t.topic) topic = &t;
    }
    if (topic == nullptr) {
      return chat::ToolOutput::plain("Error: give topic (owners, direct_deposits, tax).");
    }
    json::Value args = json::Value::object();
    args["account_base"] = json::Value(*account.digits);
    std::optional<std::string> account_id;
    // Read for owners only, where it narrows the question from the membership to one account. For
    // the other topics a given account_id is dropped, and the not-found text below then speaks of
    // the member.
    if (topic->topic == "owners") account_id = chat::arg_text(arguments, "account_id");
    if (account_id) args["account_id"] = json::Value(*account_id);
    CuAnswersOutcome outcome = call_cuanswers(context, topic->operation, args, stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    json::Value& answer = std::get<json::Value>(outcome);
    if (answer.is_null()) {
      // With an account id in the request, null is reported as a missing account of this member.
      // The id is free text from the arguments, so it is written as a JSON string, quoted and
      // escaped: an id of 12A appears as "12A".
      if (account_id) {
        return chat::ToolOutput::plain(fmt::format("CU*Answers has no account {} for member {}.",
                                                   json::to_string(json::Value(*account_id)),
                                                   *account.digits));
      }
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNoMember), *account.digits));
    }
    // The summary has to be made before the answer is moved into the attached block below.
    std::string summary;
    if (topic->topic == "owners") {
      summary = loan_tools::related_parties_line(answer);
    } else if (topic->topic == "direct_deposits") {
      summary = chat::deposit_summary_line(answer);
    } else {
      summary = tax_summary_text(answer);
    }
    return attach_object(
        fmt::format("CU*Answers member {} {}: {}.", *account.digits, topic->label, summary),
        topic->topic, std::move(answer));
  }
};

}  // namespace

// One line per match, with the colon only when there are holdings to list: "Ann Lee — 123456: ..."
// or just "Ann Lee — 123456".
std::string member_match_line(const json::Value& match) {
  const std::string holdings = member_holdings_summary(match);
  return fmt::format("{} \u2014 {}{}", member_display_name(match),
                     chat::arg_text(match, "AccountBase").value_or(""),
                     holdings.empty() ? "" : ": " + holdings);
}

chat::ToolOutput member_search_result(const json::Value& answer, std::string_view searched) {
  const json::Value::Array* matches = answer.as_array();
  // Anything but an array lands here, null included, so an odd answer is not mistaken for a search
  // without matches, which is the empty array below.
  if (matches == nullptr) {
    return chat::ToolOutput::plain("Error: CU*Answers returned matches in an unexpected shape: " +
                                   json::to_string(answer));
  }
  if (matches->empty()) {
    return chat::ToolOutput::plain(fmt::format("No CU*Answers member is named {}.", searched));
  }
  json::Value summary = json::Value::array();
  // The lines keep the order of the matches, so entry n of "summary" describes entry n of
  // "matches".
  for (const json::Value& match : *matches) {
    summary.as_array()->push_back(json::Value(member_match_line(match)));
  }
  json::Value attached = json::Value::object();
  // Copied, since the answer comes in by const reference. The block has two members, which is why
  // attach_object, made for a single key, is not used.
  attached["matches"] = answer;
  attached["summary"] = std::move(summary);
  return chat::ToolOutput::with_blocks(
      fmt::format("CU*Answers: {} member{} named {}.", matches->size(), plural_s(matches->size()),
                  searched),
      {inference::TextBlock{json::to_string(attached)}});
}

// The current year is summed over the account lists, while the previous year is read from one
// ready-made object, PreviousYearTax. Without that object the text ends after the current year.
// With Year "2023" the second part starts "; 2023 dividends", and without a Year it starts "; last
// year dividends".
std::string tax_summary_text(const json::Value& answer) {
  std::string text = fmt::format("this year dividends {}, interest {}",
                                 chat::format_money(year_sum(answer, "CurrentYearDividends")),
                                 chat::format_money(year_sum(answer, "CurrentYearInterest")));
  const json::Value* previous = answer.is_object() ? answer.find("PreviousYearTax") : nullptr;
  if (previous != nullptr && previous->is_object()) {
    text += fmt::format("; {} dividends {}, interest {}",
                        chat::arg_text(*previous, "Year").value_or("last year"),
                        chat::format_money(number_or_zero(*previous, "Dividends")),
                        chat::format_money(number_or_zero(*previous, "Interest")));
  }
  return text;
}

// The variant is accepted to fit the common factory signature and has no effect; the same holds
// for the two factories below.
chat::ToolHandle make_cuanswers_search_members(chat::ToolVariant) {
  return std::make_shared<SearchMembers>();
}
chat::ToolHandle make_cuanswers_get_member(chat::ToolVariant) {
  return std::make_shared<GetMember>();
}
chat::ToolHandle make_cuanswers_get_member_details(chat::ToolVariant) {
  return std::make_shared<GetMemberDetails>();
}

}  // namespace norva::banking_tools
