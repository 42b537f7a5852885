/*
 * Forwards a copy of each request whose cancellation check also reads the shared abandon flag.
 */
#include "app/AbandonableHttpClient.hpp"

namespace velmora {

HttpResult AbandonableHttpClient::send(const HttpRequest& request) {
    HttpRequest passed = request;
    // The caller's check may be empty, so it is tested before being called.
    passed.cancelled = [this, own = request.cancelled] { return abandoned_.load() || (own && own()); };
    return inner_.send(passed);
}

}  // namespace velmora
