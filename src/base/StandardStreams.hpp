#pragma once

namespace velmora {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. A program started with a standard
// stream closed would otherwise hand that number to the first file or socket it opens, and whatever it
// then prints or logs would be written into that file or socket. Call it first in main, before anything
// opens a descriptor.
void openClosedStandardStreams() noexcept;

}  // namespace velmora
