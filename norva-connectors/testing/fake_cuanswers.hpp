// A fake CU*Answers API for tests over the "cuanswers" connector: member sessions at
// POST /trustedsource/tokens for any account base (tokens s1, s2, ...), the replies set for
// "METHOD target" (RoutedFake), else 404 {"Message":"not found"}.
//
// Test code only.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "norva-connectors/testing/routed_fake.hpp"

namespace norva::connectors::testing {

class FakeCuAnswers : public RoutedFake {
 public:
  FakeCuAnswers()
      : RoutedFake([tokens = std::make_shared<int>(0)](const SeenRequest& seen) {
          if (seen.request == "POST /trustedsource/tokens") {
            return std::pair<int, std::string>{
                200, fmt::format(R"({{"SessionToken":"s{}","UserToken":"u"}})", ++*tokens)};
          }
          return std::pair<int, std::string>{404, R"({"Message":"not found"})"};
        }) {}
  std::string last_body() const { return seen().back().body; }
};

}  // namespace norva::connectors::testing
