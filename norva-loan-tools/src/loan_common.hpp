// What the LoansPQ loan tools share: the credential requirement and the login they read, the
// display label of a LoansPQ status code, the colours of a status chip, the names of the loan
// type codes and the masked form of a social security number.
//
// Threads: any. The login read blocks on the host; the rest are pure functions.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_tools {

// One set: loanspq_api_user_id (LOANSPQ_API_USER_ID) and loanspq_api_password
// (LOANSPQ_API_PASSWORD). The same object on every call.
const chat::ToolRequirement& loanspq_credential_sets();

struct LoansPqLogin {
  std::string user;
  std::string password;
};
// The user id, then the password (Connected Systems, then the environment); none when either is
// missing.
std::optional<LoansPqLogin> read_loanspq_login(const chat::ChatContext& context,
                                               std::stop_token stop);

// The label of a status code, compared exactly: "APP" -> "Approved", "WTHDRN" -> "Withdrawn";
// an unknown code is given back unchanged.
std::string loan_status_label(std::string_view code);

// The chip colours of a status code (exact code, not the label): green, red, amber or neutral.
struct ChipTone {
  std::string_view background;
  std::string_view text;
};
ChipTone loan_status_tone(std::string_view code);

// The name of a loan type code: "VL" Vehicle, "ML" Mortgage, "HE" Home Equity, "PL" Personal,
// and with `all_codes` also "CC" Credit Card, "BL" Business, "XA" Account; any other code as it
// is.
std::string loan_type_name(std::string_view code, bool all_codes);

// A JSON string argument trimmed of Unicode white space; none when blank, missing or not a
// string.
std::optional<std::string> string_arg(const json::Value& args, std::string_view key);

// The frame of the cards of these tools: a whole page (the system font, a white card at most
// 760 px wide) whose document title is `title`, with a header band of the 135-degree
// `gradient` holding `heading` and the subtitle (at `subtitle_opacity`), then `inner` as given.
// The three texts are escaped.
struct CardFrame {
  std::string_view title;
  std::string_view heading;
  std::string_view subtitle;
  std::string_view gradient;  // "#134e4a,#0f766e"
  std::string_view subtitle_opacity;
};
std::string card_frame(const CardFrame& frame, std::string_view inner);

// "***-**-" and the last four digits of the text's ASCII digits; "***" with fewer than four.
std::string masked_ssn(std::string_view ssn);

}  // namespace norva::loan_tools
