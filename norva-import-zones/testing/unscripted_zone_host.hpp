// Test doubles of the host interfaces of import zones that answer no operation: every one fails
// with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A test
// derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-import-zones/src/zone_host.hpp"

namespace norva::import_zones::testing {

class UnscriptedZoneHost : public ZoneHost {
 public:
  std::vector<ZoneName> host_list_import_zones(std::stop_token) override {
    chat::testing::unscripted("host_list_import_zones");
  }
  ZoneFolderSummary host_preview_zone_folder(std::string_view, std::optional<std::string_view>,
                                             std::stop_token) override {
    chat::testing::unscripted("host_preview_zone_folder");
  }
  ZoneImportPlan host_plan_zone_import(const ZoneImportRequest&, std::stop_token) override {
    chat::testing::unscripted("host_plan_zone_import");
  }
  ZoneImportPlan host_import_into_notebooks(const ZoneImportRequest&, std::stop_token) override {
    chat::testing::unscripted("host_import_into_notebooks");
  }
};

}  // namespace norva::import_zones::testing
