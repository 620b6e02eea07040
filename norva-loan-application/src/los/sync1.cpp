/*
 * Connects the loan-system interface to Sync1. Setup values become a mapping, mapping and
 * application become a payload, and the gateway's answers become ids, messages and status
 * summaries. For a submission that failed, sync1_is_rejection judges from the error whether the
 * application was turned away, while find_existing looks for one that already carries the notebook
 * id. Failures are handled by what they leave unknown: some end the call, others just mark the
 * result as incomplete.
 */
#include "norva-loan-application/src/los/sync1.hpp"

#include <utility>

#include <fmt/format.h>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/loan_system/sync1/environments.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"
#include "norva-loan-application/src/sync1/payload.hpp"
#include "norva-loan-application/src/sync1_options/options.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::loan_application {

namespace {

// Serves both as the page size asked for and as the limit find_existing measures the answer
// against when no total is given.
constexpr size_t kSearchTake = 10;

// The setup values as the mapping they stand for; "the Sync1 setup does not read" around the
// reader's error.
Sync1Mapping read_mapping(const json::Value& values) {
  try {
    return deserialize_sync1_mapping(sync1_mapping_from_setup(&values));
  } catch (const json::Error&) {
    std::throw_with_nested(LendingError("the Sync1 setup does not read"));
  }
}

// None covers a value that is not an object, a missing member and a member that is not an unsigned
// number alike.
std::optional<uint64_t> unsigned_member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found != nullptr ? found->as_u64() : std::nullopt;
}

std::string two_decimals(const json::Value& number) {
  // 6.5 gives "6.50". Callers test is_number first, so the zero is just a fallback.
  return fmt::format("{:.2f}", number.as_f64().value_or(0));
}

json::Value application_id_args(uint64_t id) {
  json::Value args = json::Value::object();
  args["application_id"] = id;
  return args;
}

// The list of a search answer: the answer itself, or the first array among its members
// "results", "items", "applications" and "data"; an object whose totalResults is 0 counts as an
// empty list. None without a list.
std::optional<json::Value::Array> search_results(const json::Value& answer) {
  if (const json::Value::Array* items = answer.as_array()) return *items;
  if (!answer.is_object()) return std::nullopt;
  // The order of the keys decides when several members are arrays, and a member of another type is
  // passed over: with `results` null and `items` an array, `items` is taken.
  for (const std::string_view key : {"results", "items", "applications", "data"}) {
    const json::Value* found = answer.find(key);
    if (found != nullptr && found->is_array()) return *found->as_array();
  }
  // An empty array means that nothing was found, none that the answer was not understood.
  // find_existing relies on the difference, since the latter can never count as a complete search.
  if (unsigned_member(answer, "totalResults") == 0u) return json::Value::Array{};
  return std::nullopt;
}

class Sync1Adapter final : public LosAdapter {
 public:
  std::string_view name() const override { return kSync1Provider; }

  ProviderProposal setup_options(LosGateway& gateway, std::stop_token stop) const override {
    return sync1_setup_options(gateway, stop);
  }

  std::vector<std::string> check_setup(const json::Value& values) const override {
    // The check works on the mapping form, so the values are converted first and the problems are
    // then reworded to speak of the setup.
    std::vector<std::string> problems = parse_sync1_mapping(sync1_mapping_from_setup(&values));
    for (std::string& problem : problems) problem = reword_for_sync1_setup(std::move(problem));
    return problems;
  }

  bool offers_collateral(const json::Value& values, std::string_view collateral) const override {
    const json::Value* product = values.is_object() ? values.find("product") : nullptr;
    // The presence of the key is enough; the value under it is not looked at.
    return product != nullptr && product->is_object() && product->find(collateral) != nullptr;
  }

  std::vector<std::string> missing_fields(const Application& application,
                                          const forms::FormSchema& schema,
                                          const json::Value& values) const override {
    Sync1Mapping mapping;
    try {
      mapping = deserialize_sync1_mapping(sync1_mapping_from_setup(&values));
    } catch (const json::Error&) {
      // A setup that does not read is answered with a missing field here, where read_mapping would
      // throw. The list is not empty, so the application cannot pass as complete.
      return {"collateral"};
    }
    return sync1_missing_fields(application, schema, mapping);
  }

  json::Value build_payload(const Application& application, const json::Value& values,
                            std::string_view notebook_id, const platform::Env&) const override {
    return build_sync1_application_payload(application, read_mapping(values), notebook_id);
  }

  // Settles which base URL applies and lets the environment check accept or refuse it; no
  // connector operation is run. The stored value comes first, then the process setting.
  void test(chat::ChatHost& host, std::stop_token stop) const override {
    connectors::ConnectorHost& connectors = host.service<connectors::ConnectorHost>();
    std::optional<std::string> url;
    try {
      url = connectors.host_connected_value("sync1_base_url", stop);
    } catch (const std::exception&) {
      // A failed read counts as no stored value, so the environment setting still gets its turn.
      url.reset();
    }
    if (url) url = std::string(json::trim_unicode(*url));
    // Text of nothing but white space counts as unset in both places. A stored value of two spaces
    // with SYNC1_BASE_URL unset therefore hands the check none, not an empty text.
    if (!url || url->empty()) {
      url = connectors.host_environment().get("SYNC1_BASE_URL");
      if (url) url = std::string(json::trim_unicode(*url));
      if (url && url->empty()) url.reset();
    }
    if (std::optional<std::string> refusal = connectors::sync1_check_test_environment(url)) {
      throw LendingError(*refusal);
    }
  }

  json::Value test_payload(const json::Value& values, std::string_view loan_type,
                           std::string_view reference, const platform::Env&) const override {
    return validate_sync1_setup(read_mapping(values), loan_type, reference);
  }

  void redact_payload(json::Value& payload, std::optional<std::string_view> ssn) const override {
    json::Value* applicants = payload.is_object() ? payload.find("applicants") : nullptr;
    if (applicants == nullptr || !applicants->is_array() || applicants->as_array()->empty()) {
      return;
    }
    json::Value& first = applicants->as_array()->front();
    // A given number is written in as it is, and the placeholder goes in without one. Just the
    // first applicant's entry is set; a payload without applicants is left unchanged.
    if (first.is_object()) first["socialSecurityNumber"] = ssn.value_or(kSsnPlaceholder);
  }

  json::Value submit(LosGateway& gateway, const json::Value& payload,
                     std::stop_token stop) const override {
    json::Value args = json::Value::object();
    args["application"] = payload;
    json::Value answer = gateway.call_operation("create_application", std::move(args), stop);
    // Done before the answer leaves this method, so a caller that stores or shows it does not
    // carry along numbers the loan system sent back.
    redact_sensitive_values(answer);
    return answer;
  }

  std::optional<std::string> read_application_id(const json::Value& answer) const override {
    const std::optional<uint64_t> id = unsigned_member(answer, "id");
    if (!id) return std::nullopt;
    return std::to_string(*id);
  }

  std::string submitted_message(const json::Value& answer) const override {
    return sync1_submitted_message(answer);
  }

  bool is_rejection(const std::exception_ptr& error) const override {
    // Rethrowing is the way to reach the exception behind the pointer, which must not be null.
    // Something not derived from std::exception cannot be examined and so does not count as a
    // rejection.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return sync1_is_rejection(e);
    } catch (...) {
      return false;
    }
  }

  ExistingApplication find_existing(LosGateway& gateway, std::string_view notebook_id,
                                    std::string_view legal_name,
                                    std::optional<std::string_view> earliest,
                                    std::stop_token stop) const override {
    // The first and last words of the name are searched: three words send the first and third, and
    // a single word is sent as both.
    const std::vector<std::string_view> words = unicode_words(legal_name);
    if (words.empty()) throw LendingError("The application has no legal name to search by.");
    json::Value args = json::Value::object();
    args["last_name"] = words.back();
    args["first_name"] = words.front();
    args["take"] = kSearchTake;
    if (earliest) args["since"] = *earliest;
    const json::Value answer = gateway.call_operation("search_applications", std::move(args), stop);

    const std::optional<json::Value::Array> results = search_results(answer);
    std::vector<uint64_t> ids;
    if (results) {
      for (const json::Value& element : *results) {
        const json::Value* id = element.is_object() ? element.find("applicationId") : nullptr;
        // `id` is tried when `applicationId` is absent, not when it is present but unusable. An
        // element without a number, or one that repeats an id, adds nothing to `ids`, which the
        // size comparison below then notices.
        if (id == nullptr && element.is_object()) id = element.find("id");
        const std::optional<uint64_t> number = id != nullptr ? id->as_u64() : std::nullopt;
        if (number && std::find(ids.begin(), ids.end(), *number) == ids.end()) {
          ids.push_back(*number);
        }
      }
    }
    const std::optional<uint64_t> total = unsigned_member(answer, "totalResults");
    ExistingApplication found;
    // Complete needs a recognised list, no further pages, and one distinct id for each element. A
    // total of 12 with 10 ids fails, and a total of 3 with 3 ids passes. Without a total, 9 ids
    // pass but 10 fail, because a full page may have been cut off.
    found.complete = results.has_value() &&
                     (total ? *total <= ids.size() : ids.size() < kSearchTake) &&
                     results->size() == ids.size();
    for (const uint64_t id : ids) {
      json::Value application;
      try {
        application = gateway.call_operation("get_application", application_id_args(id), stop);
      } catch (const std::exception&) {
        // The application that could not be read may be the one sought. The search goes on, but
        // finding nothing no longer proves that there is none.
        found.complete = false;
        continue;
      }
      const json::Value* source =
          application.is_object() ? application.find("sourceApplicationId") : nullptr;
      if (source == nullptr && application.is_object()) source = application.find("sourceAppId");
      if (source == nullptr || !source->is_string()) {
        // An application without a text source id cannot be ruled out either, so it has the same
        // effect as a failed read.
        found.complete = false;
        continue;
      }
      // A match ends the search at once and leaves `complete` as it stood, so it can be false
      // beside an id.
      if (source->as_string()->view() == notebook_id) {
        found.application_id = std::to_string(id);
        return found;
      }
    }
    return found;
  }

  json::Value status(LosGateway& gateway, std::string_view application_id,
                     std::string_view started_at, std::stop_token stop) const override {
    const uint64_t id =
        read_application_number(application_id, "a Sync1 application id is a number");
    json::Value application;
    try {
      application = gateway.call_operation("get_application", application_id_args(id), stop);
    } catch (const std::exception&) {
      // Without the application there is nothing to summarise, so this failure ends the call. A
      // failed decision read further down does not.
      throw LendingError(
          fmt::format("The loan system could not return application {} just now.", application_id));
    }
    json::Value decision;
    bool decision_failed = false;
    try {
      decision = gateway.call_operation("get_latest_decision", application_id_args(id), stop);
    } catch (const std::exception&) {
      decision_failed = true;
    }
    json::Value summary =
        read_sync1_submit_result(application_id, json::Value(started_at), application,
                                 decision_failed ? json::Value() : decision);
    // The summary was built with a null decision, so this mark is what tells a decision that could
    // not be read from one that the loan system does not have.
    if (decision_failed) summary["decisionUnavailable"] = true;
    return summary;
  }
};

}  // namespace

// Walks arrays and objects to any depth and changes them in place. Keys are matched by exact
// spelling. A matching member is replaced whole, even when it holds an object or array, while a
// null stays null and so still shows that there was no value.
void redact_sensitive_values(json::Value& value) {
  if (json::Value::Array* items = value.as_array()) {
    for (json::Value& item : *items) redact_sensitive_values(item);
    return;
  }
  json::Value::Object* members = value.as_object();
  if (members == nullptr) return;
  for (auto& member : *members) {
    const std::string_view key = member.first.view();
    const bool sensitive =
        key == "ssn" || key == "taxId" || key == "taxIdentifier" || key == "socialSecurityNumber";
    if (sensitive && !member.second.is_null()) {
      member.second = json::Value(kNotStored);
    } else {
      redact_sensitive_values(member.second);
    }
  }
}

// Builds the message from whatever members the answer has. With id 41, decisionIssued true, rate
// 6.5 and payment 210 it reads "Submitted. Application number 41. A decision was issued
// automatically at 6.50% APR, 210.00 per month."
std::string sync1_submitted_message(const json::Value& answer) {
  const std::optional<uint64_t> id = unsigned_member(answer, "id");
  std::string message =
      fmt::format("Submitted. Application number {}.", id ? std::to_string(*id) : "unknown");
  const auto member = [&](std::string_view key) -> const json::Value* {
    return answer.is_object() ? answer.find(key) : nullptr;
  };
  const json::Value* issued = member("decisionIssued");
  // Just a boolean true counts as a decision; a missing member or a text "true" gives the sentence
  // about the loan officer.
  if (issued != nullptr && issued->as_bool() == true) {
    message += " A decision was issued automatically";
    const json::Value* rate = member("rate");
    if (rate != nullptr && rate->is_number())
      message += fmt::format(" at {}% APR", two_decimals(*rate));
    const json::Value* payment = member("payment");
    if (payment != nullptr && payment->is_number()) {
      message += fmt::format(", {} per month", two_decimals(*payment));
    }
    message += ".";
  } else {
    message += " No decision yet; a loan officer reviews it next.";
  }
  const json::Value* warnings = member("warnings");
  if (warnings != nullptr && warnings->is_array() && !warnings->as_array()->empty()) {
    // These views point into `answer`, which outlives the formatting below. Warnings that are not
    // text are passed over.
    std::vector<std::string_view> texts;
    for (const json::Value& warning : *warnings->as_array()) {
      if (warning.is_string()) texts.push_back(warning.as_string()->view());
    }
    message += fmt::format(" Notes from the review: {}", fmt::join(texts, "; "));
  }
  const json::Value* reasons = member("declineReasons");
  if (reasons != nullptr && reasons->is_array() && !reasons->as_array()->empty()) {
    std::vector<std::string> texts;
    for (const json::Value& reason : *reasons->as_array()) {
      // A reason that is not text is written out as JSON, so unlike a warning it still reaches the
      // message.
      texts.push_back(reason.is_string() ? reason.as_string()->str() : json::to_string(reason));
    }
    message += fmt::format(" Decline reasons: {}", fmt::join(texts, "; "));
  }
  return message;
}

// True must mean that the application was turned away or never sent; an unclear outcome has to be
// false, or an application that did arrive could be taken for refused. The typed connector error
// is asked first, and the text of the error chain just where that does not settle it.
bool sync1_is_rejection(const std::exception& error) {
  using connectors::ConnectorErrorKind;
  if (const connectors::ConnectorError* failure = connectors::find_connector_error(error)) {
    switch (failure->kind()) {
      case ConnectorErrorKind::Http: {
        const uint16_t status = failure->status();
        // The operation matters as much as the status: a 403 from get_application says nothing
        // about the submission. For create_application a 429 is a rejection, while a 500 is not,
        // since the request may have been acted on.
        return failure->operation() == "create_application" &&
               (status == 400 || status == 401 || status == 403 || status == 429);
      }
      case ConnectorErrorKind::NotSent: return true;
      case ConnectorErrorKind::NotConfigured:
      // A transport failure can strike after the request went out, so it does not prove a refusal.
      case ConnectorErrorKind::Transport: return false;
      case ConnectorErrorKind::Invalid:
      // These kinds do not settle the matter by themselves and go on to the text search below.
      case ConnectorErrorKind::Refused: break;
    }
  }
  const std::string text = chain_text(error);
  // The phrases are matched letter for letter against the text of the chain. Rewording a message
  // where it is produced, without changing it here, would turn that rejection into an unclear
  // outcome.
  for (const std::string_view known :
       {"rejected the payload (400)", "create_application unauthorized:", "rate limit hit (429)",
        "Sync1 sign-in failed before the request was sent"}) {
    if (text.find(known) != std::string::npos) return true;
  }
  return false;
}

const LosAdapter& sync1_adapter() {
  static const NoDestructor<Sync1Adapter> adapter;
  return *adapter;
}

}  // namespace norva::loan_application
