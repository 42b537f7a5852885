#pragma once

#include <map>
#include <set>
#include <string>

namespace velmora {

// Which buses feed an aux (bus number to the aux's name) and which buses some strip sends to, as
// the cached Mixer snapshot shows them.
struct KnownBusUse {
    std::map<int, std::string> aux;
    std::set<int> sentTo;
};

}  // namespace velmora
