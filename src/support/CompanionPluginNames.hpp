#pragma once

#include <string>
#include <string_view>

// The names of the maker's companion audio plug-in, in the forms Logic shows and the system matches:
// the one place every area takes them from.
namespace velmora::CompanionPluginNames {

// The product's name in one word: what the plug-in is inserted by.
inline constexpr const char* kOneWordName = "Velmora";
// How an insert slot labels the plug-in (two words, a single space between them).
inline constexpr const char* kDisplayName = "Velmora Plugin";
// The project's name in two words, as the application's module is named.
inline constexpr const char* kProjectName = "Tessaly Didadirad";
// Lower-cased nine-letter prefix of the project word in our module name. Logic truncates slot
// labels, and this prefix is what survives at any width.
inline constexpr const char* kProjectFragment = "didadirad";

// Whether a name someone asks for or a menu shows is the companion plug-in in any of its spellings:
// the one-word or the two-word name (blanks, case and surrounding white space aside), or any name
// that carries the project fragment.
bool isCompanionName(std::string_view name);
// Maps any spelling of the companion's name to Logic's canonical listing; other names pass through.
std::string canonicalName(std::string_view name);

}  // namespace velmora::CompanionPluginNames
