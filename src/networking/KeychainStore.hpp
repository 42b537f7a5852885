#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmora {

// The token file "auth.json" in the support folder: one JSON object of string members, kept between
// launches. It is protected by permissions only: the folder is owner-only (0700) and the file is
// written owner-only (0600) from the moment it exists. Every change replaces the whole file
// atomically and keeps members it does not touch. Safe to use from several threads: changes are
// serialised within the process.
namespace KeychainStore {

using Contents = std::map<std::string, std::string>;

inline constexpr const char* kFileName = "auth.json";
inline constexpr const char* kAccessTokenKey = "supabase_access_token";
inline constexpr const char* kRefreshTokenKey = "supabase_refresh_token";

// The file's location; makes the support folder owner-only on the way.
std::filesystem::path storeURL();

// The file's contents; empty when the file is missing, unreadable, not a JSON object or holds a
// value that is not a string.
Contents readAll();
std::optional<std::string> read(const std::string& key);
void save(const std::string& value, const std::string& key);
void remove(const std::string& key);

// Reads the contents, lets `change` edit them and writes them back in one atomic replacement when
// `change` returns true; no other change of the file runs in between. Returns what `change` returned.
// `written`, when given, runs once the write was made (a write that failed is logged and counts as
// made), before any other change of the file: what depends on the new contents being saved. It does
// not run when `change` returned false or a step threw.
bool update(const std::function<bool(Contents&)>& change, const std::function<void()>& written = {});

}  // namespace KeychainStore

}  // namespace velmora
