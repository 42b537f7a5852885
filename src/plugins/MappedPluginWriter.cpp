#include "plugins/MappedPluginWriter.hpp"

#include "base/Text.hpp"

namespace velmora::MappedPluginWriter {

std::string unitGroup(const std::string& unit) {
    const std::string u = text::lowercase(unit);
    auto starts = [&](const char* p) { return text::startsWith(u, p); };
    if (starts("khz") || starts("hz")) return "freq";
    if (starts("ms") || starts("sec") || u == "s") return "time";
    if (starts("db")) return "db";
    if (starts("%")) return "pct";
    if (starts(":") || starts("x")) return "ratio";
    if (starts("st")) return "semitones";
    return u;
}

}  // namespace velmora::MappedPluginWriter
