#pragma once

#include <set>
#include <string>
#include <vector>

// Logic Pro's own audio effects, which are installed with Logic and never appear in the plug-in
// folders: listed after the installed plug-ins, and recognised by the search picker as names that
// exist even when its filter shows nothing.
namespace velmora::LogicBuiltInPlugins {

// The 76 built-in effect names in Logic's order.
const std::vector<std::string>& effectNames();
// Those names lower-cased, built once.
const std::set<std::string>& effectNamesLowercased();

}  // namespace velmora::LogicBuiltInPlugins
