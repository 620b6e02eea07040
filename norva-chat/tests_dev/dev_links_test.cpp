// The identity-check link rule of a development build (this program compiles the rule with the
// development switch on); the shipped rule is tested in the component's own tests.
#include <gtest/gtest.h>

#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat {
namespace {

TEST(DevelopmentLinks, TheDevelopmentServerPageIsAcceptedForASafeId) {
  EXPECT_TRUE(is_id_check_link("/dev/id-check/chk_42-a"));
  EXPECT_FALSE(is_id_check_link("/dev/id-check/chk 42"));
  EXPECT_FALSE(is_id_check_link("/dev/id-check/"));
  EXPECT_TRUE(is_id_check_link("https://x"));
}

TEST(DevelopmentLinks, AnIdCheckCardMayCarryTheDevelopmentLink) {
  auto widget = make_widget(
      "id-check",
      json::parse(R"({"status":"pending","link":"/dev/id-check/abc","reference":"r-1"})"));
  ASSERT_TRUE(widget.has_value());
  EXPECT_EQ(*widget->data.find("link")->as_string(), "/dev/id-check/abc");
}

}  // namespace
}  // namespace norva::chat
