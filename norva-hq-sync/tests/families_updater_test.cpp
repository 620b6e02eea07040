/*
 * Checks how an installer's signer is judged and how the verdict is written as JSON, using
 * hand-made certificates instead of signed files. check_policy answers nullopt for a pass or a
 * single SignatureFailure, which policy_failure_text turns into the reason and
 * write_signature_failure into an object. verify_authenticode joins these into the whole answer.
 * The policy cases start from passing_report and change just the fields under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "norva-hq-sync/src/families/updater.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::hq_sync {
namespace {

// Upper case here and lower case in passing_report, so the passing case also shows that
// thumbprints are compared without regard to case. kPolicy holds a span over this array, which
// must therefore live as long as the policy.
constexpr std::string_view kRoots[] = {"ABCDEF0123"};
constexpr AuthenticodePolicy kPolicy{
    .publisher_cn = "Maker Inc",
    .required_eku = "1.2.3.4",
    .root_thumbprints = std::span<const std::string_view>(kRoots),
};

// Satisfies kPolicy. The required EKU stands second in the list, so a check that looked at the
// first entry alone would refuse it.
SignerCertificate passing_report() {
  return SignerCertificate{
      .subject = "O=Maker, CN=Maker Inc",
      .issuer = "CN=Root",
      .eku_oids = {"1.3.6.1.5.5.7.3.3", "1.2.3.4"},
      .leaf_thumbprint_sha256 = "00ff",
      .root_thumbprint_sha256 = "abcdef0123",
      .chain_length = 3,
      .revocation_checked = true,
  };
}

TEST(CommonName, ReadsTheCnAttribute) {
  struct Case {
    std::string_view dn;
    std::optional<std::string> cn;
  };
  // Commas and semicolons both separate attributes, but not inside quotes, where a doubled quote
  // stands for one. White space before the name and at the end of the value is dropped, while the
  // space after the equals sign stays. The name must be upper-case CN, and an unclosed quote gives
  // no result.
  const Case cases[] = {
      {"O=Maker, CN=\"Maker, Inc\"", "Maker, Inc"},
      {"  CN= Maker Inc  ; O=x", " Maker Inc"},
      {"CN=\"say \"\"hi\"\"\", O=x", "say \"hi\""},
      {"cn=lower, O=x", std::nullopt},
      {"O=Maker", std::nullopt},
      {"CN=\"unterminated", std::nullopt},
      {"O=a, OU=\"x\" ;CN=last", "last"},
      {"no attributes", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(common_name(c.dn), c.cn) << c.dn;
}

TEST(CheckPolicy, TestsEkuThenRootThenPublisher) {
  EXPECT_EQ(check_policy(kPolicy, passing_report()), std::nullopt);

  SignerCertificate no_eku = passing_report();
  no_eku.eku_oids = {};
  no_eku.subject = "O=Other";  // the publisher would fail too; the EKU is reported
  auto failure = check_policy(kPolicy, no_eku);
  ASSERT_TRUE(failure);
  EXPECT_EQ(policy_failure_text(*failure),
            "signer lacks the release-identity EKU 1.2.3.4 (present: none)");

  SignerCertificate other_eku = passing_report();
  other_eku.eku_oids = {"1.1", "1.2"};
  EXPECT_EQ(policy_failure_text(*check_policy(kPolicy, other_eku)),
            "signer lacks the release-identity EKU 1.2.3.4 (present: 1.1, 1.2)");

  SignerCertificate upper_root = passing_report();
  upper_root.root_thumbprint_sha256 = "ABCDEF0123";
  EXPECT_EQ(check_policy(kPolicy, upper_root), std::nullopt);

  // The failure text gives the root in lower case, whatever case the certificate had.
  SignerCertificate wrong_root = passing_report();
  wrong_root.root_thumbprint_sha256 = "FFEE";
  EXPECT_EQ(policy_failure_text(*check_policy(kPolicy, wrong_root)),
            "chain ends at an unexpected root (ffee)");

  // The right name under O does not count: without a CN the publisher check fails and quotes the
  // whole subject.
  SignerCertificate no_cn = passing_report();
  no_cn.subject = "O=Maker Inc";
  EXPECT_EQ(policy_failure_text(*check_policy(kPolicy, no_cn)),
            "signer is \"O=Maker Inc\", expected CN=Maker Inc");

  // With no required EKU the check goes on to the root. An empty root list matches nothing, so
  // such a policy refuses an otherwise passing signer.
  constexpr AuthenticodePolicy kNoRoots{.publisher_cn = "Maker Inc",
                                        .required_eku = std::nullopt,
                                        .root_thumbprints = std::span<const std::string_view>()};
  EXPECT_TRUE(std::holds_alternative<UnexpectedRoot>(*check_policy(kNoRoots, passing_report())));
}

// The keys inside a failure use underscores, unlike the camel-case keys of the verdict around it.
// The application reads them as they are, so do not unify them.
TEST(SignatureFailure, WritesTheTagFirstAndTheKeysTheApplicationReads) {
  const struct {
    SignatureFailure failure;
    std::string_view json;
  } cases[] = {
      {MissingEku{"1.2.3.4", {"1.1", "1.2"}},
       R"({"kind":"missingEku","required":"1.2.3.4","present":["1.1","1.2"]})"},
      // A certificate without EKUs.
      {MissingEku{"1.2.3.4", {}}, R"({"kind":"missingEku","required":"1.2.3.4","present":[]})"},
      {UnexpectedRoot{"ffee"}, R"({"kind":"unexpectedRoot","root_thumbprint_sha256":"ffee"})"},
      {PublisherMismatch{"Maker Inc", "O=\"x\""},
       R"({"kind":"publisherMismatch","expected_cn":"Maker Inc","subject":"O=\"x\""})"},
      {PublisherMismatch{"", ""}, R"({"kind":"publisherMismatch","expected_cn":"","subject":""})"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::Writer w(out);
    write_signature_failure(w, c.failure);
    EXPECT_EQ(out, c.json);
  }
  // A certificate without EKUs fails the policy with an empty list in the answer too.
  SignerCertificate no_eku = passing_report();
  no_eku.eku_oids = {};
  EXPECT_TRUE(verify_authenticode(no_eku, kPolicy)
                  .ends_with(R"j("ekuOids":[],"leafThumbprintSha256":"00ff",)j"
                             R"j("rootThumbprintSha256":"abcdef0123","chainLength":3,)j"
                             R"j("revocationChecked":true},"policyFailure":{"kind":"missingEku",)j"
                             R"j("required":"1.2.3.4","present":[]}})j"));
}

TEST(VerifyAuthenticode, AnswersEachOutcome) {
  EXPECT_EQ(verify_authenticode(verify_installer("/no/such/file.exe")),
            R"j({"ok":false,"reason":"Authenticode verification is only available on Windows",)j"
            R"j("stage":"unsupported"})j");

  // The code is shown as hex in the reason but as a signed 32-bit number in hresult: 0x80096010 is
  // 2148098064, and less 2^32 that is -2146869232.
  VerifyError tampered{VerifyError::Kind::Trust, "the digest differs", TrustFailureKind::Tampered,
                       static_cast<int32_t>(0x80096010)};
  EXPECT_EQ(verify_authenticode(tampered, kPolicy),
            R"j({"ok":false,"reason":"Tampered: the digest differs (0x80096010)","stage":"trust",)j"
            R"j("hresult":-2146869232,"tampered":true})j");
  // No failure kind or code is given, so the answer has neither an hresult nor a tampered key.
  VerifyError chain{VerifyError::Kind::UnreadableChain, "no root"};
  EXPECT_EQ(verify_authenticode(chain, kPolicy),
            R"j({"ok":false,"reason":"signature verified but the signer chain could not be read: )j"
            R"j(no root","stage":"trust"})j");

  // The verdict repeats the certificate's "FF" unchanged, while the reason and policyFailure carry
  // "ff".
  SignerCertificate wrong_root = passing_report();
  wrong_root.root_thumbprint_sha256 = "FF";
  EXPECT_EQ(verify_authenticode(wrong_root, kPolicy),
            R"j({"ok":false,"reason":"chain ends at an unexpected root (ff)","stage":"policy",)j"
            R"j("verdict":{"subject":"O=Maker, CN=Maker Inc","issuer":"CN=Root",)j"
            R"j("ekuOids":["1.3.6.1.5.5.7.3.3","1.2.3.4"],"leafThumbprintSha256":"00ff",)j"
            R"j("rootThumbprintSha256":"FF","chainLength":3,"revocationChecked":true},)j"
            R"j("policyFailure":{"kind":"unexpectedRoot","root_thumbprint_sha256":"ff"}})j");
  const std::string passed = verify_authenticode(passing_report(), kPolicy);
  EXPECT_TRUE(passed.starts_with(R"j({"ok":true,"verdict":{)j")) << passed;
}

}  // namespace
}  // namespace norva::hq_sync
