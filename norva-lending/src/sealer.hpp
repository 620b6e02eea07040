// The kit's sealing service for one notebook: the vault's key that seals values, and the
// notebook's "sealed-value" artifacts that keep them. A keychain that is unavailable means no
// sealing service (seal_text answers none).
//
// One per call; blocks on the vault and the notebook file.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/submission/submission.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::lending {

class KitSsnSealer final : public loan_application::SsnSealer {
 public:
  KitSsnSealer(sdk::NorvaKit& kit, std::string notebook_id)
      : kit_(kit), notebook_id_(std::move(notebook_id)) {}

  std::optional<std::string> seal_text(std::string_view name, std::string_view ssn,
                                       std::stop_token) override;
  void seal_value(std::string_view name, std::string_view sealed, const json::Value& meta,
                  std::stop_token) override;
  // Deletes the kept values of `name` whose meta names `reference`.
  void forget_values(std::string_view name, std::string_view reference);

 private:
  sdk::NorvaKit& kit_;
  std::string notebook_id_;
};

}  // namespace norva::lending
