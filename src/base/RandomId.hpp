#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Random identifiers: thread ids, memory ids, in-memory section ids.
namespace RandomId {
// A random (version 4) UUID in its upper-case 36-character text form.
std::string uuid();
// Whether a name may be used as one path component: not empty, only ASCII letters, digits, '-' and
// '_'. Identifiers that come from the model or from a file must pass before they name a file.
bool isSafePathComponent(std::string_view name);
}  // namespace RandomId

}  // namespace velmora
