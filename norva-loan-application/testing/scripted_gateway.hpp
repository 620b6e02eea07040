// A loan-system gateway for the adapters' tests: answers each call with the next scripted
// answer (an exception_ptr fails the call) and keeps what was asked, as "operation args".
//
// Test code only, header only; the test links GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/los/adapter.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application::testing {

class ScriptedGateway final : public LosGateway {
 public:
  struct Answer {
    json::Value value;
    std::exception_ptr failure;
  };
  std::deque<Answer> answers;
  std::vector<std::string> calls;  // "operation args"

  void answer(std::string_view text) { answers.push_back({json::parse(text), nullptr}); }
  void fail(std::exception_ptr failure) { answers.push_back({{}, std::move(failure)}); }

  json::Value call_operation(std::string_view operation, json::Value args,
                             std::stop_token) override {
    calls.push_back(std::string(operation) + " " + json::to_string(args));
    if (answers.empty()) {
      ADD_FAILURE() << "unscripted call " << calls.back();
      return {};
    }
    Answer next = std::move(answers.front());
    answers.pop_front();
    if (next.failure) std::rethrow_exception(next.failure);
    return next.value;
  }
  bool submission_enabled(std::stop_token) override { return true; }
  platform::Env& env() const override { return platform::default_env(); }
};

}  // namespace norva::loan_application::testing
