// The related-party line of a core-banking owners record.
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-loan-tools/src/related_parties.hpp"

namespace norva::loan_tools {
namespace {

// Every case compares the whole line, so group order, separators and singular or plural labels are
// all fixed: joint owners come before beneficiaries even when the reply lists them last.
TEST(RelatedParties, TheLine) {
  const std::string none = "no joint owners, co-signers or beneficiaries";
  // Keys match by exact case, and a group that is not an array of objects counts as empty. Names
  // are trimmed, blank, null and boolean ones are dropped, and numbers and duplicates stay.
  const std::pair<const char*, std::string> cases[] = {
      {R"([1])", none},
      {R"("owners")", none},
      {R"({"Other":[{"Name":"A"}]})", none},
      {R"({"JointOwners":[],"CoSigners":{"Name":"A"},"Beneficiaries":["A"]})", none},
      {R"({"jointowners":[{"Name":"A"}]})", none},
      {R"({"JointOwners":[{"Name":" "},{"Name":"Ann"},{"Name":null},{"Name":true},5]})",
       "joint owner: Ann"},
      {R"({"JointOwners":[{"Name":" Ann "},{"Name":42},{"Name":"Ann"}]})",
       "joint owners: Ann, 42, Ann"},
      {R"({"Beneficiaries":[{"Name":"Bo"}]})", "beneficiary: Bo"},
      {R"({"Beneficiaries":[{"Name":"Bo"},{"Name":"Cy"}],"JointOwners":[{"Name":"Ann"}]})",
       "joint owner: Ann; beneficiaries: Bo, Cy"},
      {R"({"CoSigners":[{"Name":"A"},{"Name":"B"}]})", "co-signers: A, B"},
  };
  for (const auto& [reply, want] : cases) {
    EXPECT_EQ(related_parties_line(json::parse(reply)), want) << reply;
  }
  // An empty group alone gives no value; the "no joint owners" wording comes only from the whole
  // line.
  EXPECT_FALSE(
      related_party_group_text(json::parse(R"({"CoSigners":[]})"), kRelatedPartyGroups[1]));
}

}  // namespace
}  // namespace norva::loan_tools
