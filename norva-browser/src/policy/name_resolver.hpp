// Name resolution of the engine: one interface, held by the engine's network (network.hpp), that
// the URL policy's address check and the local proxy's connections ask. The system resolver
// answers in the shipped library; tests give a fixed table of names instead
// (norva-browser/testing/test_resolver.hpp), so that nothing they do asks a name server.
//
// Threads: resolve() runs on the engine's run time; a resolver is shared by every session.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "norva-browser/src/error.hpp"

namespace norva::browser {

namespace testing {
class TestNameResolver;
}

// One address a name resolved to, with the port asked for.
class ResolvedAddress {
 public:
  explicit ResolvedAddress(boost::asio::ip::tcp::endpoint endpoint) noexcept
      : endpoint_(std::move(endpoint)) {}

  const boost::asio::ip::tcp::endpoint& endpoint() const noexcept { return endpoint_; }
  boost::asio::ip::address address() const { return endpoint_.address(); }

  // Whether the address counts as public whatever its range. Only the test resolver's answers
  // do (a test name on a loopback server); the shipped library never sets it.
  bool counts_as_public() const noexcept { return counts_as_public_; }

 private:
  friend class testing::TestNameResolver;
  boost::asio::ip::tcp::endpoint endpoint_;
  bool counts_as_public_ = false;
};

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The addresses of `host` with `port`, in the resolver's order (possibly none). A failed
  // resolution throws EngineError with the resolver's own text.
  virtual boost::asio::awaitable<std::vector<ResolvedAddress>> resolve(std::string host,
                                                                       uint16_t port) = 0;
};

// The system resolver, through Asio.
std::shared_ptr<NameResolver> system_name_resolver();

}  // namespace norva::browser
