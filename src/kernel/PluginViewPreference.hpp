#pragma once

#include <string>

namespace velmora {

// The two views of a plug-in window: the plug-in's own Editor and Logic's generic Controls.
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
