/*
 * Turns an operation name and its JSON arguments into CU*Answers requests and shapes the answers
 * into the JSON handed back. cuanswers_call picks the function; most build a path and leave
 * session, status check and masking to cuanswers_member_op. search_members, topics and the second
 * half of get_member send through the lower-level client calls instead, because they treat certain
 * statuses in their own way, so they must check the status and parse the body themselves. A null
 * result means that the member or the item is unknown, while refusals and failed requests are
 * thrown. Nothing is kept here between calls.
 */
#include "norva-connectors/src/core_banking/cuanswers/operations.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "norva-connectors/src/core_banking/cuanswers/client.hpp"
#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {

namespace {

// Pairs the word a caller may give with the word the request path uses; only words listed in a
// table can reach a path.
struct Word {
  std::string_view argument;
  std::string_view path;
};

// The two columns differ for loan, certificate and credit_card, so the argument cannot go into the
// path as it stands: `credit_card` gives "/accounts/creditcards/{id}/info".
constexpr Word kAccountKinds[] = {
    {"savings", "savings"},          {"checking", "checking"},       {"loan", "loans"},
    {"certificate", "certificates"}, {"credit_card", "creditcards"}, {"escrow", "escrow"}};

constexpr Word kPostedFilters[] = {{"all", "all"},           {"ach", "ach"},
                                   {"checks", "checks"},     {"debit_card", "debitcard"},
                                   {"deposits", "deposits"}, {"withdrawals", "withdrawals"}};

// `key` becomes the member name in the combined result, `label` appears in error texts only, and
// `path` is what is requested.
struct Topic {
  std::string_view key;
  std::string_view label;
  std::string_view path;
};

constexpr Topic kAchTopics[] = {{"Pending", "pending ACH", "/ach/pending"},
                                {"Depositors", "ACH deposits", "/ach/deposits"}};
constexpr Topic kTaxTopics[] = {
    {"Active", "dividend and interest totals", "/accounts/dividendinterest/active"},
    {"Closed", "closed-account dividend totals", "/accounts/dividendinterest/closed"},
    {"PreviousYearTax", "previous-year tax totals", "/accounts/dividendinterest/previoustax"}};

// Being [[noreturn]], this lets callers dereference an optional or a pointer right after the check
// that refuses its empty case, with no else branch.
[[noreturn]] void refuse(const std::string& message) { throw MessageError(message); }

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

// Exact, case-sensitive match. The pointer leads into the caller's table, so it lives as long as
// that table; null means the word is not listed.
const Word* find_word(std::span<const Word> words, std::string_view argument) {
  for (const Word& word : words) {
    if (word.argument == argument) return &word;
  }
  return nullptr;
}

// Searches by name with the credit union's own headers and no member session. A 400 is read in two
// ways, by its body, and only one of them is tried again. The result is an array, empty when the
// answer has no MemberInfos array.
json::Value search_members(ConnectorHost& host, const json::Value& args,
                           const std::stop_token& stop) {
  const std::optional<std::string> last = text_argument(args, "last_name");
  if (!last) {
    refuse("provide `last_name`; `first_name` (or just its first letters) narrows the search.");
  }
  const std::string first = text_argument(args, "first_name").value_or("");
  const CuAnswersSettings settings = cuanswers_settings(host, stop);
  json::Value::Object body;
  body.insert_or_assign("MemberFirstName", json::Value(first));
  body.insert_or_assign("MemberLastName", json::Value(*last));
  const json::Value body_value(std::move(body));
  HttpReply answer;
  // This loop resends after a core failure reported in an answer; transport retries happen inside
  // cuanswers_send and are not counted here.
  for (size_t resends = 0;; ++resends) {
    answer = cuanswers_send(host, settings, "POST", "/trustedsource/membersearch", &body_value,
                            nullptr, stop);
    if (is_success(answer.status)) break;
    if (answer.status != 400) throw cuanswers_error("member search", answer);
    // A 400 with a non-blank string ErrorCode means that the core failed. Anything else, such as
    // {"ErrorCode":" "}, a numeric code or a body that is not JSON, is taken as too many matches,
    // where sending the same names again would not help.
    bool core_failure = false;
    try {
      const json::Value value = json::parse(answer.body);
      const json::Value* code = value.is_object() ? value.find("ErrorCode") : nullptr;
      core_failure = code != nullptr && code->is_string() &&
                     !json::trim_unicode(code->as_string()->view()).empty();
    } catch (const std::exception&) {
      // Not JSON: no ErrorCode.
    }
    if (!core_failure) {
      refuse(
          fmt::format("CU*Answers found too many members named {} {} to list; add more of the "
                      "first name to narrow it.",
                      *last, first));
    }
    // With n waits there are at most n + 1 searches: for two waits, the sends at resends 0, 1 and
    // 2, then this error. The last answer goes along as the nested HTTP error.
    if (resends >= std::size(kCommonRetryWaits)) {
      throw MessageError("the credit union's core could not be read; try again later",
                         std::make_exception_ptr(cuanswers_error("member search", answer)));
    }
    sleep_for_retry(host.host_env(), kCommonRetryWaits[resends], stop);
  }
  json::Value value;
  try {
    value = json::parse(answer.body);
  } catch (const std::exception& e) {
    refuse(fmt::format("CU*Answers {} returned an unreadable body: {}", "member search", e.what()));
  }
  // Must come before the entries are moved out below, since this path does not pass through
  // cuanswers_member_op and its masking.
  cuanswers_mask_account(value);
  json::Value::Array members;
  if (json::Value* infos = value.is_object() ? value.find("MemberInfos") : nullptr;
      infos != nullptr && infos->is_array()) {
    // Keeps the first entry for each AccountBase, in the answer's order, comparing the values by
    // their JSON text. Bases 12, 15, 12 leave two entries. Entries without an AccountBase cannot
    // be compared and are all kept.
    std::set<std::string, std::less<>> seen;
    for (json::Value& member : *infos->as_array()) {
      const json::Value* base = member.is_object() ? member.find("AccountBase") : nullptr;
      if (base != nullptr && !seen.insert(json::to_string(*base)).second) continue;
      members.push_back(std::move(member));
    }
  }
  return json::Value(std::move(members));
}

// Joins two requests: the profile, then the username that tells whether the member uses online
// banking. The profile decides whether there is a result; a failed status on the second request
// leaves only the enrolment unknown.
json::Value get_member(ConnectorHost& host, const json::Value& args, const std::stop_token& stop) {
  json::Value profile =
      cuanswers_member_op(host, args, "member lookup", "GET", "/members", nullptr, stop);
  if (profile.is_null()) return profile;
  // Read again because cuanswers_member_op returns only the answer, not the account base or the
  // settings it used.
  const uint64_t account_base = cuanswers_account_base(args);
  const CuAnswersSettings settings = cuanswers_settings(host, stop);
  const std::optional<HttpReply> answer = cuanswers_member_request(
      host, settings, account_base, "GET", "/members/username", nullptr, stop);
  if (!answer) return json::Value(nullptr);
  // Three outcomes: true for a non-blank Username, false for a blank one, and null when the status
  // is not 2xx, the body is unreadable or Username is not a string. Callers must not take null for
  // "not enrolled".
  json::Value enrolled(nullptr);
  if (is_success(answer->status)) {
    try {
      const json::Value value = json::parse(answer->body);
      const json::Value* name = value.is_object() ? value.find("Username") : nullptr;
      if (name != nullptr && name->is_string()) {
        enrolled = json::Value(!json::trim_unicode(name->as_string()->view()).empty());
      }
    } catch (const std::exception&) {
      // An unreadable answer leaves the enrolment unknown.
    }
  }
  // Only an object can take the two extra members; another kind of JSON value is returned
  // unchanged. An AccountBase already in the profile is replaced by the number asked for.
  if (json::Value::Object* object = profile.as_object()) {
    object->insert_or_assign("AccountBase",
                             json::Value(static_cast<unsigned long long>(account_base)));
    object->insert_or_assign("online_banking_enrolled", std::move(enrolled));
  }
  return profile;
}

// Null means no such member, while an answer without an Accounts array gives an empty list; keep
// the two apart.
json::Value get_accounts(ConnectorHost& host, const json::Value& args,
                         const std::stop_token& stop) {
  json::Value answer =
      cuanswers_member_op(host, args, "account list", "GET", "/accounts/member", nullptr, stop);
  if (answer.is_null()) return answer;
  json::Value* accounts = answer.is_object() ? answer.find("Accounts") : nullptr;
  if (accounts == nullptr || !accounts->is_array()) return json::Value::array();
  // Moved into its own value first, because `accounts` points into `answer`, which ends with this
  // function.
  json::Value list = std::move(*accounts);
  return list;
}

// A missing `kind` becomes the empty string, which matches no table entry, so the argument is in
// effect required.
json::Value get_account(ConnectorHost& host, const json::Value& args, const std::stop_token& stop) {
  const std::string id = cuanswers_account_id(args);
  const std::string kind = text_argument(args, "kind").value_or("");
  const Word* word = find_word(kAccountKinds, kind);
  if (word == nullptr) {
    refuse(
        fmt::format("`kind` must be savings, checking, loan, certificate, credit_card or "
                    "escrow (got {}).",
                    kind));
  }
  return cuanswers_member_op(host, args, "account detail", "GET",
                             fmt::format("/accounts/{}/{}/info", word->path, id), nullptr, stop);
}

// Builds one of three paths by `kind`, posted when not given. Paging goes to posted and holds
// only, and `filter` and the dates are read for posted only, so a wrong filter beside `pending` or
// `holds` is ignored, not refused.
json::Value get_activity(ConnectorHost& host, const json::Value& args,
                         const std::stop_token& stop) {
  const std::string id = cuanswers_account_id(args);
  const std::string kind = text_argument(args, "kind").value_or("posted");
  const std::string filter = text_argument(args, "filter").value_or("all");
  // Out-of-range paging is pulled into range instead of refused: page_size 0 becomes 1 and 500
  // becomes 100, and page 0 becomes 1.
  const uint64_t page_size =
      std::clamp<uint64_t>(cuanswers_whole_number(args, "page_size").value_or(25), 1, 100);
  const uint64_t page = std::max<uint64_t>(cuanswers_whole_number(args, "page").value_or(1), 1);
  std::string path;
  if (kind == "holds") {
    path = fmt::format("/accounts/{}/heldfunds?pagesize={}&pagenumber={}", id, page_size, page);
  } else if (kind == "pending") {
    path = fmt::format("/accounts/{}/transactions/pending/all", id);
  } else if (kind == "posted") {
    const Word* word = find_word(kPostedFilters, filter);
    if (word == nullptr) {
      refuse(fmt::format(
          "`filter` must be all, ach, checks, debit_card, deposits or withdrawals (got {}).",
          filter));
    }
    // Collected as parts so that an absent date leaves no empty parameter. With no dates, the
    // defaults and filter debit_card, the path ends in
    // "/transactions/debitcard?pagesize=25&pagenumber=1".
    std::vector<std::string> query = {fmt::format("pagesize={}", page_size),
                                      fmt::format("pagenumber={}", page)};
    if (std::optional<std::string> start = cuanswers_date_arg(args, "start_date")) {
      query.push_back("startdate=" + *start);
    }
    if (std::optional<std::string> end = cuanswers_date_arg(args, "end_date")) {
      query.push_back("enddate=" + *end);
    }
    path = fmt::format("/accounts/{}/transactions/{}?{}", id, word->path, fmt::join(query, "&"));
  } else {
    refuse(fmt::format("`kind` must be posted, pending or holds (got {}).", kind));
  }
  return cuanswers_member_op(host, args, "account activity", "GET", path, nullptr, stop);
}

json::Value get_loan_options(ConnectorHost& host, const json::Value& args,
                             const std::stop_token& stop) {
  const std::string id = cuanswers_account_id(args);
  return cuanswers_member_op(host, args, "loan payment options", "GET",
                             fmt::format("/accounts/loans/{}/payment", id), nullptr, stop);
}

// The calculation needs the loan's suffix. When the caller gives none, it is first fetched through
// get_loan_options with the same arguments, which costs one more operation; `term` is checked
// before that.
json::Value calculate_loan_payment(ConnectorHost& host, const json::Value& args,
                                   const std::stop_token& stop) {
  const std::string id = cuanswers_account_id(args);
  const std::optional<uint64_t> term = cuanswers_whole_number(args, "term");
  if (!term || *term < 1 || *term > 600) {
    refuse("provide `term`, the new number of payments (1-600).");
  }
  std::optional<std::string> suffix = text_argument(args, "suffix");
  if (!suffix) {
    const json::Value options = get_loan_options(host, args, stop);
    // Null here means that the member or the loan was not found, and it is passed on as this
    // operation's own result.
    if (options.is_null()) return options;
    const json::Value* given = options.is_object() ? options.find("Suffix") : nullptr;
    if (given == nullptr || !given->is_string()) {
      refuse("CU*Answers did not give this loan's suffix.");
    }
    // Copied out because `options` ends with this block, while the suffix is needed for the body
    // below.
    suffix = given->as_string()->str();
  }
  json::Value::Object body;
  body.insert_or_assign("Suffix", json::Value(*suffix));
  body.insert_or_assign("Term", json::Value(static_cast<unsigned long long>(*term)));
  const json::Value body_value(std::move(body));
  return cuanswers_member_op(host, args, "loan payment calculation", "POST",
                             fmt::format("/accounts/loans/{}/calculate", id), &body_value, stop);
}

json::Value get_transaction(ConnectorHost& host, const json::Value& args,
                            const std::stop_token& stop) {
  const std::string id = cuanswers_account_id(args);
  const std::optional<uint64_t> transaction = cuanswers_whole_number(args, "transaction_id");
  if (!transaction) refuse("provide `transaction_id`, the TransactionId from get_activity.");
  return cuanswers_member_op(host, args, "transaction detail", "GET",
                             fmt::format("/accounts/{}/transactions/{}", id, *transaction), nullptr,
                             stop);
}

// With `account_id` the names are those on that account; without it, those on the membership.
json::Value get_owners(ConnectorHost& host, const json::Value& args, const std::stop_token& stop) {
  std::string path = "/members/secondarynames";
  if (text_argument(args, "account_id")) {
    path = fmt::format("/accounts/{}/secondarynames", cuanswers_account_id(args));
  }
  return cuanswers_member_op(host, args, "secondary names", "GET", path, nullptr, stop);
}

// Sends one request per topic, in table order, and gathers the answers in one object under the
// topics' keys. Account base and settings are read once for the whole list. A failure part of the
// way through throws, and the topics already gathered are lost.
json::Value topics(ConnectorHost& host, const json::Value& args, std::span<const Topic> list,
                   const std::stop_token& stop) {
  const uint64_t account_base = cuanswers_account_base(args);
  const CuAnswersSettings settings = cuanswers_settings(host, stop);
  json::Value::Object result;
  for (const Topic& topic : list) {
    const std::optional<HttpReply> answer =
        cuanswers_member_request(host, settings, account_base, "GET", topic.path, nullptr, stop);
    // No such member voids the whole result, whereas the 404 below concerns one topic: it becomes
    // null under its key and the rest are still asked for.
    if (!answer) return json::Value(nullptr);
    if (answer->status == 404) {
      result.insert_or_assign(topic.key, json::Value(nullptr));
      continue;
    }
    if (!is_success(answer->status)) throw cuanswers_error(topic.label, *answer);
    json::Value value;
    try {
      value = json::parse(answer->body);
    } catch (const std::exception& e) {
      refuse(fmt::format("CU*Answers {} returned an unreadable body: {}", topic.label, e.what()));
    }
    // These answers skip cuanswers_member_op, so they have to be masked here, before they are
    // stored.
    cuanswers_mask_account(value);
    result.insert_or_assign(topic.key, std::move(value));
  }
  return json::Value(std::move(result));
}

// Any 2xx answer passes, and the body is not read: the point is that the base URL, the AppKey and
// the CUID are accepted. A 400 fails at once here, without the second look search_members gives
// it. The result shows the URL and the credit union but not the key.
json::Value test_connection(ConnectorHost& host, const std::stop_token& stop) {
  const CuAnswersSettings settings = cuanswers_settings(host, stop);
  json::Value::Object body;
  body.insert_or_assign("MemberFirstName", json::Value(""));
  body.insert_or_assign("MemberLastName", json::Value(kCuAnswersTestSurname));
  const json::Value body_value(std::move(body));
  const HttpReply answer = cuanswers_send(host, settings, "POST", "/trustedsource/membersearch",
                                          &body_value, nullptr, stop);
  if (!is_success(answer.status)) throw cuanswers_error("connection test", answer);
  json::Value::Object result;
  result.insert_or_assign("baseUrl", json::Value(settings.base_url));
  result.insert_or_assign("creditUnion", json::Value(settings.credit_union_id));
  result.insert_or_assign("ok", json::Value(true));
  return json::Value(std::move(result));
}

}  // namespace

// Names are compared exactly. get_ach and get_tax_summary share one function and differ by table,
// and test_connection takes no arguments. The final refusal does not return, which is why no
// return follows it.
json::Value cuanswers_call(ConnectorHost& host, std::string_view operation, const json::Value& args,
                           std::stop_token stop) {
  if (operation == "search_members") return search_members(host, args, stop);
  if (operation == "get_member") return get_member(host, args, stop);
  if (operation == "get_accounts") return get_accounts(host, args, stop);
  if (operation == "get_account") return get_account(host, args, stop);
  if (operation == "get_activity") return get_activity(host, args, stop);
  if (operation == "get_loan_options") return get_loan_options(host, args, stop);
  if (operation == "calculate_loan_payment") return calculate_loan_payment(host, args, stop);
  if (operation == "get_transaction") return get_transaction(host, args, stop);
  if (operation == "get_owners") return get_owners(host, args, stop);
  if (operation == "get_ach") return topics(host, args, kAchTopics, stop);
  if (operation == "get_tax_summary") return topics(host, args, kTaxTopics, stop);
  if (operation == "test_connection") return test_connection(host, stop);
  refuse(fmt::format("cuanswers: unsupported operation `{}`", operation));
}

}  // namespace norva::connectors
