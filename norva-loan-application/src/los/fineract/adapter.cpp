/*
 * Connects the generic loan-origination interface to Fineract: it proposes and checks a setup,
 * answers questions about loans already there, and hands payload building and sending to the
 * functions of the submission half. Calls to Fineract go through the `LosGateway` passed in, and
 * the adapter object keeps no state, so what one step learns reaches the next through setup
 * values, payloads and answers. The setup values tie it together: `setup_options` proposes them,
 * `check_setup` reports what is unusable in them, and `offers_collateral` and the payload builder
 * read the same slots. Answers are read leniently, with a missing or mistyped member treated as
 * absent.
 */
#include "norva-loan-application/src/los/fineract/adapter.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/loopback_url.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/los/sync1.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"
#include "norva-loan-application/src/tools/words.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::loan_application {

namespace {

// Pairs a collateral value of the lending form with the words that mark a product name as meant
// for it. Both are views, here into string literals, so an entry owns no text.
struct KindKeywords {
  std::string_view kind;
  std::vector<std::string_view> keywords;
};

// Keywords have to be lower case and single words, because `name_has_keyword` compares them with
// whole words of a lowercased name. A capital letter or a space in an entry would make it
// unmatchable.
const std::vector<KindKeywords>& kind_keywords() {
  static const NoDestructor<std::vector<KindKeywords>> table(std::vector<KindKeywords>{
      {"auto", {"auto", "vehicle", "car"}},
      {"motorcycle", {"motorcycle"}},
      {"boat", {"boat", "marine"}},
      {"rv", {"rv", "recreational"}},
      {"personal", {"personal", "unsecured", "signature"}},
  });
  return *table;
}

// The pointer refers into the static table and so stays valid after the call. Null means the kind
// has no keywords, and `setup_options` then lists that kind among those to choose by hand.
const std::vector<std::string_view>* keywords_of(std::string_view kind) {
  for (const KindKeywords& entry : kind_keywords()) {
    if (entry.kind == kind) return &entry.keywords;
  }
  return nullptr;
}

// Lookups can be chained without checking types first: a value that is not an object gives null,
// just like an absent key.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

// An absent key, a value that is not an object and a member that is not an unsigned number all
// come back as none, so callers can't tell these cases apart.
std::optional<uint64_t> unsigned_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr ? found->as_u64() : std::nullopt;
}

// The items of an answer: the answer if it is already an array, otherwise its `pageItems`.
const json::Value::Array* page_items(const json::Value& answer) {
  if (const json::Value::Array* items = answer.as_array()) return items;
  const json::Value* page = member(answer, "pageItems");
  return page != nullptr ? page->as_array() : nullptr;
}

// The choice of a Fineract list entry {id, name}; none without both.
std::optional<FieldNote> entry_choice(const json::Value& entry) {
  const std::optional<uint64_t> id = unsigned_member(entry, "id");
  const json::Value* name = member(entry, "name");
  if (!id || name == nullptr || !name->is_string()) return std::nullopt;
  // The third part is the note shown with the choice. It starts empty, and `setup_options` fills
  // it for products that don't repay monthly.
  return FieldNote{json::Value(*id), name->as_string()->str(), std::nullopt};
}

// Entries lacking a usable id or name are dropped one by one, so one bad entry doesn't lose the
// rest. An answer that is not an array gives no choices and no error.
std::vector<FieldNote> entry_choices(const json::Value& answer) {
  std::vector<FieldNote> choices;
  if (const json::Value::Array* items = answer.as_array()) {
    for (const json::Value& entry : *items) {
      if (std::optional<FieldNote> choice = entry_choice(entry)) {
        choices.push_back(std::move(*choice));
      }
    }
  }
  return choices;
}

// Compares whole words, not substrings: "Used Vehicle Loan" matches the keyword "vehicle", while
// "Cargo Loan" does not match "car". Lowercasing comes first because the table is in lower case.
bool name_has_keyword(std::string_view name, const std::vector<std::string_view>& keywords) {
  const std::string lower = platform::unicode_lower(name);
  for (const std::string_view word : alphanumeric_words(lower)) {
    if (std::find(keywords.begin(), keywords.end(), word) != keywords.end()) return true;
  }
  return false;
}

// A date [year, month, day] of three unsigned numbers as "YYYY-MM-DD"; none otherwise.
std::optional<std::string> timeline_date(const json::Value* value) {
  const json::Value::Array* parts = value != nullptr ? value->as_array() : nullptr;
  // The size test must come before the indexing below, which reads elements 0 to 2.
  if (parts == nullptr || parts->size() != 3) return std::nullopt;
  const std::optional<uint64_t> year = (*parts)[0].as_u64();
  const std::optional<uint64_t> month = (*parts)[1].as_u64();
  const std::optional<uint64_t> day = (*parts)[2].as_u64();
  if (!year || !month || !day) return std::nullopt;
  // Zero padding keeps the width fixed: [2024, 3, 5] becomes "2024-03-05". The numbers are not
  // checked against the calendar.
  return fmt::format("{:04}-{:02}-{:02}", *year, *month, *day);
}

json::Value date_or_null(const json::Value* value) {
  const std::optional<std::string> date = timeline_date(value);
  return date ? json::Value(*date) : json::Value();
}

// Gives an explicit null for an absent member, so a record built from these copies keeps the same
// keys whatever Fineract left out.
json::Value copy_or_null(const json::Value& object, std::string_view key) {
  const json::Value* found = member(object, key);
  return found != nullptr ? *found : json::Value();
}

class FineractAdapter final : public LosAdapter {
 public:
  std::string_view name() const override { return kFineractProvider; }

  ProviderProposal setup_options(LosGateway& gateway, std::stop_token stop) const override {
    // These two calls are not guarded: without products or offices there is nothing to propose, so
    // a failure leaves the method. The code values below are optional and are handled differently.
    const json::Value products =
        gateway.call_operation("get_loan_products", json::Value::object(), stop);
    const json::Value offices = gateway.call_operation("get_offices", json::Value::object(), stop);
    std::vector<std::string> notes;
    std::vector<std::vector<FieldNote>> code_values;
    // The order matters, since the form fields below use `code_values[0]` for both purposes and
    // `code_values[1]` for the identifier type.
    for (const std::string_view code : {"LoanPurpose", "Customer Identifier"}) {
      json::Value args = json::Value::object();
      args["code"] = code;
      try {
        code_values.push_back(
            entry_choices(gateway.call_operation("get_code_values", std::move(args), stop)));
      } catch (const std::exception&) {
        // A requested stop has to end the whole method; swallowing it here would carry on with
        // further work after the caller gave up.
        if (stop.stop_requested()) throw;
        // An empty list is still pushed on failure, so the positions in `code_values` stay right
        // and the fixed indexes below stay in range.
        code_values.push_back({});
        notes.push_back(fmt::format("Fineract has no {} values to choose from.", code));
      }
    }
    // Holds pointers to products instead of copies, so `products` has to stay alive and unchanged
    // while the list is used.
    const std::vector<const json::Value*> active = active_fineract_products(products);

    std::vector<ValueLabel> kinds;
    // The kinds of loan come from the lending form's own `collateral` choices, so the rows of the
    // setup follow that form. Without the field there are no kinds, and no product is proposed.
    if (const forms::FormField* field =
            forms::find_field(*shared_lending_form_schema(), "collateral")) {
      for (const forms::FormChoice& choice : field->choices) {
        kinds.push_back(ValueLabel{choice.value, choice.label});
      }
    }
    json::Value proposed_products = json::Value::object();
    std::vector<std::string_view> unmatched;
    for (const ValueLabel& kind : kinds) {
      const std::vector<std::string_view>* keywords = keywords_of(kind.value);
      // The first active product that repays monthly and whose name has a keyword wins, so the
      // order of Fineract's list decides between several candidates. Nothing marks a product as
      // taken: one named "Auto and Boat" can be proposed for both kinds.
      const json::Value* decided = nullptr;
      if (keywords != nullptr) {
        for (const json::Value* product : active) {
          const json::Value* name = member(*product, "name");
          // A product that can't take a term in months is not proposed, even if its name fits. It
          // still appears among the choices further down, with the reason as its note.
          if (fineract_monthly_problem(*product) || name == nullptr || !name->is_string()) {
            continue;
          }
          if (name_has_keyword(name->as_string()->view(), *keywords)) {
            decided = product;
            break;
          }
        }
      }
      // A matched product without a numeric id counts as no match, so `proposed_products` holds
      // numbers alone, as `check_setup` demands.
      const std::optional<uint64_t> id =
          decided != nullptr ? unsigned_member(*decided, "id") : std::nullopt;
      if (id) {
        proposed_products[kind.value] = *id;
      } else {
        unmatched.push_back(kind.label);
      }
    }
    if (!unmatched.empty()) {
      notes.push_back(
          fmt::format("No monthly product's name matches {}; choose one by hand, or leave it out "
                      "to not offer that loan.",
                      fmt::join(unmatched, ", ")));
    }
    json::Value values = json::Value::object();
    // The slot is left out when nothing matched. `check_setup` treats a missing slot and an empty
    // object alike, so the result is the same problem text either way.
    if (!proposed_products.as_object()->empty()) values["product"] = std::move(proposed_products);
    const json::Value::Array* office_list = offices.as_array();
    if (office_list != nullptr && !office_list->empty()) {
      // Proposes the first office in Fineract's order. If that one has no numeric id the slot
      // stays empty, and later offices are not tried.
      if (const std::optional<uint64_t> office = unsigned_member(office_list->front(), "id")) {
        values["office"] = *office;
      }
    }

    std::vector<FieldNote> product_choices;
    for (const json::Value* product : active) {
      if (std::optional<FieldNote> choice = entry_choice(*product)) {
        // The note warns about a product that repays in another rhythm, yet leaves it in the list.
        // Choosing it anyway ends in `fineract_submit` refusing the loan for the same reason.
        if (const std::optional<std::string_view> note = fineract_monthly_problem(*product)) {
          choice->note = std::string(*note);
        }
        product_choices.push_back(std::move(*choice));
      }
    }
    // `kinds` and `product_choices` are moved into the first field, so they can't be used after
    // this point. `code_values[0]` is copied because two fields share it.
    std::vector<FormFieldSpec> fields{
        setup_field_with_rows("product", "Loan product",
                              "A loan type without a product isn't offered to members.",
                              std::move(kinds), std::move(product_choices), true),
        setup_field("office", "Office", "Where new clients and their applications go.",
                    entry_choices(offices), true),
        setup_field("purchasePurpose", "Purpose for a purchase", std::nullopt, code_values[0],
                    false),
        setup_field("refinancePurpose", "Purpose for a refinance", std::nullopt, code_values[0],
                    false),
        setup_field("ssnIdentifierType", "Identifier type for the SSN",
                    "Without one, the SSN is not sent.", code_values[1], false),
    };
    return setup_form(kFineractProvider, std::move(fields), std::move(values), std::move(notes));
  }

  // Collects the problems instead of stopping at the first, so one pass can report them together.
  // An empty result means that neither the slot check nor the checks below found anything.
  std::vector<std::string> check_setup(const json::Value& values) const override {
    std::vector<std::string> problems = check_fineract_slot(values);
    const json::Value* product = member(values, "product");
    if (product == nullptr || !product->is_object() || product->as_object()->empty()) {
      problems.push_back("The setup needs a loan product for at least one kind of loan (product).");
    } else {
      for (const auto& entry : *product->as_object()) {
        // Each row is checked by itself: with {"auto": 7, "boat": "x"} only the boat row is
        // reported.
        if (!entry.second.as_u64()) {
          problems.push_back(
              fmt::format("The product for {} is not an id (product).", entry.first.view()));
        }
      }
    }
    if (!unsigned_member(values, "office")) {
      problems.push_back("The setup needs the office applications go to (office).");
    }
    // These slots may be absent, but one that is present must hold an id. An explicit null
    // therefore counts as a problem, unlike leaving the key out.
    for (const std::string_view slot :
         {"purchasePurpose", "refinancePurpose", "ssnIdentifierType"}) {
      const json::Value* found = member(values, slot);
      if (found != nullptr && !found->as_u64()) {
        problems.push_back(fmt::format("The setup's {} is not an id ({}).", slot, slot));
      }
    }
    return problems;
  }

  // A kind is offered exactly when its row holds an unsigned id. `build_fineract_payload` makes
  // the same lookup, so a kind refused here would fail there too.
  bool offers_collateral(const json::Value& values, std::string_view collateral) const override {
    const json::Value* product = member(values, "product");
    return product != nullptr && unsigned_member(*product, collateral).has_value();
  }

  std::vector<std::string> missing_fields(const Application& application,
                                          const forms::FormSchema& schema,
                                          const json::Value& values) const override {
    return fineract_submission_missing(application, schema, values);
  }

  json::Value build_payload(const Application& application, const json::Value& values,
                            std::string_view notebook_id, const platform::Env& env) const override {
    return build_fineract_payload(application, values, notebook_id, env);
  }

  // Returns normally when test applications may be sent and throws `LendingError` otherwise. The
  // connected value of the base URL is preferred, and the environment's is the fallback.
  void test(chat::ChatHost& host, std::stop_token stop) const override {
    connectors::ConnectorHost& connectors = host.service<connectors::ConnectorHost>();
    std::optional<std::string> url;
    try {
      url = connectors.host_connected_value("fineract_base_url", stop);
    } catch (const std::exception&) {
      // A failed lookup is treated as no connected value, so the environment gets its turn. A
      // value that is blank after trimming is handled the same way below.
      url.reset();
    }
    if (url) url = std::string(json::trim_unicode(*url));
    if (!url || url->empty()) {
      url = connectors.host_environment().get("FINERACT_BASE_URL");
      if (!url) throw LendingError("Fineract's API URL is not configured");
      url = std::string(json::trim_unicode(*url));
    }
    constexpr std::string_view kSecure = "https://";
    const bool local = connectors::is_loopback_http_url(*url) ||
                       (url->starts_with(kSecure) &&
                        connectors::is_loopback_http_url("http://" + url->substr(kSecure.size())));
    if (!local) {
      throw LendingError(
          "Fineract's API URL is not on this machine, and only a local Fineract is known to be a "
          "test one");
    }
  }

  json::Value test_payload(const json::Value& values, std::string_view loan_type,
                           std::string_view reference, const platform::Env& env) const override {
    // The loan type is checked before the applicant is made, and the missing product gets a
    // message that names the type instead of the builder's general one.
    check_offered_loan_type(loan_type);
    if (!offers_collateral(values, loan_type)) {
      throw LendingError(fmt::format("The setup has no product for {}.", loan_type));
    }
    const Application application = test_applicant(loan_type);
    return build_fineract_payload(application, values, reference, env);
  }

  void redact_payload(json::Value& payload, std::optional<std::string_view> ssn) const override {
    // The member is set even if it was absent, so the shown payload has an `ssn` entry, with the
    // placeholder when the caller gives none. A payload that is not an object is left alone.
    if (payload.is_object()) payload["ssn"] = ssn.value_or(kSsnPlaceholder);
  }

  json::Value submit(LosGateway& gateway, const json::Value& payload,
                     std::stop_token stop) const override {
    return fineract_submit(gateway, payload, stop);
  }

  std::optional<std::string> read_application_id(const json::Value& answer) const override {
    // Reads the `loanId` that `fineract_submit` puts in its answer. None means Fineract's reply to
    // the creation carried no usable id.
    const std::optional<uint64_t> id = unsigned_member(answer, "loanId");
    if (!id) return std::nullopt;
    return std::to_string(*id);
  }

  std::string submitted_message(const json::Value& answer) const override {
    return fineract_submitted_message(answer);
  }

  bool is_rejection(const std::exception_ptr& error) const override {
    // An `exception_ptr` can't be inspected directly, so it is rethrown to reach the exception.
    // Anything not derived from `std::exception` proves nothing and counts as no rejection.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return fineract_is_rejection(e);
    } catch (...) {
      return false;
    }
  }

  // Searches by the notebook id, which the payload builder stores as the loan's external id. The
  // two unnamed parameters are not needed for that.
  ExistingApplication find_existing(LosGateway& gateway, std::string_view notebook_id,
                                    std::string_view, std::optional<std::string_view>,
                                    std::stop_token stop) const override {
    json::Value args = json::Value::object();
    args["external_id"] = notebook_id;
    const json::Value answer = gateway.call_operation("find_loans", std::move(args), stop);
    ExistingApplication found;
    const json::Value::Array* loans = page_items(answer);
    // An answer of neither known shape returns the default result, so `complete` is not set from a
    // list that could not be read.
    if (loans == nullptr) return found;
    bool all_ours = true;
    for (const json::Value& loan : *loans) {
      const json::Value* external = member(loan, "externalId");
      // The external id is compared again here, because a loan in the answer is not taken as ours
      // merely for being returned.
      const bool ours = external != nullptr && external->is_string() &&
                        external->as_string()->view() == notebook_id;
      if (ours) {
        if (const std::optional<uint64_t> id = unsigned_member(loan, "id")) {
          found.application_id = std::to_string(*id);
          found.complete = true;
          return found;
        }
      } else {
        all_ours = false;
      }
    }
    // With no usable match, `complete` is true for an empty list and false once a loan with
    // another or no external id was seen.
    found.complete = all_ours;
    return found;
  }

  json::Value status(LosGateway& gateway, std::string_view application_id,
                     std::string_view started_at, std::stop_token stop) const override {
    const uint64_t id = read_application_number(application_id, "a Fineract loan id is a number");
    json::Value args = json::Value::object();
    args["loan_id"] = id;
    json::Value loan;
    try {
      loan = gateway.call_operation("get_loan", std::move(args), stop);
    } catch (const std::exception&) {
      // A stop passes through unchanged; other failures are replaced by a message that names the
      // application but leaves out Fineract's own error text.
      if (stop.stop_requested()) throw;
      throw LendingError(
          fmt::format("The loan system could not return application {} just now.", application_id));
    }
    const json::Value timeline = copy_or_null(loan, "timeline");
    json::Value decision;
    // The first of these with a readable date becomes the decision, so the order of the list
    // settles it when the timeline has several. With none, `decision` stays null, meaning
    // undecided.
    for (const auto& [word, key] :
         {std::pair<std::string_view, std::string_view>{"Approved", "approvedOnDate"},
          {"Rejected", "rejectedOnDate"},
          {"Withdrawn", "withdrawnOnDate"}}) {
      const std::optional<std::string> date = timeline_date(member(timeline, key));
      if (!date) continue;
      decision = json::Value::object();
      decision["decisionType"] = word;
      decision["decidedOn"] = *date;
      // Amount, rate and term accompany an approval alone; the other outcomes carry just their
      // type and date.
      if (word == "Approved") {
        decision["amount"] = copy_or_null(loan, "approvedPrincipal");
        decision["rate"] = copy_or_null(loan, "interestRatePerPeriod");
        decision["term"] = copy_or_null(loan, "numberOfRepayments");
      }
      break;
    }
    json::Value application = json::Value::object();
    application["id"] = copy_or_null(loan, "id");
    application["accountNo"] = copy_or_null(loan, "accountNo");
    const json::Value* status = member(loan, "status");
    // Fineract's status is an object, and its readable text is the `value` inside it, hence the
    // second lookup.
    application["status"] = status != nullptr ? copy_or_null(*status, "value") : json::Value();
    application["loanProductName"] = copy_or_null(loan, "loanProductName");
    application["principal"] = copy_or_null(loan, "principal");
    application["term"] = copy_or_null(loan, "numberOfRepayments");
    application["submittedOn"] = date_or_null(member(timeline, "submittedOnDate"));
    application["expectedDisbursementOn"] =
        date_or_null(member(timeline, "expectedDisbursementDate"));
    json::Value record = json::Value::object();
    record["losApplicationId"] = application_id;
    record["submittedAt"] = started_at;
    record["application"] = std::move(application);
    record["decision"] = std::move(decision);
    record["note"] = "Only this application is reachable from this conversation.";
    return record;
  }
};

}  // namespace

// The list has to match the slots used by `setup_options`, `check_setup` and the payload builder;
// a new slot missing here would be reported as unknown.
bool is_unknown_fineract_slot(std::string_view key) noexcept {
  for (const std::string_view slot :
       {"product", "office", "purchasePurpose", "refinancePurpose", "ssnIdentifierType"}) {
    if (key == slot) return false;
  }
  return true;
}

std::optional<std::string_view> fineract_monthly_problem(const json::Value& product) {
  const json::Value* frequency = member(product, "repaymentFrequencyType");
  // Comparing an empty optional with a number is false, so a product that lacks either member
  // counts as not monthly. Type 2 with `repaymentEvery` 2 fails as well, being every second month.
  const bool monthly = frequency != nullptr && unsigned_member(*frequency, "id") == 2u &&
                       unsigned_member(product, "repaymentEvery") == 1u;
  if (monthly) return std::nullopt;
  // A view of a string literal, valid for the life of the program. `fineract_submit` lowercases
  // this text and puts the product's name before it, so the wording has to read well in both
  // places.
  return "Repays other than once a month: a term in months can't be sent.";
}

const LosAdapter& fineract_adapter() {
  // The local static is built once, on first use, even with several threads calling.
  // `NoDestructor` keeps it from being destroyed at exit, so references stay usable during
  // shutdown.
  static const NoDestructor<FineractAdapter> adapter;
  return *adapter;
}

}  // namespace norva::loan_application
