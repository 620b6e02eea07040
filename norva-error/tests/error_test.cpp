/*
 * Checks that a chain of wrapped errors can be searched by type and read as one text, and that
 * NoDestructor holds a usable object without destroying it. The chain uses both ways of wrapping,
 * a stored cause and std::throw_with_nested.
 */
#include <gtest/gtest.h>

#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"

#include <string>
#include <vector>

namespace {

enum class TestKind { Inner, Outer };

class TestError : public norva::Error {
 public:
  TestError(TestKind kind, std::string text, std::exception_ptr cause = nullptr)
      : Error(std::move(text), std::move(cause)), kind_(kind) {}
  TestKind kind() const noexcept { return kind_; }
  std::string_view domain() const noexcept override { return "test"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  TestKind kind_;
};

class Leaf : public std::runtime_error {
 public:
  Leaf() : std::runtime_error("leaf") {}
};

TEST(ErrorChain, KeepsTheDynamicTypeOfEachCauseThroughWrapping) {
  try {
    try {
      try {
        throw Leaf();
      } catch (...) {
        throw TestError(TestKind::Inner, "inner", std::current_exception());
      }
    } catch (...) {
      // This outer error has no cause of its own, so next_cause has to go through the nested
      // exception to reach "inner".
      std::throw_with_nested(TestError(TestKind::Outer, "outer"));
    }
  } catch (const std::exception& e) {
    EXPECT_NE(norva::find_in_chain<Leaf>(e), nullptr);
    // The search starts one step down because the outer error is a TestError too and would be
    // found first.
    auto* inner = norva::find_in_chain<TestError>(*norva::next_cause(e));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind(), TestKind::Inner);
    EXPECT_EQ(norva::chain_text(e), "outer: inner: leaf");
    EXPECT_FALSE(norva::any_in_chain(
        e, [](const std::exception& x) { return std::string_view(x.what()) == "missing"; }));
  }
}

}  // namespace

namespace norva {
namespace {
TEST(NoDestructor, BuildsInPlaceAndKeepsTheObject) {
  static NoDestructor<std::vector<int>> list{{1, 2, 3}};
  EXPECT_EQ(list->size(), 3u);
  list->push_back(4);
  EXPECT_EQ((*list)[3], 4);
  // Parentheses choose the count and character constructor, giving five times 'x'.
  static const NoDestructor<std::string> text(5, 'x');
  EXPECT_EQ(*text, "xxxxx");
  static_assert(std::is_trivially_destructible_v<NoDestructor<std::string>>);
}

}  // namespace
}  // namespace norva
