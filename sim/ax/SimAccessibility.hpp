#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "sim/ax/SimNode.hpp"

namespace velmora::sim {

// How a simulated application answers what its node data alone cannot: computed attributes,
// writes, actions and parameterised attributes. Called with the accessibility world's lock held;
// it may change its model and rebuild its tree (SimAccessibility::sync) from inside.
class SimAppBehaviour {
  public:
    virtual ~SimAppBehaviour() = default;
    // A computed attribute, or nothing to read the stored one.
    virtual std::optional<AXResult<AXValue>> readAttribute(SimNode&, const std::string&) {
        return std::nullopt;
    }
    // A write to a settable attribute. The default stores the value on the node.
    virtual AXError writeAttribute(SimNode& node, const std::string& attribute, const AXValue& value);
    // An action listed on the node. The default does nothing and succeeds.
    virtual AXError performAction(SimNode& node, const std::string& action);
    virtual std::optional<AXResult<AXValue>> parameterizedAttribute(SimNode&, const std::string&,
                                                                    const AXValue&) {
        return std::nullopt;
    }
};

// Every accessibility call, counted by kind. On a real desktop each is a round trip between
// processes, so these counts are the latency figure the system optimises.
struct AXCallCounters {
    std::uint64_t attributeReads = 0;
    std::uint64_t attributeWrites = 0;
    std::uint64_t settableQueries = 0;
    std::uint64_t multipleReads = 0;
    std::uint64_t attributeNameReads = 0;
    std::uint64_t actionNameReads = 0;
    std::uint64_t actions = 0;
    std::uint64_t elementAtPosition = 0;
    std::uint64_t parameterizedReads = 0;
    std::uint64_t total() const {
        return attributeReads + attributeWrites + settableQueries + multipleReads + attributeNameReads +
               actionNameReads + actions + elementAtPosition + parameterizedReads;
    }
};

// Fake accessibility layer: a node tree per app, served through the AXBackend port just as the
// real one would be, with genuine platform error codes, stable element identities, call counters
// and switches for injecting faults.
class SimAccessibility final : public AXBackend {
  public:
    // A fault consulted on every call that reads or writes `attribute` of `node` (attribute "" for
    // actions and element-at-position); an error code makes the call fail with it.
    using Fault = std::function<std::optional<AXError>(const SimNode& node, const std::string& attribute)>;
    // The form in which an application hands out a value it holds: given the node, the attribute and
    // the value read, another value to answer with, or nothing to answer with the value as it is.
    using ValueForm = std::function<std::optional<AXValue>(const SimNode& node, const std::string& attribute,
                                                           const AXValue& value)>;

    explicit SimAccessibility(Clock& clock);

    // --- applications and trees ---
    std::shared_ptr<SimNode> registerApplication(Pid pid, SimAppBehaviour* behaviour,
                                                 const std::string& title);
    void unregisterApplication(Pid pid);  // its nodes become invalid
    std::shared_ptr<SimNode> applicationNode(Pid pid) const;
    // Replaces the application's tree below its application node with `children`, reusing the
    // node (and so the element identity) of every key that stays, invalidating the rest.
    void sync(Pid pid, const std::vector<NodeSpec>& children);
    std::shared_ptr<SimNode> nodeByKey(Pid pid, const std::string& key) const;
    AXElement elementFor(const std::shared_ptr<SimNode>& node) const;
    // The node behind an element handed out by this world (null for anything else).
    std::shared_ptr<SimNode> nodeOf(const AXElement& element) const;
    std::size_t nodeCount(Pid pid) const;

    // --- fault switches ---
    void setTrusted(bool trusted);     // untrusted: every call fails with APIDisabled
    void setHung(Pid pid, bool hung);  // hung: every call waits the messaging time-out, then CannotComplete
    void addFault(Fault fault);
    void failAttribute(const std::string& nodeKey, const std::string& attribute, AXError error);
    void clearFaults();  // also the value forms
    void addValueForm(ValueForm form);
    void setCallDelay(Clock::Duration delay);  // real-time runs: each call costs this much time

    // --- counters ---
    AXCallCounters counters() const;
    // How often the process asked the user for the accessibility permission.
    std::uint64_t trustPrompts() const;
    std::uint64_t readsOf(const std::string& attribute) const;
    void resetCounters();

    // --- AXBackend ---
    AXElement applicationElement(Pid pid) override;
    AXResult<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute) override;
    AXError setAttributeValue(const AXElement& element, std::string_view attribute,
                              const AXValue& value) override;
    AXResult<bool> isAttributeSettable(const AXElement& element, std::string_view attribute) override;
    AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes, bool stopOnError) override;
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& element) override;
    AXResult<std::vector<std::string>> copyActionNames(const AXElement& element) override;
    AXError performAction(const AXElement& element, std::string_view action) override;
    AXResult<AXElement> copyElementAtPosition(const AXElement& application, Point point) override;
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                      const AXValue& parameter) override;
    AXError setMessagingTimeout(const AXElement& element, double seconds) override;
    AXResult<Pid> pidOf(const AXElement& element) override;
    bool isProcessTrusted(bool prompt) override;

    // Held while a simulated application changes its own state outside an accessibility call (a
    // reaction that comes due on whichever thread moves the clock), so those changes and the calls
    // that read the same state take turns.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> exclusive() const {
        return std::unique_lock(mutex_);
    }

  private:
    struct App {
        std::shared_ptr<SimNode> root;
        SimAppBehaviour* behaviour = nullptr;
        std::unordered_map<std::string, std::shared_ptr<SimNode>> byKey;
        bool hung = false;
    };

    // Checks trust, validity, hang and faults before a call; Success to go on.
    AXError admit(std::unique_lock<std::recursive_mutex>& lock, const std::shared_ptr<SimNode>& node,
                  const std::string& attribute);
    // A read as the application answers it: the value held, in the form a value form gives it.
    AXResult<AXValue> readLocked(const std::shared_ptr<SimNode>& node, const std::string& attribute);
    AXResult<AXValue> readHeldLocked(const std::shared_ptr<SimNode>& node, const std::string& attribute);
    std::shared_ptr<SimNode> build(App& app, Pid pid, const NodeSpec& view,
                                   const std::shared_ptr<SimNode>& parent,
                                   std::unordered_map<std::string, std::shared_ptr<SimNode>>& seen);
    static void invalidate(const std::shared_ptr<SimNode>& node);
    std::shared_ptr<SimNode> hitTest(const std::shared_ptr<SimNode>& node, Point p) const;
    App* appOf(const SimNode& node);

    Clock& clock_;
    mutable std::recursive_mutex mutex_;
    std::map<Pid, App> apps_;
    std::vector<Fault> faults_;
    std::vector<ValueForm> valueForms_;
    bool trusted_ = true;
    std::uint64_t trustPrompts_ = 0;
    double messagingTimeout_ = 6.0;
    Clock::Duration callDelay_{};
    AXCallCounters counters_;
    std::map<std::string, std::uint64_t> readsByAttribute_;
};

}  // namespace velmora::sim
