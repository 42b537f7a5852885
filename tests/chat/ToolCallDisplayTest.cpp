/*
 * Pins how a tool call is presented in the chat: a title and icon found from the tool's name
 * alone, and a one-line preview built from the name together with the raw argument text. Both
 * tests walk a table of inputs and expected texts, and each expectation prints its inputs so that
 * a failing row can be told apart. ToolCallInfo is used directly, without a chat, an executor or
 * Logic behind it.
 */
#include <gtest/gtest.h>

#include "conversation/ToolCallInfo.hpp"

namespace velmora {
namespace {

// A name without a title of its own is split at underscores, and empty pieces vanish: "_x_" gives
// "X" and "a__b" gives "A B". Only the first character of a word changes, so "mIxed" becomes
// "MIxed". The accented row needs capitalising by whole character, because that letter takes two
// bytes in UTF-8.
TEST(ToolCallDisplay, TitlesAndSymbols) {
    struct Case {
        const char* tool;
        const char* title;
        const char* icon;
    };
    for (auto c :
         {Case{"get_track_details", "Get Track Details", "list.bullet"},
          Case{"ensure_bus_track", "Surface Bus", "gearshape"}, Case{"respond", "Reply", "gearshape"},
          Case{"remember", "Remember", "gearshape"}, Case{"set_plugin_bypass", "Set Plugin Bypass", "power"},
          Case{"expand_folder", "Expand Folder", "gearshape"},
          Case{"get_audio_analysis", "Get Audio Analysis", "gearshape"}, Case{"_x_", "X", "gearshape"},
          Case{"a__b", "A B", "gearshape"}, Case{"", "", "gearshape"},
          Case{"\u00e9cho_mIxed", "\u00c9cho MIxed", "gearshape"},
          Case{"List_tracks", "List Tracks", "gearshape"}}) {
        EXPECT_EQ(ToolCallInfo::displayNameFor(c.tool), c.title) << c.tool;
        EXPECT_EQ(ToolCallInfo::icon(c.tool), c.icon) << c.tool;
    }
}

TEST(ToolCallDisplay, ArgumentPreviews) {
    struct Case {
        const char* tool;
        const char* args;
        // No preview and an empty preview are different answers: "{}" gives none, while two tracks
        // without names give "".
        std::optional<std::string> preview;
    };
    const std::optional<std::string> none;
    // Lists show two entries and count the rest. For `tracks`, nameless entries count too, so
    // three empty objects give " +1"; for `plugins` they are dropped first, so EQ, a nameless one,
    // Comp and Gate give "EQ, Comp +1". A duration is cut to whole seconds (7.9 gives "7s"), and
    // one as large as 1e300 is left out. An empty `tracks` array falls back to the single
    // `track_name`.
    std::vector<Case> cases = {
        {"set_track_volume", "{}", none},
        {"list_tracks", "not json", none},
        {"set_track_mute", "[1,2]", none},
        {"set_plugin_parameter",
         R"({"track_name":"Kick","plugin_name":"EQ","parameter_name":"Gain","value":-6})", "Kick > EQ"},
        {"set_plugin_parameter", R"({"parameter_name":"Gain","value":"-6 dB"})", " > Gain \u2192 -6 dB"},
        {"set_plugin_parameters", R"({"track_name":"Kick","plugin_name":"*"})", "Kick"},
        {"get_plugin_parameters", R"({"plugin_name":"*"})", none},
        {"set_track_volume", R"({"tracks":[{"value":"-3"},{"track_name":"Snare","value":"-3 dB"}]})",
         "Snare \u2192 -3 dB"},
        {"set_track_volume", R"({"tracks":[{"value":"1"},{"value":"2"}]})", ""},
        {"set_track_pan", R"({"tracks":[{},{},{}]})", " +1"},
        {"set_track_volume",
         R"({"tracks":[{"track_name":"Kick","value":"-6 dB"},{"track_name":"Snare","value":"-3 dB"},{},{},{}]})",
         "Kick \u2192 -6 dB, Snare \u2192 -3 dB +3"},
        {"set_track_volume", R"({"tracks":[],"track_name":"Bass","value":"0 dB"})", "Bass \u2192 0 dB"},
        {"set_track_pan", R"({"value":"L20"})", none},
        {"set_track_mute", R"({"track_names":"Kick, Snare, Hats"})", "Kick, Snare +1"},
        {"set_track_mute", R"({"track_names":"[]","track_name":"Bass"})", "Bass"},
        {"get_arrangement", R"({"track_names":["Kick","Snare"]})", "Kick, Snare"},
        {"listen_to_playback", R"({"solo_track":"","duration_seconds":12})", "12s"},
        {"listen_to_playback", R"({"solo_track":"Vox","tracks":["a"],"duration_seconds":7.9})",
         "Vox \u00B7 7s"},
        {"listen_to_playback", R"({"tracks":"Kick,Bass,Pad","duration_seconds":1e300})", "Kick, Bass +1"},
        {"listen_to_playback", R"({"solo_track":""})", none},
        {"analyze_audio", R"({"tracks":["Kick"]})", "Kick"},
        {"set_plugin_bypass",
         R"({"track_name":"Kick","plugins":[{"plugin_name":"EQ"},{"x":1},{"plugin_name":"Comp"},{"plugin_name":"Gate"}]})",
         "Kick > EQ, Comp +1"},
        {"set_plugin_bypass", R"({"track_name":"Kick","plugins":[1],"plugin_name":"EQ"})", "Kick > EQ"},
        {"set_send_level", R"({"track_name":"Vox","bus_label":"Bus 1"})", "Vox > Bus 1"},
        {"rename_track", R"({"current_name":"Audio 1","new_name":""})", "Audio 1"},
        {"set_track_output", R"({"tracks":"Kick","output":"Bus 3"})", "Kick \u2192 Bus 3"},
        {"control_transport", R"({"action":"go_to_beginning"})", "Go to beginning"},
        {"control_transport", R"({"action":"rewind"})", "rewind"},
        {"control_transport", "{}", none},
        {"add_plugin", R"({"plugin_name":"Compressor","track_name":"Vox"})", "Compressor on Vox"},
        {"remember", R"({"note":"likes air"})", "likes air"},
        {"remember", R"({"note":5})", none},
        {"read_skill", R"({"plugin_name":"EQ","action":"x"})", "EQ"},
        {"read_skill", R"({"action":"x"})", "x"},
    };
    for (const auto& c : cases) {
        ToolCallInfo info;
        info.toolName = c.tool;
        info.arguments = c.args;
        EXPECT_EQ(info.argumentPreview(), c.preview) << c.tool << " " << c.args;
    }
}

}  // namespace
}  // namespace velmora
