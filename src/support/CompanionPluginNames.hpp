#pragma once

// The names of the maker's companion audio plug-in, in the forms Logic shows and the system matches:
// the one place every area takes them from.
namespace velmora::CompanionPluginNames {

// The product's name in one word: what the plug-in is inserted by.
inline constexpr const char* kOneWordName = "Velmora";
// The product's display name as Logic shows it in an insert slot (two words, one blank).
inline constexpr const char* kDisplayName = "Velmora Plugin";
// The first nine letters of the project word of the application's module name, lower-cased: the
// fragment that identifies the plug-in in a slot label of any length.
inline constexpr const char* kProjectFragment = "didadirad";

}  // namespace velmora::CompanionPluginNames
