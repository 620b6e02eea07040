// Sending a support ticket or a recipe for review: the checks of a ticket or recipe draft, the body
// that goes to the support service, and the client that files it there.
//
// The support service's base address is NORVA_SUPPORT_URL when it is set and not blank, else
// the built-in address. A filing is one POST of JSON to "{base}/ticket" or "{base}/recipe" with
// a 20 s limit, through a client that never follows redirects; the install token goes along as
// X-Norva-Token only to an https address or a loopback one (the client refuses anything else
// before sending). Nothing is retried and nothing is stored.
//
// Pure functions and a blocking client; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::platform {
class Env;
class Environment;
}  // namespace norva::platform

namespace norva::hq_sync {

inline constexpr size_t kSummaryLimit = 120;
inline constexpr size_t kDetailLimit = 4000;
inline constexpr size_t kRecipeBodyLimit = 2097152;
inline constexpr std::string_view kDefaultSupportUrl = "https://support.merivane.com/norva";

// A ticket's area or severity, with what it covers.
struct SupportChoice {
  std::string_view name;
  std::string_view explanation;
};

// The areas and severities a ticket may name, in the order they are listed.
inline constexpr std::array<SupportChoice, 10> kSupportAreas = {{
    {"ingest", "uploading, scanning, OCR, document processing, stuck Processing"},
    {"notebooks", "creating/opening notebooks, the notebook list, folders, sharing"},
    {"chat", "the assistants, chat attachments, the Guide itself"},
    {"recipes", "running a recipe, recipe results, the Batch Runner"},
    {"integrations", "connecting M365/Graph, Salesforce, MeridianLink, the Inbox"},
    {"reports", "generated reports, artifacts, exports, printing"},
    {"settings", "connection setup, API keys, data directories, appearance"},
    {"updates", "installing or updating Norva, version problems"},
    {"performance", "slowness, hangs, memory or disk use"},
    {"other", "anything that does not fit the areas above"},
}};
inline constexpr std::array<SupportChoice, 3> kSupportSeverities = {{
    {"blocked", "cannot complete the work at all"},
    {"degraded", "works, but wrong, slow, or with a workaround"},
    {"question", "not broken \u2014 needs an answer or guidance"},
}};

struct TicketDraft {
  std::string area;
  std::string severity;
  std::string summary;
  std::string detail;
  std::optional<std::string> ticket_id;
};
const json::RecordDesc& record_desc(const TicketDraft*);

struct RecipeDraft {
  std::string summary;
  std::string detail;
  std::string bundle;
  std::optional<std::string> ticket_id;
};
const json::RecordDesc& record_desc(const RecipeDraft*);

// What the desktop application says about itself; passed to the service unchanged.
struct HostFacts {
  std::string app_version;
  std::string variant;
  std::string os;
};
const json::RecordDesc& record_desc(const HostFacts*);

// The service's receipt of a report.
struct TicketFiling {
  std::string reference;
  bool duplicate = false;
  bool appended = false;
};
const json::RecordDesc& record_desc(const TicketFiling*);

enum class SupportErrorKind : uint8_t {
  ServiceAnswer,  // the service answered but refused or did not confirm the report
  Unreachable,    // no usable answer
};

// A filing's failure. Text: the message for ServiceAnswer, "Could not reach support: {}" for
// Unreachable.
class SupportError : public norva::KindedError<SupportErrorKind> {
 public:
  SupportError(SupportErrorKind kind, std::string message);
  std::string_view domain() const noexcept override { return "support"; }
  // ServiceAnswer("…") or Unreachable("…"), with the message as it was given.
  std::string debug_text(bool pretty = false) const override;

 private:
  std::string reason_;
};

// The user-facing checks of a draft failed; what() is the sentence the user reads.
class SupportRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Removes Unicode white space except U+0085, and U+FEFF, from both ends.
std::string_view trim_text(std::string_view text) noexcept;
// UTF-16 code units of well-formed UTF-8 text.
size_t utf16_length(std::string_view text) noexcept;
// Exact names, case and spaces included.
bool is_support_area(std::string_view text) noexcept;
bool is_support_severity(std::string_view text) noexcept;

// None, or the sentence of the first rule the draft breaks.
std::optional<std::string> validate_ticket_draft(const TicketDraft& draft);
std::optional<std::string> validate_recipe_submission(const RecipeDraft& draft);

// The JSON body of a ticket: the draft checked and trimmed, the ticket id given (or a new one).
// Throws SupportRefusal.
std::string build_ticket_body(const TicketDraft& draft, const HostFacts& host,
                              std::string_view ticket_id,
                              const std::optional<std::string>& institution_id,
                              const std::optional<std::string>& config_version);
// The JSON body of a recipe submission; throws SupportRefusal (rules, then the size limit).
std::string build_ticket_payload(const RecipeDraft& draft, const HostFacts& host,
                                 std::string_view ticket_id, std::string_view institution_id,
                                 const std::optional<std::string>& config_version);

// What to tell the user when the answer's status is outside 2xx.
std::string classify_support_answer(std::string_view kind, uint16_t status,
                                    const std::optional<std::string>& error);

// Whether reports may go to `url`: https to any host, or http to this computer (localhost,
// 127.0.0.0/8, ::1).
bool is_allowed_support_url(std::string_view url);

// The base address of the support service.
std::string support_service_url(const platform::Environment& environment);

struct SupportClientSettings {
  const platform::Environment* environment = nullptr;  // the process's when null
  platform::Env& env;                                  // the kit's
  std::chrono::milliseconds timeout{20'000};
};

// Posts `body` under `kind` ("ticket" or "recipe"). Throws SupportError.
TicketFiling submit_support_report(std::string_view body, std::string_view kind,
                                   const std::optional<std::string>& token,
                                   const SupportClientSettings& settings);

}  // namespace norva::hq_sync
