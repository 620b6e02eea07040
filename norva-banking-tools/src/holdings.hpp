// Two small pieces of the member and loan-modification tools: the holdings summary of one match
// of a CU*Answers member search ("Share Savings, Checking, Auto Loan (12 days late)"), and the
// GoDocs backend through which a filed modification request gets its document transaction, of
// which the only one is the process-wide sample that sends nothing anywhere.
//
// Threads: any. The summary functions are pure; the sample's table is behind one mutex held only
// to count, look up and insert. Nothing here fails.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::banking_tools {

// "{Description}" of a loan, with " ({n} days late)" for a whole DaysDelinquent number of 1 or
// more; none without a Description.
std::optional<std::string> loan_holding_text(const json::Value& loan);

// The Descriptions of the member's Accounts, then the loans' texts, joined by ", "; empty when
// there are none.
std::string member_holdings_summary(const json::Value& member);

// Where a filed modification request's document transaction is made.
class GoDocsBackend {
 public:
  virtual ~GoDocsBackend() = default;
  // True when nothing is sent to GoDocs.
  virtual bool is_sample() const = 0;
  // The transaction number for the request.
  virtual std::string create_transaction(const RequestRecord& request) = 0;
};

// Numbers "GD-{loan number}-{sequence}" (the sequence with at least three digits, one sequence
// for the process, in the order request ids are first seen); the same request id always gets
// the number of its first call.
class SampleGoDocs final : public GoDocsBackend {
 public:
  bool is_sample() const override { return true; }
  std::string create_transaction(const RequestRecord& request) override;

 private:
  Mutex mutex_;
  std::map<std::string, std::string, std::less<>> transactions_ GUARDED_BY(mutex_);
};

// The process-wide sample, made on first use.
SampleGoDocs& sample_godocs();

}  // namespace norva::banking_tools
