// A member's identity check, stored in the chat's notebook as an artifact of kind
// "lending.id-check" (its "idCheck" reference the check's reference); the newest such artifact is
// the notebook's current check. The JSON form has the members in declared order, `reason` null
// when there is none; reading ignores unknown members and takes the array form of six values.
//
// Plain values; any thread. `load_latest_id_check` and `save_id_check` block on the context's
// calls.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_application {

inline constexpr std::string_view kIdCheckKind = "lending.id-check";

enum class IdCheckStatus : uint8_t { Pending, Passed, Failed, Expired };
const json::EnumDesc& enum_desc(const IdCheckStatus*);

struct IdCheck {
  std::string provider;  // "incode", or "dev"
  std::string reference;
  std::string link;
  IdCheckStatus status = IdCheckStatus::Pending;
  std::optional<std::string> reason;  // none while pending and when passed
  std::string started_at;             // RFC 3339, +00:00
  bool operator==(const IdCheck&) const = default;
};
const json::RecordDesc& record_desc(const IdCheck*);

// Throws json::Error.
IdCheck read_id_check(std::string_view text);
std::string write_id_check(const IdCheck& check);

// The notebook's newest "lending.id-check" artifact read as a check; none when there is none or
// it holds no readable check. Errors of the context pass through.
std::optional<IdCheck> load_latest_id_check(const chat::ChatContext& context,
                                            std::stop_token stop = {});

// Stores the check as its artifact: the one carrying its "idCheck" reference is rewritten when
// the content changed, or only has its turn moved forward in a later turn when it did not; a
// new artifact is made when none is the same check (or the reference is empty and no artifact
// holds the same content). Errors of the context pass through.
void save_id_check(const chat::ChatContext& context, const IdCheck& check,
                   std::stop_token stop = {});

// The sentence that tells where a check stands.
std::string_view describe_id_check(IdCheckStatus status);
// {"reason": text or null, "status": text}.
json::Value id_check_status_json(const IdCheck& check);

}  // namespace norva::loan_application
