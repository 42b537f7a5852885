#pragma once

#include <optional>
#include <string>

#include "adapters/CurlHttpClient.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora::testing {

// The stand-in backend and the chat service that tools reach it through, signed in with the token
// the stand-in accepts.
struct SignedInBackend {
    SignedInBackend() {
        backend.acceptToken("good");
        BackendChatService::Providers providers;
        providers.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(providers);
    }
    sim::StandInBackend backend;
    CurlHttpClient http;
    BackendChatService service{backend.chatURL(), backend.audioURL(), http};
};

}  // namespace velmora::testing
