#pragma once

#include <string>

namespace velmora {

// Which face a plug-in window shows: the vendor's Editor or Logic's generic Controls view.
enum class PluginViewPreference { editor, controls };

// The View menu's item title: "Editor" or "Controls".
inline std::string menuTitle(PluginViewPreference view) {
    return view == PluginViewPreference::controls ? "Controls" : "Editor";
}

// The lower-case case name used in log lines: "editor" or "controls".
inline std::string caseName(PluginViewPreference view) {
    return view == PluginViewPreference::controls ? "controls" : "editor";
}

}  // namespace velmora
