// The companion records: an entry of the companions list, the new companion that the addon's
// companionsAdd reads, and the stored credentials of one companion.
//
// Threads: plain values. Errors: the readers throw json::Error.
#pragma once

#include <optional>
#include <string>

#include "norva-json/src/record_fwd.hpp"

namespace norva::json {
class Value;
}

namespace norva::companions {

// One entry of the list, written as "id", "name", "origin"; unknown members are skipped.
struct Companion {
  std::string id;      // a version-4 UUID, lower case
  std::string name;    // trimmed, 1 to 80 characters
  std::string origin;  // the ASCII serialisation of the address's origin
  bool operator==(const Companion&) const = default;
};
const json::RecordDesc& record_desc(const Companion*);

// The argument of companionsAdd. Strict: an unknown member fails the read.
struct NewCompanion {
  std::string name;
  std::string url;
  std::optional<std::string> key;
  std::optional<std::string> access_id;
  std::optional<std::string> access_secret;
};
const json::RecordDesc& record_desc(const NewCompanion*);

// The stored credentials of one companion; every member optional, unknown ones skipped.
struct CompanionCredentials {
  std::optional<std::string> origin;
  std::optional<std::string> key;
  std::optional<std::string> access_id;
  std::optional<std::string> access_secret;
};
const json::RecordDesc& record_desc(const CompanionCredentials*);

// A companion out of an already parsed list element: the object or the array form of three; an
// array of more fails with "invalid length {n}, expected fewer elements in array". No position.
Companion read_companion(const json::Value& element);

// Credentials out of an already parsed value (object, or array of up to four). No position.
CompanionCredentials read_companion_credentials_value(const json::Value& value);

// The credentials as the secret and the active reply keep them: compact, the present members in
// name order ("accessId", "accessSecret", "key", "origin").
json::Value credentials_value(const CompanionCredentials& credentials);

}  // namespace norva::companions
