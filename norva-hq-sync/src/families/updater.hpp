// The `updater` family: updater.verifyAuthenticode, whether a downloaded update installer is
// signed by the maker. Two stages: the platform's Authenticode verification of the file
// (verify_installer), which this system does not have and so always reports as unsupported, and
// the check of a verified report against the built-in policy (check_policy). The answer is one
// InstallerVerification; a negative verdict is an answer, not an error.
//
// Threads: any; nothing is shared between calls and no kit state is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-dispatch/src/family.hpp"

namespace norva::json {
class Writer;
}  // namespace norva::json

namespace norva::hq_sync {

// The report of a verified signature.
struct SignerCertificate {
  std::string subject;
  std::string issuer;
  std::vector<std::string> eku_oids;
  std::string leaf_thumbprint_sha256;
  std::string root_thumbprint_sha256;
  uint32_t chain_length = 0;
  bool revocation_checked = false;
};

enum class TrustFailureKind : uint8_t {
  NotSigned,
  Tampered,
  UntrustedRoot,
  Expired,
  Revoked,
  RevocationOffline,
  ExplicitDistrust,
  PolicyBlocked,
  WrongUsage,
  UnknownFormat,
  Other,
};
std::string_view trust_failure_kind_name(TrustFailureKind kind) noexcept;

// Why the first stage gave no report.
struct VerifyError {
  enum class Kind : uint8_t { Unsupported, UnusablePath, Trust, UnreadableChain };
  Kind kind = Kind::Unsupported;
  std::string detail;  // the path problem, the trust message, or the chain problem
  TrustFailureKind trust_kind = TrustFailureKind::Other;
  int32_t status = 0;  // the trust failure's status code

  // "Authenticode verification is only available on Windows", "installer path is unusable: {}",
  // "{kind}: {message} (0x{status:08X})", "signature verified but the signer chain could not
  // be read: {}".
  std::string text() const;
  // "unsupported", "path" or "trust".
  std::string_view stage() const noexcept;
};

// The built-in expectations of a maker's installer.
struct AuthenticodePolicy {
  std::string_view publisher_cn;
  std::optional<std::string_view> required_eku;
  std::optional<std::span<const std::string_view>> root_thumbprints;
};
// The maker's release signer (a setting of the build).
const AuthenticodePolicy& maker_policy() noexcept;

struct MissingEku {
  std::string required;
  std::vector<std::string> present;
};
struct UnexpectedRoot {
  std::string root_thumbprint_sha256;  // lower case
};
struct PublisherMismatch {
  std::string expected_cn;
  std::string subject;
};
// Why a signature that verified still fails the policy.
using SignatureFailure = std::variant<MissingEku, UnexpectedRoot, PublisherMismatch>;
std::string policy_failure_text(const SignatureFailure& failure);
// Writes the failure as one object: "kind" first ("missingEku", "unexpectedRoot",
// "publisherMismatch"), then its members under the keys the desktop application reads
// ("required" and "present"; "root_thumbprint_sha256"; "expected_cn" and "subject").
void write_signature_failure(json::Writer& w, const SignatureFailure& failure);

using VerifyOutcome = std::variant<SignerCertificate, VerifyError>;

// The platform verification; on this system the unsupported error, without touching the file.
VerifyOutcome verify_installer(std::string_view path);
// None when the report passes the policy: the EKU, then the root, then the publisher.
std::optional<SignatureFailure> check_policy(const AuthenticodePolicy& policy,
                                             const SignerCertificate& report);
// The value of the CN attribute of a distinguished-name text, or none.
std::optional<std::string> common_name(std::string_view dn);
// The answer's JSON text for the outcome of the first stage, held against `policy`.
std::string verify_authenticode(const VerifyOutcome& outcome,
                                const AuthenticodePolicy& policy = maker_policy());

extern const dispatch::FamilyTable kUpdaterFamily;

}  // namespace norva::hq_sync
