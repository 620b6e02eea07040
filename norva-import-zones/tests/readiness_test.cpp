#include "norva-import-zones/src/readiness.hpp"

#include <gtest/gtest.h>

#include "norva-json/src/record.hpp"

namespace norva::import_zones {
namespace {

TEST(IntakeReadiness, TheFirstReasonThatAppliesOrReadyWithTheSyncErrorAsWarning) {
  // 2026-03-01T12:00:00Z
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(12);
  const IntakeReadinessInput synced{.last_successful_auth_at = "2026-03-01T09:00:00.000Z",
                                    .authorization_valid_until = "2026-03-02T09:00:00.000Z",
                                    .last_sync_error = "HQ was slow",
                                    .deauthorized_at = std::nullopt,
                                    .document_type_count = 7};
  struct Case {
    std::string name;
    IntakeReadinessInput input;
    std::string verdict;
  };
  auto with = [&](auto change) {
    IntakeReadinessInput input = synced;
    change(input);
    return input;
  };
  const Case cases[] = {
      {"ready", synced,
       R"({"ready":true,"reason":null,"warning":"HQ was slow","lastSuccessfulSyncAt":)"
       R"("2026-03-01T09:00:00.000Z","authorizedUntil":"2026-03-02T09:00:00.000Z",)"
       R"("documentTypeCount":7})"},
      {"deauthorised", with([](auto& i) { i.deauthorized_at = "2026-03-01T10:00:00Z"; }),
       R"({"ready":false,"reason":"Norva HQ has deauthorised this workstation","warning":null,)"
       R"("lastSuccessfulSyncAt":"2026-03-01T09:00:00.000Z","authorizedUntil":)"
       R"("2026-03-02T09:00:00.000Z","documentTypeCount":7})"},
      {"never synced", IntakeReadinessInput{},
       R"({"ready":false,"reason":"this workstation has not synced with Norva HQ yet",)"
       R"("warning":null,"lastSuccessfulSyncAt":null,"authorizedUntil":null,"documentTypeCount":0})"},
      {"ended", with([](auto& i) { i.authorization_valid_until = "2026-03-01T11:59:59Z"; }),
       R"({"ready":false,"reason":"this workstation's Norva HQ authorisation ended at )"
       R"(2026-03-01T11:59:59Z; sync with HQ","warning":null,"lastSuccessfulSyncAt":)"
       R"("2026-03-01T09:00:00.000Z","authorizedUntil":"2026-03-01T11:59:59Z","documentTypeCount":7})"},
      {"unreadable time", with([](auto& i) { i.authorization_valid_until = "tomorrow"; }),
       R"({"ready":false,"reason":"this workstation's Norva HQ authorisation ended at tomorrow; )"
       R"(sync with HQ","warning":null,"lastSuccessfulSyncAt":"2026-03-01T09:00:00.000Z",)"
       R"("authorizedUntil":"tomorrow","documentTypeCount":7})"},
      {"no types", with([](auto& i) { i.document_type_count = 0; }),
       R"({"ready":false,"reason":"the catalog has no document types; sync the catalog from HQ",)"
       R"("warning":null,"lastSuccessfulSyncAt":"2026-03-01T09:00:00.000Z","authorizedUntil":)"
       R"("2026-03-02T09:00:00.000Z","documentTypeCount":0})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_json(check_intake_readiness(c.input, now)), c.verdict) << c.name;
}

}  // namespace
}  // namespace norva::import_zones
