/*
 * Keeps one process-wide list of which host's sheet is up over which window and answers every
 * question from it. A host calls `take` before presenting; after a false answer it can call `take`
 * again on `freed`, which `give` emits on each live instance once the entry is gone.
 */
#include "ui/SheetTurns.hpp"

#include <QPointer>
#include <QQuickWindow>
#include <algorithm>
#include <utility>
#include <vector>

#include "ui/KeyboardArrivals.hpp"

namespace velmora {

namespace {

// The host whose sheet is up over each window; an entry whose host or window went is free.
std::vector<std::pair<QPointer<QQuickWindow>, QPointer<QQuickItem>>>& turns() {
    static std::vector<std::pair<QPointer<QQuickWindow>, QPointer<QQuickItem>>> held;
    // Each call may shift the entries, so an iterator from an earlier call must not be used after
    // it.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [](const auto& turn) { return turn.first.isNull() || turn.second.isNull(); }),
               held.end());
    return held;
}

std::vector<SheetTurns*>& instances() {
    static std::vector<SheetTurns*> all;
    return all;
}

QQuickItem* holderOf(const QQuickWindow* window) {
    if (!window) return nullptr;
    for (const auto& [at, host] : turns())
        if (at == window) return host;
    return nullptr;
}

}  // namespace

SheetTurns::SheetTurns(QObject* parent) : QObject(parent) {
    instances().push_back(this);
}

SheetTurns::~SheetTurns() {
    auto& all = instances();
    // `give` walks this list, so a destroyed instance must not stay in it.
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

bool SheetTurns::take(QQuickItem* host) {
    if (!host || !host->window()) return false;
    QQuickItem* holder = holderOf(host->window());
    // A holder asking again gets true without a second entry.
    if (holder) return holder == host;
    turns().emplace_back(host->window(), host);
    return true;
}

void SheetTurns::give(QQuickItem* host) {
    auto& held = turns();
    const auto before = held.size();
    held.erase(
        std::remove_if(held.begin(), held.end(), [host](const auto& turn) { return turn.second == host; }),
        held.end());
    // A host that held no turn frees nothing, so nobody is told.
    if (held.size() == before) return;
    // Copied: a host told may end an engine and its singleton with it.
    const std::vector<QPointer<SheetTurns>> told(instances().begin(), instances().end());
    for (const auto& instance : told)
        if (instance) emit instance->freed();
}

bool SheetTurns::behindASheet(const QQuickItem* item) {
    return item && holderOf(item->window()) != nullptr && !KeyboardArrivals::inPopup(item);
}

}  // namespace velmora
