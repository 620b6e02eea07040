// Where the notebook archive job uploads: the storage account's blob endpoint and the container,
// checked before any notebook is read.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace norva::notebook_archive {

// The refusal of a destination: the text the job's failed run records.
struct DestinationRefusal {
  std::string message;
  bool operator==(const DestinationRefusal&) const = default;
};

// The container URL of the account URL and the container (both trimmed): a container of 3 to 63
// bytes of "a"-"z", "0"-"9" and single inner "-"; an account URL that parses, is https (or http to
// localhost, 127.0.0.1 or ::1) and carries no user name, password or query. The container URL is
// the account URL with its path's trailing "/" removed, then "/" and the container.
std::variant<std::string, DestinationRefusal> check_archive_container_name(
    std::string_view account_url, std::string_view container);

}  // namespace norva::notebook_archive
