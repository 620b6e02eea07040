/*
 * Serves posted rates to the chat model as a tool. Each call loads the sheet anew, then either
 * reports that nothing can be quoted or passes the arguments to lookup_posted_rates and adds how
 * the sheet was obtained. A missing sheet is an ordinary answer, while a missing collateral, an
 * unknown one or a term beyond the last band leaves the call as a LendingError.
 */
#include "norva-loan-application/src/rates/lookup_rates_tool.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"

namespace norva::loan_application {

namespace {

constexpr std::string_view kDescription =
    "Look up the credit union's posted loan rates for one kind of collateral: the APR of every "
    "credit tier for the term band that covers the term, the longest term offered, and, given a "
    "credit score, the tier it falls into. Quote only rates this tool returns, with their "
    "effective date and note; never estimate a rate. When no rates are posted, say so.";

// The collateral list here is fixed, but the look-up matches against the types the sheet carries.
// A kind listed here and absent from the sheet is refused with a message naming the sheet's own
// types.
constexpr std::string_view kInputSchema = R"json({
  "type": "object",
  "properties": {
    "collateral": {"type": "string", "enum": ["auto", "motorcycle", "boat", "rv", "personal"],
      "description": "What secures the loan: auto (car, truck or SUV), motorcycle, boat, rv, or personal for no collateral."},
    "termMonths": {"type": "integer", "minimum": 1, "maximum": 600,
      "description": "The loan term in months; leave it out for the shortest posted band."},
    "creditScore": {"type": "integer", "minimum": 300, "maximum": 900,
      "description": "The member's credit score, when known, to find their tier."}
  },
  "required": ["collateral"],
  "additionalProperties": false
})json";

constexpr std::string_view kNotPosted =
    "The credit union has not posted loan rates here, so no rate can be quoted. Offer to "
    "continue the application without one; staff will quote the rate.";

// A whole number written as plain digits (no sign, fraction or exponent), capped at the largest
// 32-bit number; none for anything else.
std::optional<uint32_t> whole_input(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  if (value == nullptr) return std::nullopt;
  const std::optional<uint64_t> number = value->as_u64();
  if (!number) return std::nullopt;
  // Capping matters because a bare cast would wrap: 4294967297 would turn into 1 and quote the
  // shortest band. Capped, it stays a huge term and fails the longest-term check.
  return static_cast<uint32_t>(std::min<uint64_t>(*number, std::numeric_limits<uint32_t>::max()));
}

chat::ToolOutput json_answer(std::string summary, const json::Value& answer) {
  return chat::ToolOutput::with_blocks(std::move(summary),
                                       {inference::TextBlock{json::to_string(answer)}});
}

class LookupRatesTool final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return {"lookup_rates", std::string(kDescription), json::parse(kInputSchema)};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const RateSheetLoad load = load_rate_sheet(context, stop);
    if (load.status != RatesPosted::Posted) {
      json::Value answer = json::Value::object();
      answer["message"] = json::Value(kNotPosted);
      // The message is the same for both outcomes; this member tells them apart as "none" or
      // "unreadable".
      answer["ratesPosted"] = json::Value(json::wire_name(load.status));
      return json_answer("No rates are posted.", answer);
    }
    const json::Value* collateral = input.find("collateral");
    if (collateral == nullptr || !collateral->is_string()) {
      throw LendingError("collateral is required");
    }
    // The view points into `input`, which this call owns, so it stays valid until the answer is
    // built.
    const std::string_view type = collateral->as_string()->view();
    json::Value answer = lookup_posted_rates(*load.sheet, type, whole_input(input, "termMonths"),
                                             whole_input(input, "creditScore"));
    answer["ratesPosted"] = json::Value("posted");
    // The member is present only for a sample sheet; its absence means the rates are the
    // institution's own.
    if (load.sample) answer["sampleRates"] = json::Value(true);
    // The term is read back from the answer because the input may have left it out. If the first
    // band ends at 36, a call with only "auto" is summed up as "Posted rates for auto at 36
    // months."
    const std::string summary =
        fmt::format("{} rates for {} at {} months.", load.sample ? "Sample" : "Posted", type,
                    json::to_string(*answer.find("termMonths")));
    return json_answer(summary, answer);
  }

  bool repeat_checked() const override { return true; }

 private:
  // Held as a member because requirements() hands out a reference, which must stay valid as long
  // as the tool.
  chat::ToolRequirement requirement_ =
      chat::AgentsRequirement{{"lending-guide", "member-guide"}, {}};
};

}  // namespace

// The variant is not consulted: every variant gets the same kind of tool.
chat::ToolHandle make_lookup_rates(chat::ToolVariant) {
  return std::make_shared<const LookupRatesTool>();
}

}  // namespace norva::loan_application
