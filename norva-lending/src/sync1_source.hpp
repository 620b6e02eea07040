// How the Sync1 job and intake reach Sync1: its read operations through the connector gate, and
// the intake download of one listed file. Every call is the kit's own (a fresh connector context:
// no notebook, no grants), so none of them can send or change anything in Sync1.
//
// A kit reaches Sync1 through the connector host of a kit host that each source makes, unless a
// source was set for it (tests script one). Such a source reads Sync1's Connected Systems
// settings (its address, the sign-in, the lender code) afresh for every call; the source of a
// check of the polling job reads each of them once in its life, at its first use, so that one
// check makes the reads once for all its requests and a setting changed meanwhile applies from
// the next check.
//
// Errors: the connector's own (ConnectorError, MessageError, HostError), unchanged.
// Threads: any; calls block.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::lending {

class Sync1Source {
 public:
  virtual ~Sync1Source() = default;
  // One read operation of the "sync1" connector ("search_applications",
  // "get_application_files").
  virtual json::Value read(std::string_view operation, json::Value args) = 0;
  virtual connectors::Sync1FetchedFile download(std::string_view application_id,
                                                std::string_view file_id,
                                                const std::optional<std::string>& file_name) = 0;
};

std::shared_ptr<Sync1Source> kit_sync1_source(sdk::NorvaKit& kit);
// The source of one check of the polling job: the settings read once (held for the one check).
std::shared_ptr<Sync1Source> kit_sync1_check_source(sdk::NorvaKit& kit);
// Replaces the kit's source (none: the connector host again).
void set_kit_sync1_source(sdk::NorvaKit& kit, std::shared_ptr<Sync1Source> source);

}  // namespace norva::lending
