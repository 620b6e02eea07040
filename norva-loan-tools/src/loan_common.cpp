#include "norva-loan-tools/src/loan_common.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/credentials.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"

namespace norva::loan_tools {

namespace {

constexpr std::pair<std::string_view, std::string_view> kStatusLabels[] = {
    {"AA", "Approved"},
    {"APP", "Approved"},
    {"APPROVED", "Approved"},
    {"INSTANTAPPROVED", "Approved"},
    {"PEN", "Pending"},
    {"PENDING", "Pending"},
    {"DEC", "Declined"},
    {"DEN", "Declined"},
    {"DECL", "Declined"},
    {"DECLINED", "Declined"},
    {"FUN", "Funded"},
    {"CAN", "Cancelled"},
    {"CANCELED", "Cancelled"},
    {"INC", "Incomplete"},
    {"INCOMPLETE", "Incomplete"},
    {"NEW", "New"},
    {"REF", "Referred"},
    {"REFERRED", "Referred"},
    {"FRAUD", "Fraud"},
    {"FRAUDDC", "Fraud"},
    {"REVIEW", "Review"},
    {"WTHDRN", "Withdrawn"},
    {"WTHDRNO", "Withdrawn"},
};

constexpr ChipTone kGreen{"#f0fdf4", "#15803d"};
constexpr ChipTone kRed{"#fef2f2", "#b91c1c"};
constexpr ChipTone kAmber{"#fffbeb", "#b45309"};
constexpr ChipTone kNeutral{"#f4f4f5", "#52525b"};

constexpr std::string_view kGreenCodes[] = {"AA", "APP", "FUN", "APPROVED", "INSTANTAPPROVED"};
constexpr std::string_view kRedCodes[] = {"DEC",   "DEN",     "CAN",      "DECL",
                                          "FRAUD", "FRAUDDC", "DECLINED", "CANCELED"};
constexpr std::string_view kAmberCodes[] = {"PEN",    "REF",     "NEW",      "INC",
                                            "REVIEW", "PENDING", "REFERRED", "INCOMPLETE"};

// The first four are the names the loan detail card knows.
constexpr std::pair<std::string_view, std::string_view> kTypeNames[] = {
    {"VL", "Vehicle"},     {"ML", "Mortgage"}, {"HE", "Home Equity"}, {"PL", "Personal"},
    {"CC", "Credit Card"}, {"BL", "Business"}, {"XA", "Account"},
};

template <size_t N>
bool listed(const std::string_view (&codes)[N], std::string_view code) {
  for (const std::string_view c : codes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

const chat::ToolRequirement& loanspq_credential_sets() {
  static const NoDestructor<chat::ToolRequirement> kSets(chat::CredentialsRequirement{{
      {{"loanspq_api_user_id", "LOANSPQ_API_USER_ID"},
       {"loanspq_api_password", "LOANSPQ_API_PASSWORD"}},
  }});
  return *kSets;
}

std::optional<LoansPqLogin> read_loanspq_login(const chat::ChatContext& context,
                                               std::stop_token stop) {
  const platform::Environment& environment =
      context.service<connectors::ConnectorHost>().host_environment();
  std::optional<std::string> user = connectors::credential_or_env(
      context, "loanspq_api_user_id", "LOANSPQ_API_USER_ID", environment, stop);
  std::optional<std::string> password = connectors::credential_or_env(
      context, "loanspq_api_password", "LOANSPQ_API_PASSWORD", environment, stop);
  if (!user || !password) return std::nullopt;
  return LoansPqLogin{std::move(*user), std::move(*password)};
}

std::string loan_status_label(std::string_view code) {
  for (const auto& [c, label] : kStatusLabels) {
    if (c == code) return std::string(label);
  }
  return std::string(code);
}

ChipTone loan_status_tone(std::string_view code) {
  if (listed(kGreenCodes, code)) return kGreen;
  if (listed(kRedCodes, code)) return kRed;
  if (listed(kAmberCodes, code)) return kAmber;
  return kNeutral;
}

std::string loan_type_name(std::string_view code, bool all_codes) {
  const size_t known = all_codes ? std::size(kTypeNames) : 4;
  for (size_t i = 0; i < known; ++i) {
    if (kTypeNames[i].first == code) return std::string(kTypeNames[i].second);
  }
  return std::string(code);
}

std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  const json::String* s = v != nullptr ? v->as_string() : nullptr;
  if (s == nullptr) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(s->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string card_frame(const CardFrame& frame, std::string_view inner) {
  return fmt::format(
      R"(<!doctype html><html><head><meta charset="utf-8"><title>{}</title></head><body style=")"
      R"(margin:0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;)"
      R"(background:#f5f5f5;padding:16px;color:#1a1c1f;"><div style="max-width:760px;)"
      R"(margin:0 auto;border:1px solid #e5e5e5;border-radius:14px;overflow:hidden;)"
      R"(background:#fff;"><div style="background:linear-gradient(135deg,{});color:#fff;)"
      R"(padding:16px 18px;"><div style="font-size:18px;font-weight:700;">{}</div><div style=")"
      R"(font-size:12px;opacity:{};margin-top:2px;">{}</div></div>{}</div></body></html>)",
      chat::escape_html(frame.title), frame.gradient, chat::escape_html(frame.heading),
      frame.subtitle_opacity, chat::escape_html(frame.subtitle), inner);
}

std::string masked_ssn(std::string_view ssn) {
  const std::string digits = chat::digits_only(ssn);
  if (digits.size() < 4) return "***";
  return "***-**-" + digits.substr(digits.size() - 4);
}

}  // namespace norva::loan_tools
