/*
 * Settles whether a caller may be relayed for: the launcher check's answer stands unless it is a
 * refusal, the switch is on and the host's own signature is known not to be the maker's.
 */
#include "norva-native-host/src/caller.hpp"

#include <fmt/format.h>

namespace norva::native_host::caller {

PeerCheck check(bool trust_any_caller, const Checks& checks,
                const std::function<void(const std::string&)>& diagnostic) {
  PeerCheck launcher = checks.launcher();
  if (std::holds_alternative<Peer>(launcher) || !trust_any_caller) return launcher;
  const Refused& refused = std::get<Refused>(launcher);
  // Reached only with a refused launcher and the switch on, so other runs skip the signature check
  // and print no diagnostic.
  OwnSignature own = checks.own_signature();
  switch (own.kind) {
    case OwnSignature::Kind::MakerSigned:
      diagnostic(
          fmt::format("ignoring {}: this host is Merivane-signed", TRUST_ANY_CALLER_VARIABLE));
      return launcher;
    case OwnSignature::Kind::NotMakerSigned:
      diagnostic(fmt::format(
          "{} is set and this host isn't Merivane's ({}), so relaying for an unverified caller, {}",
          TRUST_ANY_CALLER_VARIABLE, own.text, refused.text()));
      return refused.peer;
    case OwnSignature::Kind::Undetermined: break;
  }
  // Undetermined lands here: doubt keeps the refusal.
  diagnostic(fmt::format("ignoring {}: can't tell whether this host is Merivane-signed: {}",
                         TRUST_ANY_CALLER_VARIABLE, own.text));
  return launcher;
}

}  // namespace norva::native_host::caller
