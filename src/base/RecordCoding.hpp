#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "base/ScopeExit.hpp"

// Shared pieces of the strict JSON coding of stored and exchanged records: keys equal to field
// names, absent optional fields left out, a missing or mistyped required key failing the record
// (and, through the nested readers below, the document that holds it), unknown keys ignored.
namespace velmora::coding {

using json::Json;

inline constexpr std::int64_t kIntMin = INT64_MIN;
inline constexpr std::int64_t kIntMax = INT64_MAX;

// False (with "not an object" as the error) unless `j` is an object.
inline bool isObject(const Json& j, std::string* error) {
    if (j.is_object()) return true;
    if (error) *error = "not an object";
    return false;
}

// The decoded value when the reader saw no failure; otherwise nothing, with the failure in `error`.
template <class T>
std::optional<T> finish(const json::Reader& r, T value, std::string* error) {
    if (r.ok()) return value;
    if (error) *error = r.error;
    return std::nullopt;
}

// A list of records under `key`; every element must decode (`T::decode(j, &error)`). The list grows
// with the records actually decoded: its length in the document says nothing about what a record
// costs, and a list of numbers must fail at its first element, not reserve room for millions.
template <class T>
std::optional<std::vector<T>> decodeList(json::Reader& r, const char* key, const Json& list) {
    std::vector<T> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string inner;
        auto item = T::decode(list[i], &inner);
        if (!item) {
            r.fail(key, ("[" + std::to_string(i) + "] " + inner).c_str());
            return std::nullopt;
        }
        out.push_back(std::move(*item));
    }
    return out;
}

template <class T>
std::vector<T> requireList(json::Reader& r, const char* key) {
    if (const auto* list = r.requireArray(key))
        if (auto out = decodeList<T>(r, key, *list)) return std::move(*out);
    return {};
}

// Missing or null reads as absent; anything but an array of decodable records fails.
template <class T>
std::optional<std::vector<T>> optionalList(json::Reader& r, const char* key) {
    if (!r.has(key)) return std::nullopt;
    const auto& v = r.object.at(key);
    if (!v.is_array()) {
        r.fail(key, "not an array");
        return std::nullopt;
    }
    return decodeList<T>(r, key, v);
}

template <class T>
std::optional<T> decodeRecord(json::Reader& r, const char* key, const Json& v) {
    std::string inner;
    auto out = T::decode(v, &inner);
    if (!out) r.fail(key, inner.c_str());
    return out;
}

template <class T>
std::optional<T> requireRecord(json::Reader& r, const char* key) {
    auto it = r.object.find(key);
    if (it == r.object.end()) {
        r.fail(key, "missing");
        return std::nullopt;
    }
    return decodeRecord<T>(r, key, *it);
}

template <class T>
std::optional<T> optionalRecord(json::Reader& r, const char* key) {
    if (!r.has(key)) return std::nullopt;
    return decodeRecord<T>(r, key, r.object.at(key));
}

// A JSON object of strings, or (optional form) absent when missing or null.
std::optional<std::map<std::string, std::string>> optionalStringMap(json::Reader& r, const char* key);
std::map<std::string, std::string> requireStringMap(json::Reader& r, const char* key);
std::optional<std::vector<std::string>> optionalStringList(json::Reader& r, const char* key);

// Sets `key` to `value`; when that throws, `value` is taken apart before it dies (see
// json::dismantle).
inline void put(Json& j, const char* key, Json&& value) {
    json::DismantleOnExit takenApart(value);
    j[key] = std::move(value);
}

template <class T>
Json encodeList(const std::vector<T>& items) {
    // The list and each item are taken apart on a throw: one that dies holding values allocates in
    // its destructor.
    Json out = Json::array();
    ScopeExit takenApart([&] { json::dismantle(out); });
    for (const auto& item : items) {
        Json encoded = item.encode();
        json::DismantleOnExit encodedTakenApart(encoded);
        out.push_back(std::move(encoded));
    }
    takenApart.release();
    return out;
}

// Sets `key` only when the value is present.
template <class T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

template <class T>
void putOptionalList(Json& j, const char* key, const std::optional<std::vector<T>>& value) {
    if (value) put(j, key, encodeList(*value));
}

}  // namespace velmora::coding
