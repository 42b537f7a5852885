/*
 * Answers accessibility calls from trees of nodes in memory, one tree for each registered process.
 * The simulated application describes its tree to sync, which keeps the node of a key that is
 * still there, so handles held by callers go on working. Attribute and action calls count
 * themselves, turn the handle back into its node and pass admit, which applies delay, trust,
 * validity, hangs and faults; then the application's behaviour, if it has one, gets the first say.
 * One recursive mutex guards all of this state, and admit releases its hold while it sleeps.
 */
#include "sim/ax/SimAccessibility.hpp"

#include <algorithm>

namespace velmora::sim {

// The default simply stores the value. It does not ask whether the attribute is settable, as
// setAttributeValue has done so before calling it.
AXError SimAppBehaviour::writeAttribute(SimNode& node, const std::string& attribute, const AXValue& value) {
    node.attributes[attribute] = value;
    return AXError::Success;
}

AXError SimAppBehaviour::performAction(SimNode&, const std::string&) {
    return AXError::Success;
}

SimAccessibility::SimAccessibility(Clock& clock) : clock_(clock) {}

// --- applications and trees ----------------------------------------------------------------------

std::shared_ptr<SimNode> SimAccessibility::registerApplication(Pid pid, SimAppBehaviour* behaviour,
                                                               const std::string& title) {
    std::lock_guard lock(mutex_);
    // Registering a process again replaces its tree. The old nodes may live on in callers'
    // handles, so they are marked invalid first and calls on them fail instead of reading the old
    // tree.
    if (auto it = apps_.find(pid); it != apps_.end()) invalidate(it->second.root);
    App app;
    app.root = std::make_shared<SimNode>();
    app.root->key = "application";
    app.root->pid = pid;
    app.root->attributes["AXRole"] = std::string("AXApplication");
    app.root->attributes["AXTitle"] = title;
    // Kept as a plain pointer and not owned: the behaviour has to live until the process is
    // unregistered or registered again. With null, the stored attributes answer alone.
    app.behaviour = behaviour;
    auto root = app.root;
    apps_[pid] = std::move(app);
    return root;
}

void SimAccessibility::unregisterApplication(Pid pid) {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    if (it == apps_.end()) return;
    // Handles can keep the nodes alive after the erase, so the flag is what tells later calls that
    // the application is gone.
    invalidate(it->second.root);
    apps_.erase(it);
}

std::shared_ptr<SimNode> SimAccessibility::applicationNode(Pid pid) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    return it == apps_.end() ? nullptr : it->second.root;
}

std::shared_ptr<SimNode> SimAccessibility::build(
    App& app, Pid pid, const NodeSpec& view, const std::shared_ptr<SimNode>& parent,
    std::unordered_map<std::string, std::shared_ptr<SimNode>>& seen) {
    std::shared_ptr<SimNode> node;
    // The known node is reused, keeping its identity, only while it is valid and not yet placed in
    // this pass. A key that comes a second time gets a node of its own, so one node never stands
    // in two places.
    if (auto it = app.byKey.find(view.key);
        it != app.byKey.end() && it->second->valid && !seen.count(view.key)) {
        node = it->second;
    } else {
        node = std::make_shared<SimNode>();
        node->key = view.key;
        node->pid = pid;
    }
    // Noted before the children are built: a child that repeats its parent's key then gets a new
    // node instead of becoming its own parent.
    seen[view.key] = node;
    node->attributes = view.attributes;
    node->settable = view.settable;
    node->actions = view.actions;
    node->parent = parent;
    std::vector<std::shared_ptr<SimNode>> children;
    children.reserve(view.children.size());
    for (const auto& c : view.children) children.push_back(build(app, pid, c, node, seen));
    node->children = std::move(children);
    return node;
}

void SimAccessibility::sync(Pid pid, const std::vector<NodeSpec>& children) {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    if (it == apps_.end()) return;
    App& app = it->second;
    std::unordered_map<std::string, std::shared_ptr<SimNode>> seen;
    std::vector<std::shared_ptr<SimNode>> built;
    built.reserve(children.size());
    for (const auto& c : children) built.push_back(build(app, pid, c, app.root, seen));
    app.root->children = std::move(built);
    // Nodes the new tree did not take over become invalid. If the old keys were a and b and the
    // new ones are a and c, a keeps its node, b is marked and c is new. This has to come before
    // byKey is replaced, as that map is the list of the old nodes.
    for (auto& [key, node] : app.byKey) {
        auto s = seen.find(key);
        if (s == seen.end() || s->second != node) node->valid = false;
    }
    app.byKey = std::move(seen);
}

// Takes no lock itself; its callers hold the mutex. It marks the node and everything now below it.
void SimAccessibility::invalidate(const std::shared_ptr<SimNode>& node) {
    if (!node) return;
    node->valid = false;
    for (auto& c : node->children) invalidate(c);
}

std::shared_ptr<SimNode> SimAccessibility::nodeByKey(Pid pid, const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    if (it == apps_.end()) return nullptr;
    auto n = it->second.byKey.find(key);
    return n == it->second.byKey.end() ? nullptr : n->second;
}

AXElement SimAccessibility::elementFor(const std::shared_ptr<SimNode>& node) const {
    if (!node) return {};
    // The node travels as an untyped pointer together with this object's address, which nodeOf
    // compares before it casts back.
    return AXElement(std::static_pointer_cast<const void>(node), this);
}

std::shared_ptr<SimNode> SimAccessibility::nodeOf(const AXElement& element) const {
    // Only a handle this world made holds a SimNode; anything else is refused, never cast.
    if (!element || element.owner() != this) return nullptr;
    return std::const_pointer_cast<SimNode>(std::static_pointer_cast<const SimNode>(element.token()));
}

std::size_t SimAccessibility::nodeCount(Pid pid) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    // The root is not in byKey, so it is added here.
    return it == apps_.end() ? 0 : it->second.byKey.size() + 1;
}

// Takes no lock, and the pointer leads into apps_: use it only while the mutex is held, and look
// it up again after the lock was released.
SimAccessibility::App* SimAccessibility::appOf(const SimNode& node) {
    auto it = apps_.find(node.pid);
    return it == apps_.end() ? nullptr : &it->second;
}

// --- faults and counters ------------------------------------------------------------------------

void SimAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void SimAccessibility::setHung(Pid pid, bool hung) {
    std::lock_guard lock(mutex_);
    if (auto it = apps_.find(pid); it != apps_.end()) it->second.hung = hung;
}

void SimAccessibility::addFault(Fault fault) {
    // Faults are asked in the order they were added, and the first to give an error decides.
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void SimAccessibility::addValueForm(ValueForm form) {
    std::lock_guard lock(mutex_);
    valueForms_.push_back(std::move(form));
}

void SimAccessibility::failAttribute(const std::string& nodeKey, const std::string& attribute,
                                     AXError error) {
    // The match is on the key and the name without the process, so the same key in two
    // applications fails in both. The strings are captured by copy, as the fault outlives this
    // call.
    addFault(
        [nodeKey, attribute, error](const SimNode& node, const std::string& attr) -> std::optional<AXError> {
            if (node.key == nodeKey && attr == attribute) return error;
            return std::nullopt;
        });
}

void SimAccessibility::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    // The value forms go too, not just the faults.
    valueForms_.clear();
}

void SimAccessibility::setCallDelay(Clock::Duration delay) {
    std::lock_guard lock(mutex_);
    callDelay_ = delay;
}

AXCallCounters SimAccessibility::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::uint64_t SimAccessibility::readsOf(const std::string& attribute) const {
    std::lock_guard lock(mutex_);
    auto it = readsByAttribute_.find(attribute);
    return it == readsByAttribute_.end() ? 0 : it->second;
}

void SimAccessibility::resetCounters() {
    std::lock_guard lock(mutex_);
    counters_ = {};
    readsByAttribute_.clear();
}

// The order of the checks decides which error a caller sees: without trust even a bad handle gives
// APIDisabled, and an invalid node is reported before a hang is waited out.
AXError SimAccessibility::admit(std::unique_lock<std::recursive_mutex>& lock,
                                const std::shared_ptr<SimNode>& node, const std::string& attribute) {
    if (callDelay_ > Clock::Duration::zero()) {
        auto delay = callDelay_;
        // Sleeping can run reactions that change the trees, and other threads need the mutex
        // meanwhile. That is why trust, validity and the application are looked at only after the
        // delay.
        lock.unlock();
        clock_.sleep(delay);
        lock.lock();
    }
    if (!trusted_) return AXError::APIDisabled;
    if (!node) return AXError::IllegalArgument;
    if (!node->valid) return AXError::InvalidUIElement;
    App* app = appOf(*node);
    if (!app) return AXError::InvalidUIElement;
    if (app->hung) {
        // A hung application answers nothing; the caller waits out the messaging time-out.
        auto wait = Clock::seconds(messagingTimeout_);
        lock.unlock();
        clock_.sleep(wait);
        lock.lock();
        // The call fails even if the application recovered during the wait. Nor may `app` be used
        // any more here: it may have been unregistered while the lock was released.
        return AXError::CannotComplete;
    }
    // For an action the name passed in is the action's, so a fault can refuse an action in the
    // same way as an attribute.
    for (const auto& fault : faults_)
        if (auto e = fault(*node, attribute)) return *e;
    return AXError::Success;
}

// --- AXBackend ----------------------------------------------------------------------------------

AXElement SimAccessibility::applicationElement(Pid pid) {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    if (it == apps_.end()) {
        // Like the platform, an element can be made for any process; calls on it then fail.
        auto orphan = std::make_shared<SimNode>();
        orphan->pid = pid;
        // Being invalid makes admit refuse it with InvalidUIElement, while pidOf still gives its
        // process.
        orphan->valid = false;
        return elementFor(orphan);
    }
    return elementFor(it->second.root);
}

AXResult<AXValue> SimAccessibility::readLocked(const std::shared_ptr<SimNode>& node,
                                               const std::string& attribute) {
    auto read = readHeldLocked(node, attribute);
    // Value forms only replace values that were read; a failure is passed on as it is. The first
    // form that offers another value wins.
    if (!read.ok()) return read;
    for (const auto& form : valueForms_)
        if (auto other = form(*node, attribute, read.value)) return {AXError::Success, std::move(*other)};
    return read;
}

AXResult<AXValue> SimAccessibility::readHeldLocked(const std::shared_ptr<SimNode>& node,
                                                   const std::string& attribute) {
    // Counts single and batched reads by name, but only those that get this far: one refused by
    // admit or by a fault is missing here, though its call is in counters_.
    readsByAttribute_[attribute]++;
    App* app = appOf(*node);
    // Whatever the behaviour answers is final, even for the children, parent and windows worked
    // out below.
    if (app && app->behaviour)
        if (auto v = app->behaviour->readAttribute(*node, attribute)) return *v;
    // Children and parent come from the links between nodes, so a stored attribute of either name
    // is not read.
    if (attribute == "AXChildren") {
        AXValueList list;
        for (const auto& c : node->children) list.emplace_back(elementFor(c));
        return {AXError::Success, AXValue(std::move(list))};
    }
    if (attribute == "AXParent") {
        auto p = node->parent.lock();
        // The root has no parent, and the link does not keep a parent alive, so one that is gone
        // gives the same answer.
        if (!p) return AXResult<AXValue>::failure(AXError::NoValue);
        return {AXError::Success, AXValue(elementFor(p))};
    }
    // Only direct children that are windows or sheets count. On any node but the application this
    // name is looked up like an ordinary attribute.
    if (attribute == "AXWindows" && node->role() == "AXApplication") {
        AXValueList list;
        for (const auto& c : node->children) {
            auto r = c->role();
            if (r == "AXWindow" || r == "AXSheet") list.emplace_back(elementFor(c));
        }
        return {AXError::Success, AXValue(std::move(list))};
    }
    auto it = node->attributes.find(attribute);
    if (it == node->attributes.end()) return AXResult<AXValue>::failure(AXError::AttributeUnsupported);
    return {AXError::Success, it->second};
}

AXResult<AXValue> SimAccessibility::copyAttributeValue(const AXElement& element, std::string_view attribute) {
    std::unique_lock lock(mutex_);
    // Counted before the checks, so a refused call costs as much as one that is answered.
    counters_.attributeReads++;
    auto node = nodeOf(element);
    std::string attr(attribute);
    if (auto e = admit(lock, node, attr); e != AXError::Success) return AXResult<AXValue>::failure(e);
    return readLocked(node, attr);
}

AXError SimAccessibility::setAttributeValue(const AXElement& element, std::string_view attribute,
                                            const AXValue& value) {
    std::unique_lock lock(mutex_);
    counters_.attributeWrites++;
    auto node = nodeOf(element);
    std::string attr(attribute);
    if (auto e = admit(lock, node, attr); e != AXError::Success) return e;
    // An attribute that exists but is not settable gives IllegalArgument, an unknown one
    // AttributeUnsupported. One listed as settable can be written even when it has no value yet.
    if (!node->settable.count(attr))
        return node->attributes.count(attr) ? AXError::IllegalArgument : AXError::AttributeUnsupported;
    App* app = appOf(*node);
    // The behaviour decides what the write does, and nothing is stored here for it. It runs with
    // the mutex held; as the mutex is recursive, it may call back into this object on the same
    // thread.
    if (app && app->behaviour) return app->behaviour->writeAttribute(*node, attr, value);
    node->attributes[attr] = value;
    return AXError::Success;
}

AXResult<bool> SimAccessibility::isAttributeSettable(const AXElement& element, std::string_view attribute) {
    std::unique_lock lock(mutex_);
    counters_.settableQueries++;
    auto node = nodeOf(element);
    std::string attr(attribute);
    if (auto e = admit(lock, node, attr); e != AXError::Success) return AXResult<bool>::failure(e);
    // An attribute the node does not know is a successful answer of false, not an error.
    return {AXError::Success, node->settable.count(attr) > 0};
}

AXResult<std::vector<AXResult<AXValue>>> SimAccessibility::copyMultipleAttributeValues(
    const AXElement& element, const std::vector<std::string>& attributes, bool stopOnError) {
    std::unique_lock lock(mutex_);
    counters_.multipleReads++;
    auto node = nodeOf(element);
    using R = AXResult<std::vector<AXResult<AXValue>>>;
    // The whole batch is admitted once: ten attributes cost one call delay and one count, where
    // ten single reads would cost ten of each.
    if (auto e = admit(lock, node, ""); e != AXError::Success) return R::failure(e);
    std::vector<AXResult<AXValue>> results;
    AXError stopped = AXError::Success;
    for (const auto& attr : attributes) {
        if (stopped != AXError::Success) {
            // The result keeps one entry for each attribute, in order. If the second of three
            // fails with NoValue and stopOnError is set, the third is not read and gets NoValue as
            // well.
            results.push_back(AXResult<AXValue>::failure(stopped));
            continue;
        }
        AXResult<AXValue> r;
        bool faulted = false;
        // Asked again for each attribute by its own name, so a fault on one leaves the others
        // readable.
        for (const auto& fault : faults_) {
            if (auto e = fault(*node, attr)) {
                r = AXResult<AXValue>::failure(*e);
                faulted = true;
                break;
            }
        }
        if (!faulted) r = readLocked(node, attr);
        if (!r.ok() && stopOnError) stopped = r.error;
        results.push_back(std::move(r));
    }
    // The call as a whole succeeds even when entries failed; callers have to check each one.
    return {AXError::Success, std::move(results)};
}

AXResult<std::vector<std::string>> SimAccessibility::copyAttributeNames(const AXElement& element) {
    std::unique_lock lock(mutex_);
    counters_.attributeNameReads++;
    auto node = nodeOf(element);
    using R = AXResult<std::vector<std::string>>;
    if (auto e = admit(lock, node, ""); e != AXError::Success) return R::failure(e);
    // These two are worked out from the tree and not stored, so they are added by hand. Attributes
    // that only the behaviour answers are not listed.
    std::vector<std::string> names{"AXChildren", "AXParent"};
    for (const auto& [k, v] : node->attributes) names.push_back(k);
    if (node->role() == "AXApplication") names.push_back("AXWindows");
    return {AXError::Success, std::move(names)};
}

AXResult<std::vector<std::string>> SimAccessibility::copyActionNames(const AXElement& element) {
    std::unique_lock lock(mutex_);
    counters_.actionNameReads++;
    auto node = nodeOf(element);
    using R = AXResult<std::vector<std::string>>;
    if (auto e = admit(lock, node, ""); e != AXError::Success) return R::failure(e);
    return {AXError::Success, node->actions};
}

AXError SimAccessibility::performAction(const AXElement& element, std::string_view action) {
    std::unique_lock lock(mutex_);
    counters_.actions++;
    auto node = nodeOf(element);
    std::string name(action);
    if (auto e = admit(lock, node, name); e != AXError::Success) return e;
    // The node's own list decides: an action missing from it never reaches the behaviour.
    if (std::find(node->actions.begin(), node->actions.end(), name) == node->actions.end())
        return AXError::ActionUnsupported;
    App* app = appOf(*node);
    if (app && app->behaviour) return app->behaviour->performAction(*node, name);
    return AXError::Success;
}

// Gives the deepest node under the point, or null when no child holds it. A child that reaches
// outside its parent's frame is not found there, because the search only goes down through frames
// that contain the point.
std::shared_ptr<SimNode> SimAccessibility::hitTest(const std::shared_ptr<SimNode>& node, Point p) const {
    // Later children are drawn over earlier ones.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        const auto& child = *it;
        if (!child->frame().contains(p)) continue;
        if (auto deeper = hitTest(child, p)) return deeper;
        // The topmost child at the point settles the matter; siblings beneath it are not tried.
        return child;
    }
    return nullptr;
}

AXResult<AXElement> SimAccessibility::copyElementAtPosition(const AXElement& application, Point point) {
    std::unique_lock lock(mutex_);
    counters_.elementAtPosition++;
    auto node = nodeOf(application);
    if (auto e = admit(lock, node, ""); e != AXError::Success) return AXResult<AXElement>::failure(e);
    // Windows are listed front to back.
    for (const auto& window : node->children) {
        if (!window->frame().contains(point)) continue;
        auto hit = hitTest(window, point);
        // A point on bare window, with no child under it, gives the window itself.
        return {AXError::Success, elementFor(hit ? hit : window)};
    }
    return AXResult<AXElement>::failure(AXError::NoValue);
}

AXResult<AXValue> SimAccessibility::copyParameterizedAttributeValue(const AXElement& element,
                                                                    std::string_view attribute,
                                                                    const AXValue& parameter) {
    std::unique_lock lock(mutex_);
    counters_.parameterizedReads++;
    auto node = nodeOf(element);
    std::string attr(attribute);
    if (auto e = admit(lock, node, attr); e != AXError::Success) return AXResult<AXValue>::failure(e);
    App* app = appOf(*node);
    if (app && app->behaviour)
        if (auto v = app->behaviour->parameterizedAttribute(*node, attr, parameter)) return *v;
    // There is no stored value to fall back on: only a behaviour can answer these.
    return AXResult<AXValue>::failure(AXError::ParameterizedAttributeUnsupported);
}

AXError SimAccessibility::setMessagingTimeout(const AXElement&, double seconds) {
    std::lock_guard lock(mutex_);
    // Written as a negation so that NaN is refused too. Values above 0 and up to 3600 are taken; a
    // refused one leaves the earlier time-out in place. The element is ignored, so the time-out
    // holds for every application.
    if (!(seconds > 0) || seconds > 3600) return AXError::IllegalArgument;
    messagingTimeout_ = seconds;
    return AXError::Success;
}

AXResult<Pid> SimAccessibility::pidOf(const AXElement& element) {
    std::unique_lock lock(mutex_);
    // Does not go through admit: the process is known from the handle alone, so this also answers
    // for invalid nodes and hung applications, at once and uncounted.
    auto node = nodeOf(element);
    if (!node) return AXResult<Pid>::failure(AXError::IllegalArgument);
    return {AXError::Success, node->pid};
}

bool SimAccessibility::isProcessTrusted(bool prompt) {
    std::lock_guard lock(mutex_);
    // Counts each request to prompt, also when trust is already given.
    if (prompt) ++trustPrompts_;
    return trusted_;
}

std::uint64_t SimAccessibility::trustPrompts() const {
    std::lock_guard lock(mutex_);
    return trustPrompts_;
}

}  // namespace velmora::sim
