// Boost.URL, compiled here once (the library is used header-only): the URL parser of the
// WebSocket clients.
#include <boost/url/src.hpp>
