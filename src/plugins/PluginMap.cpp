/*
 * Turns plug-in maps into JSON and back. decodeMap reads the map's name and aliases, then hands
 * each parameter to Decoder, whose methods call one another for options, probes, targets and
 * dependencies and share the caller's error string. The first failure ends the decoding with an
 * empty result, so a map is accepted whole or not at all. The encode functions leave out optional
 * fields that aren't set, which the decoder reads back as unset, and both directions take the
 * words for types and curves from rawString.
 */
#include "plugins/PluginMap.hpp"

#include <cmath>
#include <limits>

namespace velmora {

namespace {

// The full 64-bit range, so the integer readers limit a number only to what the type can hold.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// Holds a reference to the caller's string, which must outlive the decoder. Failure is signalled
// by false or an empty optional, and the reason is left in that string.
struct Decoder {
    std::string& error;

    // Keeps the first reason only. The innermost method fails first, so its precise text survives
    // the general ones added on the way out, such as "invalid nested value". The string must
    // therefore be empty at the start.
    bool fail(const std::string& where, const std::string& what) {
        if (error.empty()) error = where + ": " + what;
        return false;
    }

    // Reads an optional array of objects with `one`; a present value that is not an array fails.
    template <typename T, typename F>
    bool array(const json::Json& object, const char* key, std::optional<std::vector<T>>& out, F one) {
        auto it = object.find(key);
        // Absent and null both succeed and leave the output untouched.
        if (it == object.end() || it->is_null()) return true;
        if (!it->is_array()) return fail(key, "not an array");
        std::vector<T> items;
        for (std::size_t i = 0; i < it->size(); ++i) {
            auto item = one((*it)[i]);
            // An item reader that records no reason of its own gets one with its index: a bad
            // third curve point gives "curveTable[2]: invalid".
            if (!item)
                return fail(std::string(key) + "[" + std::to_string(i) + "]",
                            error.empty() ? "invalid" : error);
            items.push_back(std::move(*item));
        }
        // Set only after all items are read, so a failure leaves no half-filled list. An empty
        // array gives a present but empty list, which is different from an unset one.
        out = std::move(items);
        return true;
    }

    // Unlike the optional arrays, this one must be present. Any length is accepted, and a single
    // entry that isn't a 64-bit integer rejects the whole list.
    std::optional<std::vector<std::int64_t>> integers(const json::Json& object, const char* key) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_array()) {
            fail(key, "missing or not an array");
            return std::nullopt;
        }
        std::vector<std::int64_t> out;
        for (const auto& v : *it) {
            auto i = json::integerInRange(v, kMinInt, kMaxInt);
            if (!i) {
                fail(key, "not an array of integers");
                return std::nullopt;
            }
            out.push_back(*i);
        }
        return out;
    }

    std::optional<StateProbe> probe(const json::Json& j) {
        if (!j.is_object()) {
            fail("stateProbe", "not an object");
            return std::nullopt;
        }
        // The reader gathers errors while the fields are read, so one check after the last read
        // covers them all. The values mean nothing until that check has passed.
        json::Reader r{j, {}};
        StateProbe p;
        p.x = r.requireInt("x", kMinInt, kMaxInt);
        p.y = r.requireInt("y", kMinInt, kMaxInt);
        p.tolerance = r.requireInt("tolerance", kMinInt, kMaxInt);
        if (!r.ok()) {
            fail("stateProbe", r.error);
            return std::nullopt;
        }
        // Both lists are read before either is tested; if both are bad, the error names litRGB, as
        // the first reason is kept.
        auto lit = integers(j, "litRGB");
        auto dark = integers(j, "darkRGB");
        if (!lit || !dark) return std::nullopt;
        p.litRGB = std::move(*lit);
        p.darkRGB = std::move(*dark);
        return p;
    }

    // Puts the key in front of the reason that AXTarget gives.
    std::optional<AXTarget> target(const json::Json& j, const char* key) {
        std::string why;
        auto t = AXTarget::decode(j, &why);
        if (!t) fail(key, why);
        return t;
    }

    // An optional nested object decoded by `one`; false when it is present and invalid.
    template <typename T, typename F>
    bool object(const json::Json& parent, const char* key, std::optional<T>& out, F one) {
        // Null counts as absent here too. When the value is present but invalid, the output ends
        // up empty.
        auto it = parent.find(key);
        if (it == parent.end() || it->is_null()) return true;
        out = one(*it);
        return out.has_value();
    }

    std::optional<ParameterOption> option(const json::Json& j) {
        if (!j.is_object()) {
            fail("option", "not an object");
            return std::nullopt;
        }
        json::Reader r{j, {}};
        ParameterOption o;
        o.id = r.requireString("id");
        o.label = r.requireString("label");
        if (!r.ok()) {
            fail("option", r.error);
            return std::nullopt;
        }
        if (!object(j, "editorAX", o.editorAX, [&](const json::Json& v) { return target(v, "editorAX"); }) ||
            !object(j, "stateProbe", o.stateProbe, [&](const json::Json& v) { return probe(v); }))
            return std::nullopt;
        return o;
    }

    // Reads the plain fields first, then the words for type and curve, then the nested values.
    // From the second step on the id is known, so errors can begin with it.
    std::optional<ParameterDef> parameter(const json::Json& j) {
        if (!j.is_object()) {
            fail("parameter", "not an object");
            return std::nullopt;
        }
        json::Reader r{j, {}};
        ParameterDef d;
        d.id = r.requireString("id");
        d.label = r.requireString("label");
        const std::string type = r.requireString("type");
        d.unit = r.optionalString("unit");
        d.displayMin = r.optionalDouble("displayMin");
        d.displayMax = r.optionalDouble("displayMax");
        d.rawMin = r.optionalInt("rawMin", kMinInt, kMaxInt);
        d.rawMax = r.optionalInt("rawMax", kMinInt, kMaxInt);
        const auto curve = r.optionalString("curve");
        d.controlsLabel = r.optionalString("controlsLabel");
        d.hidden = r.optionalBool("hidden");
        if (!r.ok()) {
            // The id itself may be what failed to read, in which case the word "parameter" marks
            // the place.
            fail(d.id.empty() ? "parameter" : d.id, r.error);
            return std::nullopt;
        }
        // Checked after the reader, so an absent type is reported as a reading error and not as an
        // unknown type with an empty name.
        auto t = parameterTypeFrom(type);
        if (!t) {
            fail(d.id, "unknown type '" + type + "'");
            return std::nullopt;
        }
        d.type = *t;
        // No curve is fine and leaves the field unset, but an unknown word rejects the parameter.
        if (curve) {
            d.curve = parameterCurveFrom(*curve);
            if (!d.curve) {
                fail(d.id, "unknown curve '" + *curve + "'");
                return std::nullopt;
            }
        }
        // The chain stops at the first nested value that fails, so later ones aren't read and
        // can't add to the error.
        const bool ok =
            array(j, "curveTable", d.curveTable,
                  [&](const json::Json& v) -> std::optional<CurvePoint> {
                      if (!v.is_object()) return std::nullopt;
                      json::Reader pr{v, {}};
                      CurvePoint p{pr.requireInt("raw", kMinInt, kMaxInt), pr.requireDouble("display")};
                      if (!pr.ok()) return std::nullopt;
                      return p;
                  }) &&
            array(j, "options", d.options, [&](const json::Json& v) { return option(v); }) &&
            object(j, "editorAX", d.editorAX, [&](const json::Json& v) { return target(v, "editorAX"); }) &&
            object(j, "stateProbe", d.stateProbe, [&](const json::Json& v) { return probe(v); }) &&
            array(j, "dependsOn", d.dependsOn,
                  [&](const json::Json& v) -> std::optional<Dependency> {
                      // The id is not checked against the map's parameters here.
                      // checkHardDependencies skips a dependency whose parameter it can't find.
                      if (!v.is_object()) return std::nullopt;
                      json::Reader dr{v, {}};
                      Dependency dep;
                      dep.parameterId = dr.requireString("parameterId");
                      const json::Json* values = dr.requireArray("values");
                      if (!dr.ok() || !values) return std::nullopt;
                      for (const auto& s : *values) {
                          if (!s.is_string()) return std::nullopt;
                          dep.values.push_back(s.get<std::string>());
                      }
                      return dep;
                  }) &&
            object(j, "writePrereq", d.writePrereq, [&](const json::Json& v) -> std::optional<WritePrereq> {
                if (!v.is_object()) return std::nullopt;
                json::Reader wr{v, {}};
                WritePrereq w{wr.requireString("parameterId"), wr.requireString("option")};
                if (!wr.ok()) return std::nullopt;
                return w;
            });
        if (!ok) {
            // Takes effect only if the nested reader left no reason. A writePrereq that isn't an
            // object leaves none, so for the id "mix" the error is "mix: invalid nested value".
            fail(d.id, "invalid nested value");
            return std::nullopt;
        }
        return d;
    }
};

json::Json encodeTarget(const AXTarget& t) {
    return t.encode();
}

}  // namespace

// These words are the stored form of the types. Changing one makes maps that already use it fail
// to decode.
std::string rawString(ParameterType type) {
    switch (type) {
        case ParameterType::continuous:
            return "continuous";
        case ParameterType::discrete:
            return "discrete";
        case ParameterType::toggle:
            return "toggle";
        case ParameterType::momentary:
            return "momentary";
        case ParameterType::radio:
            return "radio";
        case ParameterType::selector:
            return "selector";
        case ParameterType::text:
            return "text";
    }
    // Reached only by a value outside the enumerators.
    return "continuous";
}

// Compares with the words from rawString, so the two can't drift apart, and case counts. A new
// type must also be added to this list, or it could be encoded but not read back.
std::optional<ParameterType> parameterTypeFrom(const std::string& raw) {
    for (auto t :
         {ParameterType::continuous, ParameterType::discrete, ParameterType::toggle, ParameterType::momentary,
          ParameterType::radio, ParameterType::selector, ParameterType::text})
        if (rawString(t) == raw) return t;
    return std::nullopt;
}

std::string rawString(ParameterCurve curve) {
    switch (curve) {
        case ParameterCurve::linear:
            return "linear";
        case ParameterCurve::logarithmic:
            return "logarithmic";
        case ParameterCurve::exponential:
            return "exponential";
    }
    return "linear";
}

// As with the types, a new curve has to be listed here as well as in rawString.
std::optional<ParameterCurve> parameterCurveFrom(const std::string& raw) {
    for (auto c : {ParameterCurve::linear, ParameterCurve::logarithmic, ParameterCurve::exponential})
        if (rawString(c) == raw) return c;
    return std::nullopt;
}

namespace PluginMapCoding {

// Writes all five fields, because the decoder requires each of them.
json::Json encode(const StateProbe& p) {
    return json::Json{
        {"x", p.x}, {"y", p.y}, {"litRGB", p.litRGB}, {"darkRGB", p.darkRGB}, {"tolerance", p.tolerance}};
}

json::Json encode(const ParameterDef& d) {
    json::Json j{{"id", d.id}, {"label", d.label}, {"type", rawString(d.type)}};
    if (d.unit) j["unit"] = *d.unit;
    // JSON has no form for infinity or NaN, so such a bound is left out and reads back as unset.
    if (d.displayMin && std::isfinite(*d.displayMin)) j["displayMin"] = *d.displayMin;
    if (d.displayMax && std::isfinite(*d.displayMax)) j["displayMax"] = *d.displayMax;
    if (d.rawMin) j["rawMin"] = *d.rawMin;
    if (d.rawMax) j["rawMax"] = *d.rawMax;
    if (d.curve) j["curve"] = rawString(*d.curve);
    if (d.curveTable) {
        // A point can't leave out its display value, as the decoder requires it. A value that
        // isn't finite becomes 0: raw 5 with infinity is written as raw 5, display 0.
        json::Json points = json::Json::array();
        for (const auto& p : *d.curveTable)
            points.push_back({{"raw", p.raw}, {"display", std::isfinite(p.display) ? p.display : 0.0}});
        j["curveTable"] = points;
    }
    // A list that is set but empty is still written, which keeps it apart from an unset one.
    if (d.options) {
        json::Json options = json::Json::array();
        for (const auto& o : *d.options) {
            json::Json oj{{"id", o.id}, {"label", o.label}};
            if (o.editorAX) oj["editorAX"] = encodeTarget(*o.editorAX);
            if (o.stateProbe) oj["stateProbe"] = encode(*o.stateProbe);
            options.push_back(oj);
        }
        j["options"] = options;
    }
    if (d.editorAX) j["editorAX"] = encodeTarget(*d.editorAX);
    if (d.controlsLabel) j["controlsLabel"] = *d.controlsLabel;
    // Written whenever it is set, even when false, so unset and false stay distinct.
    if (d.hidden) j["hidden"] = *d.hidden;
    if (d.stateProbe) j["stateProbe"] = encode(*d.stateProbe);
    if (d.dependsOn) {
        json::Json deps = json::Json::array();
        for (const auto& dep : *d.dependsOn)
            deps.push_back({{"parameterId", dep.parameterId}, {"values", dep.values}});
        j["dependsOn"] = deps;
    }
    if (d.writePrereq)
        j["writePrereq"] = {{"parameterId", d.writePrereq->parameterId}, {"option", d.writePrereq->option}};
    return j;
}

// The parameters array is written even when empty, because decodeMap refuses a map without it.
json::Json encode(const PluginMap& m) {
    json::Json params = json::Json::array();
    for (const auto& p : m.parameters) params.push_back(encode(p));
    json::Json j{{"name", m.name}, {"parameters", params}};
    if (m.aliases) j["aliases"] = *m.aliases;
    return j;
}

// The error string should come in empty, since Decoder doesn't replace text that is already there.
std::optional<ParameterDef> decodeParameter(const json::Json& j, std::string& error) {
    return Decoder{error}.parameter(j);
}

std::optional<PluginMap> decodeMap(const json::Json& j, std::string& error) {
    if (!j.is_object()) {
        error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    PluginMap m;
    m.name = r.requireString("name");
    const json::Json* params = r.requireArray("parameters");
    if (!r.ok() || !params) {
        error = r.error;
        return std::nullopt;
    }
    // Works on the same string as the code above, which has written nothing to it when this point
    // is reached.
    Decoder d{error};
    if (!d.array(j, "aliases", m.aliases, [](const json::Json& v) -> std::optional<std::string> {
            if (!v.is_string()) return std::nullopt;
            return v.get<std::string>();
        }))
        return std::nullopt;
    // One bad parameter rejects the whole map. Ids aren't compared with each other, and
    // findParameterDef takes the first match in this order.
    for (std::size_t i = 0; i < params->size(); ++i) {
        auto p = d.parameter((*params)[i]);
        if (!p) {
            // Adds the position to the reason already recorded: a fourth parameter "mix" of type
            // "knob" gives "parameters[3]: mix: unknown type 'knob'".
            error = "parameters[" + std::to_string(i) + "]: " + error;
            return std::nullopt;
        }
        m.parameters.push_back(std::move(*p));
    }
    return m;
}

}  // namespace PluginMapCoding

}  // namespace velmora
