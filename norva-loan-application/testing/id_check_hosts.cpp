// The test rule of identity-check service addresses: the built-in domains, and loopback https.
#include "norva-loan-application/src/id_check/host_rule.hpp"

namespace norva::loan_application::testing {

IdCheckHostRule loopback_id_check_hosts() {
  IdCheckHostRule rule;
  rule.loopback_ = true;
  return rule;
}

}  // namespace norva::loan_application::testing
