/*
 * Searches a live accessibility tree by running small visitors over one recursive walk. The
 * visitors of find and findMenuItemByTitle return false at the first hit, which ends the walk,
 * while collect's returns true throughout and so covers the tree down to the limit. Attributes are
 * read as they are needed, so the order of the tests decides how many requests a search costs.
 */
#include "kernel/AXLocator.hpp"

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"

namespace velmora::AXLocator {

std::string normalizedLabel(const std::string& text) {
    return text::replaceAll(text, "\u2028", " ");
}

bool walkInternal(AXBackend& ax, const AXElement& element, int depth, int maxDepth, const Visitor& visit) {
    // Reaching the limit answers "go on", so the siblings of a branch cut off here are still
    // visited.
    if (depth >= maxDepth) return true;
    if (!visit(element)) return false;
    // Children are requested only after the visitor has agreed to go on, so a hit costs no read of
    // its own children.
    for (const auto& child : ax::children(ax, element))
        if (!walkInternal(ax, child, depth + 1, maxDepth, visit)) return false;
    return true;
}

bool matches(AXBackend& ax, const AXElement& element, const AXTarget& target) {
    if (target.role && ax::string(ax, element, "AXRole") != *target.role) return false;
    // A non-empty identifier settles the answer by itself; title and help are then not consulted.
    if (target.identifier && !target.identifier->empty())
        return ax::string(ax, element, "AXIdentifier") == *target.identifier;
    if (target.title && !target.title->empty()) {
        auto wanted = normalizedLabel(*target.title);
        if (normalizedLabel(ax::string(ax, element, "AXTitle")) == wanted) return true;
        // The description is read only when the title differs, which saves a request for elements
        // matched by title.
        return normalizedLabel(ax::string(ax, element, "AXDescription")) == wanted;
    }
    if (target.helpPrefix && !target.helpPrefix->empty())
        return text::startsWith(text::lowercase(ax::string(ax, element, "AXHelp")),
                                text::lowercase(*target.helpPrefix));
    // Reached when identifier, title and help prefix are all absent or empty: a role alone is no
    // match.
    return false;
}

std::optional<AXElement> find(AXBackend& ax, const AXTarget& target, const AXElement& root, int maxDepth) {
    std::optional<AXElement> found;
    walkInternal(ax, root, 0, maxDepth, [&](const AXElement& e) {
        if (!matches(ax, e, target)) return true;
        found = e;
        return false;
    });
    return found;
}

std::vector<AXElement> collect(AXBackend& ax, const AXElement& root, const std::optional<std::string>& role,
                               int maxDepth, const std::function<bool(const AXElement&)>& test) {
    std::vector<AXElement> out;
    walkInternal(ax, root, 0, maxDepth, [&](const AXElement& e) {
        if (role && ax::string(ax, e, "AXRole") != *role) return true;
        // An empty `test` accepts every element that passed the role check.
        if (!test || test(e)) out.push_back(e);
        return true;
    });
    return out;
}

std::optional<AXElement> findMenuItemByTitle(AXBackend& ax, const AXElement& root, const std::string& title,
                                             int maxDepth, const std::set<std::string>& roles) {
    std::optional<AXElement> found;
    walkInternal(ax, root, 0, maxDepth, [&](const AXElement& e) {
        if (!roles.count(ax::string(ax, e, "AXRole"))) return true;
        if (!text::equalsIgnoringCase(ax::string(ax, e, "AXTitle"), title)) return true;
        found = e;
        return false;
    });
    return found;
}

Rect frame(AXBackend& ax, const AXElement& element) {
    Rect r;
    if (auto p = ax::point(ax, element, "AXPosition")) r.origin = *p;
    if (auto s = ax::size(ax, element, "AXSize")) r.size = *s;
    return r;
}

}  // namespace velmora::AXLocator
