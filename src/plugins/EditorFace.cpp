#include "plugins/EditorFace.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"

namespace velmora::EditorFace {

namespace {

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kGroupedFigure("^[+-]?[1-9]\\d{0,2}(?:,\\d{3})+(?:\\.\\d+)?\\s*[a-zA-Z%:]{0,4}\\d?$");
}  // namespace

// A number grouped in thousands with commas ("1,000 Hz", "12,500", "1,000.5 Hz"): the first group
// has one to three digits and does not start with 0, every later group exactly three.
bool groupedInThousands(const std::string& s) {
    return RE2::FullMatch(s, kGroupedFigure);
}

double centreDistance(const Text& t, Point p) {
    return std::hypot(t.box.midX() - p.x, t.box.midY() - p.y);
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::string word;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// A label that carries its own value ("Rate: 2.0 Hz", "Ratio 4:1", "Mode: Vintage") as label and value:
// the longest tail of whole words that reads as a number, else what follows the first colon.
LabelledValue selfLabelled(const std::string& s) {
    LabelledValue out{s, "", s};
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] != ' ' || s[i] == ' ') continue;
        if (reading(s.substr(i))) {
            std::string label = text::trimSpaces(s.substr(0, i));
            while (!label.empty() && label.back() == ':') label.pop_back();
            out.label = text::trimSpaces(label);
            out.value = s.substr(i);
            return out;
        }
    }
    std::size_t colon = s.find(':');
    out.label = text::trimSpaces(s.substr(0, colon));
    out.value = text::trimSpaces(s.substr(colon + 1));
    return out;
}

}  // namespace

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kFigureWithUnit("^([+-]?\\d+(?:\\.\\d+)?)\\s*([a-zA-Z%:]{0,4}\\d?)$");
}  // namespace

std::optional<Reading> reading(std::string_view given) {
    std::string s = text::trimSpaces(text::replaceAll(given, "\u2212", "-"));
    // A comma is a decimal separator ("1,5 dB"), except in a number grouped in thousands, where reading
    // it as one would turn one thousand hertz into one.
    s = groupedInThousands(s) ? text::replaceAll(s, ",", "") : text::replaceAll(s, ",", ".");
    std::string digits;
    std::string unit;
    if (!RE2::FullMatch(s, kFigureWithUnit, &digits, &unit)) return std::nullopt;
    auto value = text::parseDouble(digits);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    unit = text::lowercase(unit);
    if (unit == "s" || unit == "sec") {
        *value *= 1000;
        unit = "ms";
    } else if (unit == "msec") {
        unit = "ms";
    } else if (unit == "khz") {
        *value *= 1000;
        unit = "hz";
    }
    return Reading{*value, unit, std::string(given)};
}

bool isRealUnitTarget(std::string_view text) {
    auto r = reading(text);
    return r && (!r->unit.empty() || r->value > 1 || r->value < 0);
}

bool isBarePosition(const std::optional<std::string>& text) {
    if (!text) return false;
    auto r = reading(*text);
    return r && r->unit.empty() && r->value >= 0 && r->value <= 1;
}

std::optional<Text> text(Point near, const std::vector<Text>& in) {
    const Text* best = nullptr;
    double bestDistance = 0;
    for (const auto& t : in) {
        double d = centreDistance(t, near);
        if (!best || d < bestDistance) {
            best = &t;
            bestDistance = d;
        }
    }
    if (!best || bestDistance >= 0.04) return std::nullopt;
    return *best;
}

std::vector<Text> changedReadouts(const std::vector<Text>& before, const std::vector<Text>& after) {
    std::vector<Text> changed;
    for (const auto& now : after) {
        auto readNow = reading(now.string);
        if (!readNow) continue;
        auto then = text(Point{now.box.midX(), now.box.midY()}, before);
        if (!then) continue;
        auto readThen = reading(then->string);
        if (readThen && readThen->value != readNow->value) changed.push_back(now);
    }
    return changed;
}

std::vector<LabelledValue> labelledLines(const std::vector<Text>& texts) {
    std::vector<const Text*> values;
    std::vector<const Text*> labels;
    for (const auto& t : texts) {
        if (reading(t.string))
            values.push_back(&t);
        else if (!t.string.empty())
            labels.push_back(&t);
    }
    std::stable_sort(values.begin(), values.end(), [](const Text* a, const Text* b) {
        if (a->box.midY() != b->box.midY()) return a->box.midY() < b->box.midY();
        return a->box.minX() < b->box.minX();
    });

    std::vector<LabelledValue> lines;
    for (const Text* value : values) {
        const Text* label = nullptr;
        double centreX = value->box.midX();
        for (const Text* candidate : labels) {
            bool above = candidate->box.maxY() <= value->box.minY() + 0.005;
            bool overValue =
                candidate->box.minX() - 0.01 <= centreX && centreX <= candidate->box.maxX() + 0.01;
            if (above && overValue && (!label || candidate->box.maxY() > label->box.maxY()))
                label = candidate;
        }
        if (!label) continue;
        std::string name = label->string;
        auto parts = words(label->string);
        // A label over several knobs names each of them with one word: take the word on the value's side.
        if (parts.size() > 1 && label->box.size.width > 1.5 * value->box.size.width) {
            double share = (centreX - label->box.minX()) / std::max(label->box.size.width, 1e-4);
            double index = std::floor(share * static_cast<double>(parts.size()));
            index = std::clamp(index, 0.0, static_cast<double>(parts.size() - 1));
            name = parts[static_cast<std::size_t>(index)];
        }
        lines.push_back({name, value->string, name + ": " + value->string});
    }
    for (const Text* label : labels) {
        const auto& s = label->string;
        if (text::contains(s, ":") && text::characterCount(s) <= 40 &&
            !text::startsWith(text::lowercase(s), "view"))
            lines.push_back(selfLabelled(s));
    }
    return lines;
}

std::string labelledValues(const std::vector<Text>& texts) {
    std::vector<std::string> lines;
    for (auto& line : labelledLines(texts)) lines.push_back(std::move(line.line));
    return text::join(lines, "; ");
}

}  // namespace velmora::EditorFace
