#pragma once

namespace velmora {

// The maker's download page for the companion plug-in: the one page the assistant's messages, the
// version banner and the setup wizard send the user to.
inline constexpr const char* kCompanionPluginDownloadPage = "https://velmora.app/plugin";

}  // namespace velmora
