#include "norva-loan-tools/src/get_loan.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/loan_system/meridianlink/client.hpp"
#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-tools/src/loan_card.hpp"
#include "norva-loan-tools/src/loan_common.hpp"
#include "norva-los-tools/src/pinned_set.hpp"

namespace norva::loan_tools {

namespace {

struct Texts {
  static constexpr std::string_view kDescription =
      "Open one loan in MeridianLink LoansPQ with its underwriting: amounts, rate and term, "
      "applicants, vehicle and trade-in, decision reasons, stipulations and payment. Give the "
      "loan_id from a search_loans hit, or the loan_number. Shows a loan detail card.";
  static constexpr std::string_view kSchema =
      R"({"type":"object","properties":{)"
      R"("loan_id":{"type":"string","description":"The LoansPQ loan id (the loanId of a )"
      R"(search_loans hit); used before loan_number when given."},)"
      R"("loan_number":{"type":"integer","description":"The LoansPQ loan number."}}})";
  static constexpr std::string_view kForm =
      R"({"$schema":"../../norva-forms/form-schema.schema.json","format":1,"key":"loan-detail",)"
      R"("version":1,"label":"Loan detail","icon":"search","placements":["quick-tool"],)"
      R"("binding":{"tool":"get_loan"},"fields":[{"key":"loan_number","label":"Loan #",)"
      R"("type":"text","required":true,"hint":"e.g. 8008"}]})";
  static constexpr std::string_view kNoLoan =
      "Error: provide a loan_id (from search_loans) or a loan_number.";
  static constexpr std::string_view kNoCredentials =
      "MeridianLink LoansPQ is not set up: the API user id and password (loanspq_api_user_id / "
      "loanspq_api_password) must be set in Connected systems.";
  static constexpr std::string_view kFailed = "Loan retrieval failed: {}";
  static constexpr std::string_view kNotFound =
      "No matching loan was found in MeridianLink for that identifier.";
};

constexpr std::string_view kGetLoansPath = "/Services/GetLoans/GetLoans.aspx";
constexpr std::string_view kProvider = "meridianlink";

// The loan number as given: an integer's decimal text, a string unchanged.
std::optional<std::string> loan_number_text(const json::Value& args) {
  const json::Value* v = args.find("loan_number");
  if (v == nullptr) return std::nullopt;
  if (const json::String* s = v->as_string()) return s->str();
  if (const std::optional<int64_t> n = v->as_i64()) return std::to_string(*n);
  return std::nullopt;
}

class GetLoan final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return loanspq_credential_sets(); }
  std::vector<std::string> forms() const override { return {std::string(Texts::kForm)}; }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"get_loan", std::string(Texts::kDescription),
                                json::parse(Texts::kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> loan_id = string_arg(arguments, "loan_id");
    if (!loan_id && arguments.find("loan_number") == nullptr) {
      return chat::ToolOutput::plain(std::string(Texts::kNoLoan));
    }
    const std::string identifier = loan_number_text(arguments).value_or(loan_id.value_or(""));
    std::optional<std::string_view> loan_id_view;
    if (loan_id) loan_id_view = *loan_id;
    if (std::optional<std::string> refusal =
            los_tools::pinned_read_refusal(context, kProvider, identifier, loan_id_view, stop)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }
    const std::optional<LoansPqLogin> login = read_loanspq_login(context, stop);
    if (!login) return chat::ToolOutput::plain(std::string(Texts::kNoCredentials));
    const std::optional<std::string> request =
        connectors::meridianlink_loan_request(arguments, login->user, login->password);
    if (!request) return chat::ToolOutput::plain(std::string(Texts::kNoLoan));

    std::optional<LoanDetail> loan;
    try {
      const std::string answer = connectors::meridianlink_post(
          context.service<connectors::ConnectorHost>(), kGetLoansPath, *request, stop);
      loan = connectors::meridianlink_get_loan(answer);
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw;
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kFailed), chain_text(e)));
    }
    if (!loan) return chat::ToolOutput::plain(std::string(Texts::kNotFound));

    if (std::optional<std::string> refusal = los_tools::pinned_read_refusal(
            context, kProvider, loan->loan_number.value_or(""), loan_id_view, stop)) {
      return chat::ToolOutput::plain(std::move(*refusal));
    }

    // The pin keeps the loan's own id as its guid when the call named only the number, so a
    // later call by that id matches the loan it pinned.
    std::string name;
    if (!loan->applicants.empty()) name = loan->applicants[0].name.value_or("");
    los_tools::auto_pin_application(
        context,
        los_tools::PinnedApp{std::string(kProvider), loan->loan_number.value_or(identifier),
                             loan_id ? loan_id : loan->loan_id, std::move(name),
                             loan->status ? loan_status_label(*loan->status) : ""},
        "drill-down", stop);

    const std::string card = render_loan_detail_card(*loan);
    bool saved = true;
    try {
      context.upsert_artifact({"loan-detail",
                               "text/html",
                               chat::Bytes(card.begin(), card.end()),
                               {{"provider", std::string(kProvider)},
                                {"loanNum", loan->loan_number.value_or("")},
                                {"status", loan->status.value_or("")}}},
                              {"provider", "loanNum"}, stop);
    } catch (const std::exception&) {
      if (stop.stop_requested()) throw;
      saved = false;
    }
    return chat::ToolOutput::with_blocks(loan_summary_line(*loan, saved),
                                         {inference::TextBlock{loan_detail_json(*loan)}});
  }
};

}  // namespace

std::string loan_summary_line(const LoanDetail& loan, bool card_saved) {
  std::string name = "applicant";
  if (!loan.applicants.empty() && loan.applicants[0].name) name = *loan.applicants[0].name;
  std::string vehicle;
  if (const auto& v = loan.vehicle) {
    for (const std::optional<std::string>& part : {v->year, v->make, v->model}) {
      if (!part) continue;
      if (!vehicle.empty()) vehicle += ' ';
      vehicle += *part;
    }
    if (json::is_blank(vehicle)) vehicle.clear();
  }
  size_t open = 0;
  for (const LoanTask& task : loan.tasks) open += is_open_stipulation(task) ? 1 : 0;
  std::string stipulations;
  if (open == 1) stipulations = " 1 open stipulation.";
  if (open > 1) stipulations = fmt::format(" {} open stipulations.", open);
  return fmt::format("Loan #{} \u2014 {}{}.{}{}", loan.loan_number.value_or(""), name,
                     vehicle.empty() ? "" : ", " + vehicle, stipulations,
                     card_saved ? " See the loan detail card." : "");
}

chat::ToolHandle make_get_loan(chat::ToolVariant) { return std::make_shared<GetLoan>(); }

}  // namespace norva::loan_tools
