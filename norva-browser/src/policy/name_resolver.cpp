/*
 * Resolves names through Asio's TCP resolver and returns the answers as ResolvedAddress values in
 * the order received. A failure arrives as an error code and leaves as an EngineError.
 */
#include "norva-browser/src/policy/name_resolver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

namespace norva::browser {

namespace {

class SystemNameResolver final : public NameResolver {
 public:
  boost::asio::awaitable<std::vector<ResolvedAddress>> resolve(std::string host,
                                                               uint16_t port) override {
    namespace asio = boost::asio;
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    // No structured bindings across a co_await: GCC 12 keeps their names out of the frame.
    auto resolved = co_await resolver.async_resolve(host, std::to_string(port),
                                                    asio::ip::tcp::resolver::numeric_service,
                                                    asio::as_tuple(asio::use_awaitable));
    // as_tuple delivers a failure as a value instead of a thrown system_error, so that it can be
    // thrown on as the EngineError the interface promises.
    const boost::system::error_code error = std::get<0>(resolved);
    const auto& results = std::get<1>(resolved);
    if (error) throw EngineError(error.message());
    std::vector<ResolvedAddress> out;
    // Built from the endpoint alone, an address keeps counts_as_public false, so the range checks
    // apply to it.
    for (const auto& entry : results) out.emplace_back(entry.endpoint());
    co_return out;
  }
};

}  // namespace

std::shared_ptr<NameResolver> system_name_resolver() {
  return std::make_shared<SystemNameResolver>();
}

}  // namespace norva::browser
