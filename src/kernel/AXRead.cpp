/*
 * Turns attribute reads into typed results. The single-attribute readers make one request and give
 * an empty value unless it succeeds with a type they accept. The batch readers keep one slot per
 * requested name, so callers address values by position, and textOf and elementsOf view those
 * slots without further requests. Nothing is remembered between calls, so asking again reads
 * again.
 */
#include "kernel/AXRead.hpp"

#include "base/Text.hpp"

namespace velmora::ax {

std::string string(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return {};
    if (auto* s = r.value.text()) return *s;
    return {};
}

std::vector<AXElement> elements(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    std::vector<AXElement> out;
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return out;
    auto* list = r.value.list();
    if (!list) return out;
    out.reserve(list->size());
    // Entries that are not elements are left out, so the result can be shorter than the list and
    // positions need not correspond.
    for (const auto& v : *list)
        if (auto* el = v.element()) out.push_back(*el);
    return out;
}

std::vector<AXElement> children(AXBackend& ax, const AXElement& e) {
    return elements(ax, e, "AXChildren");
}

std::optional<AXElement> element(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return std::nullopt;
    // An element value whose handle tests false is treated as absent too.
    if (auto* el = r.value.element(); el && *el) return *el;
    return std::nullopt;
}

std::optional<bool> optionalBoolean(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return std::nullopt;
    if (auto* b = r.value.boolean()) return *b;
    // A number serves as a flag, 0 being false and anything else true; number() converts the other
    // way, true giving 1.0.
    if (auto* n = r.value.number()) return *n != 0;
    return std::nullopt;
}

bool boolean(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    // Unreadable and false look the same here; a caller that must tell them apart needs
    // optionalBoolean.
    return optionalBoolean(ax, e, attribute).value_or(false);
}

std::optional<double> number(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return std::nullopt;
    if (auto* n = r.value.number()) return *n;
    if (auto* b = r.value.boolean()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<Point> point(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return std::nullopt;
    if (auto* p = r.value.point()) return *p;
    return std::nullopt;
}

std::optional<Size> size(AXBackend& ax, const AXElement& e, std::string_view attribute) {
    auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return std::nullopt;
    if (auto* s = r.value.size()) return *s;
    return std::nullopt;
}

namespace {
// Gives nothing for a value that is not a list but an empty vector for a list without elements, so
// "no children" stays distinct from "children unknown".
std::optional<std::vector<AXElement>> elementList(const AXValue& v) {
    auto* list = v.list();
    if (!list) return std::nullopt;
    std::vector<AXElement> out;
    out.reserve(list->size());
    for (const auto& item : *list)
        if (auto* el = item.element()) out.push_back(*el);
    return out;
}
}  // namespace

std::vector<std::optional<AXValue>> copyAttributes(AXBackend& ax, const AXElement& e,
                                                   const std::vector<std::string>& names) {
    std::vector<std::optional<AXValue>> out;
    out.reserve(names.size());
    auto all = ax.copyMultipleAttributeValues(e, names, false);
    // Values are matched to names by position, so the count has to agree: four values for five
    // names could not be assigned reliably, and the names are then read one by one.
    if (all.ok() && all.value.size() == names.size()) {
        // Each value has its own status, so one failed attribute leaves an empty slot and the
        // others keep their positions.
        for (auto& r : all.value) out.push_back(r.ok() ? std::optional(std::move(r.value)) : std::nullopt);
        return out;
    }
    for (const auto& name : names) {
        auto r = ax.copyAttributeValue(e, name);
        out.push_back(r.ok() ? std::optional(std::move(r.value)) : std::nullopt);
    }
    return out;
}

std::vector<ElementAttributes> copyAttributesOfEach(AXBackend& ax, const std::vector<AXElement>& elements,
                                                    const std::vector<std::string>& names) {
    std::vector<ElementAttributes> out;
    out.reserve(elements.size());
    // An element whose attributes all fail still gets its entry, so entries line up with
    // `elements`.
    for (const auto& e : elements) out.push_back({e, copyAttributes(ax, e, names)});
    return out;
}

std::vector<ElementAttributes> childrenWithAttributes(AXBackend& ax, const AXElement& parent,
                                                      const std::vector<std::string>& names) {
    return copyAttributesOfEach(ax, children(ax, parent), names);
}

std::optional<std::string> textOf(const std::optional<AXValue>& v) {
    if (!v) return std::nullopt;
    if (auto* s = v->text()) return *s;
    return std::nullopt;
}

std::optional<std::vector<AXElement>> elementsOf(const std::optional<AXValue>& v) {
    if (!v) return std::nullopt;
    return elementList(*v);
}

DescriptionAndChildren copyDescriptionAndChildren(AXBackend& ax, const AXElement& e) {
    DescriptionAndChildren out;
    auto both = ax.copyMultipleAttributeValues(e, {"AXDescription", "AXChildren"}, false);
    if (both.ok() && both.value.size() == 2) {
        if (both.value[0].ok())
            if (auto* s = both.value[0].value.text()) out.description = *s;
        if (both.value[1].ok()) out.children = elementList(both.value[1].value);
        return out;
    }
    // Only a failed or miscounted batch gets here; a single value that failed inside a good batch
    // stays empty and is not read again.
    if (auto d = ax.copyAttributeValue(e, "AXDescription"); d.ok())
        if (auto* s = d.value.text()) out.description = *s;
    if (auto c = ax.copyAttributeValue(e, "AXChildren"); c.ok()) out.children = elementList(c.value);
    return out;
}

std::optional<AXElement> findDescendant(AXBackend& ax, const AXElement& root, std::string_view description,
                                        const std::optional<std::string>& role, int maxDepth, int depth) {
    // `depth` counts towards the limit: starting at depth 1 with maxDepth 2 checks `root` but none
    // of its children.
    if (depth >= maxDepth) return std::nullopt;
    // The role is requested only once the description fits. An unreadable description reads as "",
    // so an empty `description` also matches elements that have none.
    if (text::trim(string(ax, root, "AXDescription")) == description &&
        (!role || string(ax, root, "AXRole") == *role))
        return root;
    for (const auto& child : children(ax, root))
        if (auto found = findDescendant(ax, child, description, role, maxDepth, depth + 1)) return found;
    return std::nullopt;
}

}  // namespace velmora::ax
