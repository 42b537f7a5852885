#pragma once

#include <string>
#include <string_view>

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

// Whether a name someone asks for or a menu shows is the companion plug-in in any of its spellings:
// the one-word or the two-word name (blanks, case and surrounding white space aside), or any name
// that carries the project fragment.
bool isCompanionName(std::string_view name);
// The companion plug-in's name as Logic lists it when `name` is one of its spellings; else `name`.
std::string canonicalName(std::string_view name);

}  // namespace velmora::CompanionPluginNames
