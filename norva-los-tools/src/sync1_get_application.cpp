/*
 * Opens one loan application, shows it as a card and answers with a summary line and the masked
 * JSON. The call reads the application through read_application and asks GraphQL for the state if
 * the reply lacks one. It then masks the reply in place, and only after that takes names, pin,
 * card and JSON from it. render_application_card does no masking itself and relies on this order.
 * A failed state lookup or artifact write does not spoil the answer.
 */
#include "norva-los-tools/src/sync1_get_application.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

// The texts with {} are formatted through fmt::runtime, so their placeholders must be kept in step
// by hand with the arguments in `call`.
struct Texts {
  static constexpr std::string_view kDescription =
      "Open one Sync1 loan application by its number: the applicants (tax ids masked), the "
      "requested amount, term and price, the collateral, the latest decision's terms and "
      "whether funding requirements are complete. Answers a one-line summary and the whole "
      "application as JSON, and shows the user the application card. Take the application_id "
      "from a sync1_search_applications result. In a chat with no pinned applications, this "
      "one gets pinned.";
  static constexpr std::string_view kNotFound = "No application {} was found in Sync1.";
  static constexpr std::string_view kAnswer = "Sync1 application {}{}{}. See the application card.";
  static constexpr std::string_view kActivity = "application retrieval";
  // The reply is read at /applications/application/state, so a change to the nesting here needs
  // the same change in `call`.
  static constexpr std::string_view kStateQuery =
      "query($id: ID!) { applications { application(id: $id) { state { id name } } } }";
};

// Keeps the order of the reply and leaves out applicants without a name. The first entry becomes
// the name of the pinned application, and the full list goes into the summary line.
std::vector<std::string> applicant_names(const json::Value& application) {
  std::vector<std::string> names;
  const json::Value* applicants = application.find("applicants");
  if (applicants == nullptr || !applicants->is_array()) return names;
  for (const json::Value& applicant : *applicants->as_array()) {
    std::string name = person_name(applicant);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

void money_row(std::vector<std::string>& rows, std::string_view label, const json::Value& root,
               std::string_view pointer) {
  // A missing or non-numeric amount adds no row, whereas an amount of 0 is shown.
  if (std::optional<double> n = number_at(root, pointer)) {
    rows.push_back(chat::card_row(label, chat::format_money(*n)));
  }
}

// The class adds no fields and `call` is const, so calls share nothing through the tool object.
class Sync1GetApplication final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_get_application", std::string(Texts::kDescription),
                                application_id_schema()};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::variant<ApplicationRead, std::string> read =
        read_application(context, arguments, "get_application", Texts::kActivity, stop);
    // A text here is already the complete answer: a missing id, a refusal by the gate or a failed
    // call.
    if (std::string* text = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    // These are references into `read`, so the state fill and the masks below change the reply in
    // place, and `read` must live until the answer is built.
    ApplicationRead& done = std::get<ApplicationRead>(read);
    const int64_t id = done.id;
    const std::string& id_text = done.id_text;
    json::Value& application = done.reply;
    // Must come before the pin: an id Sync1 does not know would otherwise be pinned to the chat
    // and get an empty card.
    if (application.is_null()) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNotFound), id));
    }

    // The second request is made only when the name is missing or null; an empty text counts as
    // present.
    if (const json::Value* name = value_at(application, "/state/name");
        name == nullptr || name->is_null()) {
      Sync1Outcome state = call_sync1(context, "graphql", application_query(Texts::kStateQuery, id),
                                      Texts::kActivity, stop);
      // If the lookup failed, `state` holds a text and is ignored; the application is then shown
      // without a state.
      if (const json::Value* data = std::get_if<json::Value>(&state)) {
        const json::Value* found = value_at(*data, "/applications/application/state");
        if (found != nullptr && !found->is_null() && application.is_object()) {
          // Replaces the whole state member with a copy. A copy is needed because `found` points
          // into `state`, which ends with this block.
          application.as_object()->insert_or_assign("state", *found);
        }
      }
    }
    // Everything below hands the application on: the pin, the card, the artifact and the JSON
    // answer. The masks must stay above all of these, and below the state fill so that the added
    // part is walked too.
    mask_tax_id(application);
    mask_account_number(application);

    const std::vector<std::string> names = applicant_names(application);
    // Read after the fill above, so it sees a state that came from GraphQL.
    const std::optional<std::string> state = text_at(application, "/state/name");
    PinnedApp app;
    app.provider = "sync1";
    app.id = id_text;
    if (!names.empty()) app.name = names.front();
    app.state = state.value_or("");
    auto_pin_application(context, std::move(app), "drill-down", stop);

    const std::string card = render_application_card(id, application);
    try {
      // The last list names the metadata fields that identify the card. Opening application 42
      // twice therefore updates one card for "sync1" and "42", while its status may change from
      // one call to the next.
      context.upsert_artifact(
          {"loan-detail",
           "text/html",
           chat::Bytes(card.begin(), card.end()),
           {{"provider", "sync1"}, {"loanNum", id_text}, {"status", state.value_or("")}}},
          {"provider", "loanNum"}, stop);
    } catch (const std::exception&) {
      // The answer carries the same application: it stands without the card.
    }

    // The two optional parts bring their own leading words and punctuation, so a missing one
    // leaves no gap. Id 42 with two applicants and state "Held" reads "Sync1 application 42 for A
    // and B, state Held. See the application card."
    const std::string text =
        fmt::format(fmt::runtime(Texts::kAnswer), id,
                    names.empty() ? std::string() : " for " + join_texts(names, " and "),
                    state ? ", state " + *state : std::string());
    return chat::ToolOutput::with_blocks(text,
                                         {inference::TextBlock{json::to_string(application)}});
  }
};

}  // namespace

// Collects the rows of four sections, each value adding a row only when it is present with the
// expected type, so a sparse application still gives a card. Tax ids are printed as found, which
// is why the caller must mask them first.
std::string render_application_card(int64_t id, const json::Value& application) {
  std::vector<std::string> terms;
  money_row(terms, "Requested amount", application, "/estAmtFinanced");
  // Only a whole number counts here: 60 gives "60 months", 60.5 gives no row.
  if (std::optional<int64_t> months = integer_at(application, "/termMonths")) {
    terms.push_back(chat::card_row("Term", fmt::format("{} months", *months)));
  }
  money_row(terms, "Sales price", application, "/negotiatedPrice");
  money_row(terms, "Cash down", application, "/cashDown");
  if (std::optional<std::string> type = trimmed_text_at(application, "/transactionType")) {
    terms.push_back(chat::card_row("Transaction", *type));
  }
  if (std::optional<std::string> product = text_at(application, "/loanProduct/name")) {
    terms.push_back(chat::card_row("Loan product", *product));
  }

  std::vector<std::string> collateral;
  if (const json::Value* list = application.find("collaterals"); list && list->is_array()) {
    for (const json::Value& item : *list->as_array()) {
      std::vector<std::string> vehicle;
      // Collects only the parts that are non-blank texts, so a missing one leaves no double space:
      // make "A" and style "C" without a model give "A C".
      for (std::string_view key : {"/year", "/make", "/model", "/style"}) {
        if (std::optional<std::string> part = trimmed_text_at(item, key)) vehicle.push_back(*part);
      }
      if (!vehicle.empty())
        collateral.push_back(chat::card_row("Vehicle", join_texts(vehicle, " ")));
      if (std::optional<std::string> vin = trimmed_text_at(item, "/identificationNumber")) {
        collateral.push_back(chat::card_row("VIN", *vin));
      }
      if (std::optional<int64_t> miles = integer_at(item, "/mileage")) {
        collateral.push_back(chat::card_row("Mileage", std::to_string(*miles)));
      }
      // The item itself is the root here, so the pointer is relative to this piece of collateral
      // and not to the application.
      money_row(collateral, "Value", item, "/value");
    }
  }

  std::vector<std::string> applicants;
  if (const json::Value* list = application.find("applicants"); list && list->is_array()) {
    for (const json::Value& applicant : *list->as_array()) {
      const std::string name = person_name(applicant);
      // The name is the row's label, so an applicant without one is left out, even with a member
      // number.
      if (name.empty()) continue;
      std::vector<std::string> parts;
      if (std::optional<std::string> member = trimmed_text_at(applicant, "/memberNumber")) {
        parts.push_back("member " + *member);
      }
      // The second key is used when the first is missing or blank. This works because mask_tax_id
      // leaves blank texts blank; a masked blank would look like a value and hide the other key.
      std::optional<std::string> ssn = trimmed_text_at(applicant, "/taxIdentifier");
      if (!ssn) ssn = trimmed_text_at(applicant, "/socialSecurityNumber");
      if (ssn) parts.push_back("SSN " + *ssn);
      std::optional<std::string> dob = trimmed_text_at(applicant, "/dateOfBirth");
      if (!dob) dob = trimmed_text_at(applicant, "/dob");
      if (dob) parts.push_back("DOB " + *dob);
      applicants.push_back(chat::card_row(name, join_texts(parts, "  \u00b7  ")));
    }
  }

  std::vector<std::string> decision;
  // Both rates are taken as percentages already: an ltv of 87.5 shows as "87.50%" and an apr of
  // 5.9 as "5.900%".
  if (std::optional<double> ltv = number_at(application, "/decision/ltv")) {
    decision.push_back(chat::card_row("LTV", percent_text(*ltv, 2)));
  }
  // There are three outcomes: true gives "Yes", false gives "No", and a missing or null value
  // gives no row, so an open decision is not shown as a refusal.
  if (std::optional<bool> accepted = bool_at(application, "/decision/accepted")) {
    decision.push_back(chat::card_row("Accepted", *accepted ? "Yes" : "No"));
  }
  if (std::optional<double> apr = number_at(application, "/decision/approval/apr")) {
    decision.push_back(chat::card_row("APR", percent_text(*apr, 3)));
  }
  money_row(decision, "Monthly payment", application, "/decision/approval/monthlyPayment");
  if (std::optional<bool> done = bool_at(application, "/fundingRequirementsComplete")) {
    decision.push_back(chat::card_row("Funding requirements", *done ? "Complete" : "Incomplete"));
  }

  // The order of these calls is the order of the sections on the card.
  const std::string body =
      chat::card_section("Terms", terms) + chat::card_section("Collateral", collateral) +
      chat::card_section("Applicants", applicants) + chat::card_section("Decision", decision);
  const std::optional<std::string> state = text_at(application, "/state/name");
  // A missing state is shown as a dash in the subtitle, so the line keeps its form.
  return chat::card_page(fmt::format("Application #{}", id),
                         fmt::format("Sync1 \u00b7 {}", state.value_or("\u2014")), body);
}

// The variant is not used: each one gets the same tool.
chat::ToolHandle make_sync1_get_application(chat::ToolVariant) {
  return std::make_shared<Sync1GetApplication>();
}

}  // namespace norva::los_tools
