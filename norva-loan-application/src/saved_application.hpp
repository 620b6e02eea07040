// The loan application a chat is taking, read back from its notebook: every saved state is an
// artifact of kind "loan-application" whose references carry its revision ("revision" pairs).
// `find_latest_record` finds the newest saved state; `read_saved_application` loads it, only when
// it agrees with the revision it was found under.
//
// A revision is the greatest "revision" reference that is a canonical unsigned decimal (digits
// only, no sign, no leading zero but "0" itself, at most 18 digits); an artifact without one is
// never chosen. Of equal revisions the artifact listed first stays.
//
// Both run on the calling task and wait for each context call in turn; they keep no state.
// Errors of the context's calls pass through unchanged and end the search.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value.hpp"

namespace norva::loan_application {

inline constexpr std::string_view kLoanApplicationKind = "loan-application";
inline constexpr size_t kSavedApplicationMaxBytes = 2621440;

struct LatestRecord {
  std::string artifact_id;
  uint64_t revision = 0;
  bool operator==(const LatestRecord&) const = default;
};

// A saved application as far as the reader checks it: its layout version, its revision and the
// whole parsed document.
struct SavedApplication {
  uint32_t schema_version = 0;
  uint64_t revision = 0;
  json::Value document;
};

// A saved application that cannot be loaded; `what()` is the text for the user.
class SavedApplicationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The revision of a reference value, or none when it is not a canonical revision number.
std::optional<uint64_t> revision_number(std::string_view value) noexcept;

// The chat's artifact of `kind` with the greatest revision, or none.
std::optional<LatestRecord> find_latest_record(const chat::ChatContext& context,
                                               std::string_view kind, std::stop_token stop = {});

// Loads the artifact as the saved application of `expected_revision`. Fails, in this order of
// checks, with "The saved application is unavailable" (no text), "... is too large to read"
// (more than 2,621,440 bytes), "... could not be read" (not an application's JSON),
// "Unsupported application version {}" (a schemaVersion other than 1) or "The saved
// application does not match its revision".
SavedApplication load_saved_application(const chat::ChatContext& context,
                                        std::string_view artifact_id, uint64_t expected_revision,
                                        std::stop_token stop = {});

// The newest saved application of the chat; none when none was saved.
std::optional<SavedApplication> read_saved_application(const chat::ChatContext& context,
                                                       std::stop_token stop = {});

}  // namespace norva::loan_application
