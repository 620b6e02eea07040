// The launcher check of norva-native-host with its development switch.
//
// NORVA_NATIVE_HOST_TRUST_ANY_CALLER="1" lets a caller that failed the launcher check through,
// but only when the host knows it isn't the maker's build. A maker's build, or a host that can't
// tell (which on this system is every build not declared a developer build), ignores the switch.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "norva-native-host/src/peer.hpp"

namespace norva::native_host::caller {

inline constexpr std::string_view TRUST_ANY_CALLER_VARIABLE = "NORVA_NATIVE_HOST_TRUST_ANY_CALLER";

// The two checks that decide, as functions so that tests can stand in for the system.
struct Checks {
  std::function<PeerCheck()> launcher;          // check_launcher over CALLER_TABLE
  std::function<OwnSignature()> own_signature;  // check_own_signature of OWN_REQUIREMENT
};

// Runs the launcher check; with the switch on and a refused launcher, consults the host's own
// signature. `diagnostic` receives each standard-error line without its "norva-native-host: "
// prefix.
PeerCheck check(bool trust_any_caller, const Checks& checks,
                const std::function<void(const std::string&)>& diagnostic);

}  // namespace norva::native_host::caller
