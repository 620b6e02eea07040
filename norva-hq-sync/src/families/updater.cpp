/*
 * Decides whether an installer's signature is acceptable and writes the decision as one JSON
 * object. The call handler gets an outcome from verify_installer, which is either a failure or a
 * certificate report, and passes it to verify_authenticode. A failure is written out with its
 * reason and stage; a report first goes through check_policy, which returns the first broken rule
 * or none. The functions work on their arguments and constant tables, so the policy half can be
 * run with any report and policy.
 */
#include "norva-hq-sync/src/families/updater.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

#include "norva-hq-sync/src/families/records.hpp"

namespace norva::hq_sync {

namespace {

// Indexed by the numeric value of TrustFailureKind, so the names must stand in the order of the
// enumerators. A new enumerator needs its name at the same position and a larger array size.
constexpr std::array<std::string_view, 11> kTrustKindNames = {
    "NotSigned",        "Tampered",      "UntrustedRoot",
    "Expired",          "Revoked",       "RevocationOffline",
    "ExplicitDistrust", "PolicyBlocked", "WrongUsage",
    "UnknownFormat",    "Other"};

constexpr std::string_view kMakerRootThumbprints[] = {
    "5f3a0c9e1b7d24a86e90c3f1d2b4a6e8c0f19d3b7a5e2c4d6f8a0b1c3e5d7f92"};
// All three expectations are set, so a report has to satisfy each of them. The span refers to the
// array above, which has static storage and therefore outlives every use of the policy.
constexpr AuthenticodePolicy kMakerPolicy{
    .publisher_cn = "Merivane Inc",
    .required_eku = "1.3.6.1.4.1.311.97.661420558.769123683.514474529.44815210",
    .root_thumbprints = std::span<const std::string_view>(kMakerRootThumbprints),
};

// A fixed set of six ASCII characters, unlike std::isspace, whose answer depends on the locale and
// which is undefined for negative char values.
bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_view(std::string_view s) noexcept {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes only A to Z and leaves other bytes as they are, which is enough to compare hexadecimal
// thumbprints without regard to case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Writes a complete object as the value of a key the caller has already written;
// verify_authenticode puts it under "verdict".
void write_certificate(json::Writer& w, const SignerCertificate& c) {
  w.begin_object();
  w.key("subject");
  w.string_value(c.subject);
  w.key("issuer");
  w.string_value(c.issuer);
  w.key("ekuOids");
  w.begin_array();
  for (const std::string& oid : c.eku_oids) w.string_value(oid);
  w.end_array();
  w.key("leafThumbprintSha256");
  w.string_value(c.leaf_thumbprint_sha256);
  w.key("rootThumbprintSha256");
  w.string_value(c.root_thumbprint_sha256);
  w.key("chainLength");
  w.u64_value(c.chain_length);
  w.key("revocationChecked");
  w.bool_value(c.revocation_checked);
  w.end_object();
}

// Writes only the members; write_signature_failure opens and closes the object around them. There
// is one overload for each alternative of SignatureFailure, and std::visit does not compile if a
// new alternative lacks one.
struct SignatureFailureWriter {
  json::Writer& w;
  void operator()(const MissingEku& f) const {
    w.key("kind");
    w.string_value("missingEku");
    w.key("required");
    w.string_value(f.required);
    w.key("present");
    w.begin_array();
    for (const std::string& oid : f.present) w.string_value(oid);
    w.end_array();
  }
  void operator()(const UnexpectedRoot& f) const {
    w.key("kind");
    w.string_value("unexpectedRoot");
    w.key("root_thumbprint_sha256");
    w.string_value(f.root_thumbprint_sha256);
  }
  void operator()(const PublisherMismatch& f) const {
    w.key("kind");
    w.string_value("publisherMismatch");
    w.key("expected_cn");
    w.string_value(f.expected_cn);
    w.key("subject");
    w.string_value(f.subject);
  }
};

std::string verify_authenticode_call(dispatch::Call& call) {
  auto params = json::parse_params<VerifyParams>(call.params);
  VerifyOutcome outcome;
  try {
    // The lambda captures params by reference, which holds because run_blocking hands back the
    // outcome before this function goes on.
    outcome = dispatch::run_blocking([&] { return verify_installer(params.path); });
  } catch (const dispatch::BlockingTaskError& e) {
    // Only a breakdown of the task itself becomes a failed call. A signature that does not verify
    // comes back as a VerifyError value and is answered as JSON with "ok" false.
    throw dispatch::CallFailure::message(fmt::format("verifier task failed: {}", e.what()));
  }
  return verify_authenticode(outcome);
}

constexpr dispatch::Method kMethods[] = {
    {"updater.verifyAuthenticode", verify_authenticode_call},
};

}  // namespace

std::string_view trust_failure_kind_name(TrustFailureKind kind) noexcept {
  // The index is not checked, so kind must be one of the declared enumerators.
  return kTrustKindNames[static_cast<size_t>(kind)];
}

std::string VerifyError::text() const {
  switch (kind) {
    case Kind::Unsupported: return "Authenticode verification is only available on Windows";
    case Kind::UnusablePath: return fmt::format("installer path is unusable: {}", detail);
    case Kind::Trust:
      // The cast to unsigned makes a negative status print as its usual eight hex digits:
      // -2146869232 appears as 0x80096010. The "hresult" member of the answer carries the same
      // status as a signed number.
      return fmt::format("{}: {} (0x{:08X})", trust_failure_kind_name(trust_kind), detail,
                         static_cast<uint32_t>(status));
    case Kind::UnreadableChain:
      return fmt::format("signature verified but the signer chain could not be read: {}", detail);
  }
  // Reached only if kind holds a value outside the enumeration, since each enumerator returns
  // above.
  return {};
}

std::string_view VerifyError::stage() const noexcept {
  switch (kind) {
    case Kind::Unsupported: return "unsupported";
    case Kind::UnusablePath: return "path";
    case Kind::Trust:
    // An unreadable chain is reported under the same stage as a trust failure, but without
    // "hresult", which verify_authenticode writes for Kind::Trust alone.
    case Kind::UnreadableChain: return "trust";
  }
  return "trust";
}

const AuthenticodePolicy& maker_policy() noexcept { return kMakerPolicy; }

std::string policy_failure_text(const SignatureFailure& failure) {
  if (const auto* eku = std::get_if<MissingEku>(&failure)) {
    // An empty list is spelled out, so the text ends in "(present: none)" and not in an empty
    // pair.
    return fmt::format("signer lacks the release-identity EKU {} (present: {})", eku->required,
                       eku->present.empty() ? std::string("none")
                                            : fmt::format("{}", fmt::join(eku->present, ", ")));
  }
  if (const auto* root = std::get_if<UnexpectedRoot>(&failure)) {
    return fmt::format("chain ends at an unexpected root ({})", root->root_thumbprint_sha256);
  }
  // The last alternative is taken without a test. A fourth alternative would need its own branch
  // above, or std::get would throw here.
  const auto& publisher = std::get<PublisherMismatch>(failure);
  return fmt::format("signer is \"{}\", expected CN={}", publisher.subject, publisher.expected_cn);
}

void write_signature_failure(json::Writer& w, const SignatureFailure& failure) {
  w.begin_object();
  std::visit(SignatureFailureWriter{w}, failure);
  w.end_object();
}

// A default VerifyError has kind Unsupported, so the answer to the call is "ok" false with stage
// "unsupported", and check_policy is not reached.
VerifyOutcome verify_installer(std::string_view /*path*/) { return VerifyError{}; }

// Stops at the first broken rule, so a report that fails several names only the earliest. An unset
// EKU or root list skips that rule, but a list that is set and empty matches nothing and fails
// every report.
std::optional<SignatureFailure> check_policy(const AuthenticodePolicy& policy,
                                             const SignerCertificate& report) {
  if (policy.required_eku) {
    bool found = false;
    for (const std::string& oid : report.eku_oids) found = found || oid == *policy.required_eku;
    if (!found) return MissingEku{std::string(*policy.required_eku), report.eku_oids};
  }
  if (policy.root_thumbprints) {
    // Both sides are lowered before comparing, so the case of the hex digits does not matter. The
    // failure carries the lowered form too.
    const std::string root = ascii_lower(report.root_thumbprint_sha256);
    bool found = false;
    for (std::string_view expected : *policy.root_thumbprints) {
      found = found || ascii_lower(expected) == root;
    }
    if (!found) return UnexpectedRoot{root};
  }
  const std::optional<std::string> cn = common_name(report.subject);
  // The name must match exactly, including case, and a subject without a readable CN fails just
  // like a wrong one.
  if (!cn || *cn != policy.publisher_cn) {
    return PublisherMismatch{std::string(policy.publisher_cn), report.subject};
  }
  return std::nullopt;
}

// Walks the attributes from left to right and returns the first CN. In O="A, B", CN=C the quoted
// value is consumed whole, comma included, so the next key read is CN and the result is C;
// splitting at commas alone would cut the first value in two.
std::optional<std::string> common_name(std::string_view dn) {
  auto skip_space = [&dn] {
    while (!dn.empty() && is_space(dn.front())) dn.remove_prefix(1);
  };
  skip_space();
  while (!dn.empty()) {
    const size_t eq = dn.find('=');
    // Text left over without an equals sign ends the search with no name.
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trim_view(dn.substr(0, eq));
    dn.remove_prefix(eq + 1);
    std::string value;
    if (!dn.empty() && dn.front() == '"') {
      dn.remove_prefix(1);
      bool closed = false;
      while (!dn.empty()) {
        const char c = dn.front();
        dn.remove_prefix(1);
        if (c != '"') {
          value.push_back(c);
        } else if (!dn.empty() && dn.front() == '"') {
          // A doubled quote inside a quoted value stands for one quote character: "A ""B""" yields
          // A "B". A quote followed by anything else closes the value.
          value.push_back('"');
          dn.remove_prefix(1);
        } else {
          closed = true;
          break;
        }
      }
      // A quoted value that never closes makes the whole text unreadable, even if it belongs to
      // the CN itself.
      if (!closed) return std::nullopt;
      skip_space();
      if (!dn.empty() && (dn.front() == ',' || dn.front() == ';')) dn.remove_prefix(1);
    } else {
      const size_t end = dn.find_first_of(",;");
      std::string_view raw = dn.substr(0, end);
      while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
      // When no separator follows, the rest is consumed. Adding 1 to npos would wrap to 0 and
      // leave the value to be parsed again, so O=CN=X would wrongly give X; as written it gives
      // none.
      dn.remove_prefix(end == std::string_view::npos ? dn.size() : end + 1);
    }
    if (key == "CN") return value;
    skip_space();
  }
  return std::nullopt;
}

// The key "ok" is written once and its value comes from whichever branch follows, so nothing may
// be written between them. An outcome without a report has no "verdict", while a report is
// included whether or not it passes the policy.
std::string verify_authenticode(const VerifyOutcome& outcome, const AuthenticodePolicy& policy) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("ok");
  if (const auto* error = std::get_if<VerifyError>(&outcome)) {
    w.bool_value(false);
    w.key("reason");
    w.string_value(error->text());
    w.key("stage");
    w.string_value(error->stage());
    if (error->kind == VerifyError::Kind::Trust) {
      w.key("hresult");
      w.i64_value(error->status);
      // The member is present only when true, so a reader has to take its absence as false.
      if (error->trust_kind == TrustFailureKind::Tampered) {
        w.key("tampered");
        w.bool_value(true);
      }
    }
    w.end_object();
    return out;
  }
  const auto& report = std::get<SignerCertificate>(outcome);
  const std::optional<SignatureFailure> failure = check_policy(policy, report);
  w.bool_value(!failure);
  if (failure) {
    w.key("reason");
    w.string_value(policy_failure_text(*failure));
    w.key("stage");
    w.string_value("policy");
  }
  w.key("verdict");
  write_certificate(w, report);
  if (failure) {
    w.key("policyFailure");
    write_signature_failure(w, *failure);
  }
  w.end_object();
  return out;
}

const dispatch::FamilyTable kUpdaterFamily{.name = "updater", .json = kMethods};

}  // namespace norva::hq_sync
