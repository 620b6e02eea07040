// The loan application of a notebook, kept as numbered revisions: every save is a new artifact
// of kind "loan-application" whose "revision" reference the notebook's numbered save writes,
// so that of two writers that started from one revision exactly one succeeds.
//
// One revision rule serves every reader: an artifact's revision is its greatest "revision"
// reference that is a canonical decimal (digits only, no sign, no leading zero but "0" itself,
// 1 to 18 digits); an artifact without one is not a revision. The newest is the greatest
// revision, the first listed on a tie.
//
// Everything goes through the chat context of the notebook (its artifact operations, and the
// listing of one kind with its references on the lending host, lending_host.hpp), blocking
// the calling thread on each call in turn and watching `stop`; nothing is kept between calls.
// Errors of the context's calls pass through as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application {

inline constexpr std::string_view kLoanApplicationKind = "loan-application";
inline constexpr std::string_view kApplicationMediaType = "application/json";
// The most bytes of a stored application that are read (and saved).
inline constexpr size_t kApplicationMaxBytes = 2621440;

struct LatestRecord {
  std::string artifact_id;
  uint64_t revision = 0;
  bool operator==(const LatestRecord&) const = default;
};

// The revision of a reference value, or none when it is not a canonical revision number.
std::optional<uint64_t> revision_number(std::string_view value) noexcept;

// The notebook's artifact of `kind` with the greatest revision, or none.
std::optional<LatestRecord> find_latest_record(const chat::ChatContext& context,
                                               std::string_view kind, std::stop_token stop = {});

// The artifact read as the application of `revision`. Throws LendingError, in this order of
// checks: "The saved application is unavailable" (no stored content), "... is too large to
// read" (more than 2,621,440 bytes), "... could not be read" (not an Application), "Unsupported
// application version {}" (a schemaVersion other than 1), "The saved application does not
// match its revision".
Application load_application_artifact(const chat::ChatContext& context,
                                      std::string_view artifact_id, uint64_t revision,
                                      std::stop_token stop = {});

// The notebook's newest application; the blank one (revision 0, no fields) when none is saved.
Application load_application(const chat::ChatContext& context, std::stop_token stop = {});

// Stores `application` as revision `base` + 1 (its `revision` is set to that) with the
// references "formSchema" ("{key}@{version}" of `schema`) and, when the schema has a mode field
// that the application holds, "intent" with that field's value. Throws LendingError: "The
// application cannot take another revision" (base is the largest 64-bit number), "The
// application is too large to save" (compact JSON over 2,621,440 bytes, which no load could
// read back; nothing is stored), "This application can take no more changes." (the store's
// revision ceiling), and, Conflict, "Application changed (now revision {}). Re-read it with
// get_application and retry." when another revision was stored since `base`.
void save_application(const chat::ChatContext& context, Application& application, uint64_t base,
                      const forms::FormSchema& schema, std::stop_token stop = {});

}  // namespace norva::loan_application
