// The typed slots of a host: an interface provided is the one its users reach, a later one of the
// same type replaces it, interfaces of other types stay apart, and an interface the host does not
// serve is a HostError NotBuilt that names it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/unscripted_host.hpp"

namespace norva::chat {
namespace {

struct Greeter {
  static constexpr std::string_view kServiceName = "Greetings";
  std::string word;
};
struct Counter {
  static constexpr std::string_view kServiceName = "Counting";
  int count = 0;
};

TEST(HostServices, EachInterfaceIsItsOwnSlot) {
  testing::UnscriptedChatHost host;
  auto first = std::make_shared<Greeter>(Greeter{"hello"});
  host.provide<Greeter>(first);
  host.provide<Counter>(std::make_shared<Counter>(Counter{3}));
  EXPECT_EQ(&host.service<Greeter>(), first.get());
  EXPECT_EQ(host.service<Counter>().count, 3);

  host.provide<Greeter>(std::make_shared<Greeter>(Greeter{"again"}));
  ChatContext context;
  context.host = &host;
  EXPECT_EQ(context.service<Greeter>().word, "again");
  EXPECT_EQ(context.service<Counter>().count, 3);
}

TEST(HostServices, AnInterfaceNotServedIsNotBuilt) {
  testing::UnscriptedChatHost host;
  host.provide<Counter>(std::make_shared<Counter>());
  try {
    host.service<Greeter>();
    ADD_FAILURE() << "served";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), HostErrorKind::NotBuilt);
    EXPECT_EQ(std::string(e.what()), "Greetings is not served by this host");
  }
}

}  // namespace
}  // namespace norva::chat
