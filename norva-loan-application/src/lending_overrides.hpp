// The lending values the desktop application hands over to a kit (the lending methods write them,
// the lending host's reads give copies back, lending_host.hpp): the sample and posted rate sheets,
// the posted and sample loan-origination setups, and the loan-origination provider. Nothing is set
// at first; they are held in memory only, as long as the kit lives, in a kit slot of their own
// (kit.slot<LendingOverrides>()).
//
// Threads: any; every member is read and written with `mutex` held, only to copy a value in or
// out.
#pragma once

#include <optional>
#include <string>

#include "norva-json/src/value.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::loan_application {

struct LendingOverrides {
  Mutex mutex;
  std::optional<json::Value> sample_rate_sheet GUARDED_BY(mutex);
  std::optional<json::Value> posted_rate_sheet GUARDED_BY(mutex);
  std::optional<json::Value> posted_los_setup GUARDED_BY(mutex);
  std::optional<json::Value> sample_los_setup GUARDED_BY(mutex);
  // None while never set, a set value of none for "no provider", else the provider's name.
  std::optional<std::optional<std::string>> los_provider GUARDED_BY(mutex);
};

}  // namespace norva::loan_application
