/*
 * Checks against a simulated desktop how attribute reads are grouped into requests and how element
 * roles are remembered between rounds. The fixture builds one group with three controls and keeps
 * its element in root, and most tests count the simulator's requests as well as comparing values.
 * The counters are shared and keep adding up, so they are reset after the setup and just before
 * the calls being measured. A wrapper that refuses grouped reads forces the one-by-one path, while
 * its single reads still reach the same counters.
 */
#include "kernel/AXRead.hpp"

#include <gtest/gtest.h>

#include "kernel/AXRoleMemo.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/ax/SimAccessibility.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;

// A backend that answers every multiple-attribute request with an error, as an application that
// does not implement the request does; everything else goes to the simulated desktop.
class NoMultipleReads final : public AXBackend {
  public:
    // Keeps only a reference, so the wrapped backend has to outlive the wrapper; here it is the
    // fixture's own simulator.
    explicit NoMultipleReads(AXBackend& inner) : inner_(inner) {}
    AXElement applicationElement(Pid pid) override { return inner_.applicationElement(pid); }
    AXResult<AXValue> copyAttributeValue(const AXElement& e, std::string_view a) override {
        return inner_.copyAttributeValue(e, a);
    }
    AXError setAttributeValue(const AXElement& e, std::string_view a, const AXValue& v) override {
        return inner_.setAttributeValue(e, a, v);
    }
    AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view a) override {
        return inner_.isAttributeSettable(e, a);
    }
    AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(const AXElement&,
                                                                         const std::vector<std::string>&,
                                                                         bool) override {
        // The request fails as a whole, which differs from a list holding one failed entry: the
        // caller gets no partial answers and has to fall back to single reads. inner_ is not
        // called, so the simulator counts no multiple read.
        return AXResult<std::vector<AXResult<AXValue>>>::failure(AXError::NotImplemented);
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) override {
        return inner_.copyAttributeNames(e);
    }
    AXResult<std::vector<std::string>> copyActionNames(const AXElement& e) override {
        return inner_.copyActionNames(e);
    }
    AXError performAction(const AXElement& e, std::string_view a) override {
        return inner_.performAction(e, a);
    }
    AXResult<AXElement> copyElementAtPosition(const AXElement& app, Point p) override {
        return inner_.copyElementAtPosition(app, p);
    }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& e, std::string_view a,
                                                      const AXValue& p) override {
        return inner_.copyParameterizedAttributeValue(e, a, p);
    }
    AXError setMessagingTimeout(const AXElement& e, double s) override {
        return inner_.setMessagingTimeout(e, s);
    }
    AXResult<Pid> pidOf(const AXElement& e) override { return inner_.pidOf(e); }
    bool isProcessTrusted(bool prompt) override { return inner_.isProcessTrusted(prompt); }

  private:
    AXBackend& inner_;
};

// A row of three controls under a group.
class AXReadTest : public ::testing::Test {
  protected:
    static constexpr Pid kPid = 41;

    AXReadTest() {
        ax.registerApplication(kPid, nullptr, "App");
        sync({"AXButton", "AXCheckBox", "AXSlider"});
    }

    // Builds the tree anew with keys made of index and role, such as c0AXButton, and AXValue set
    // to the index. Repeating a role at the same index keeps its key, while another role there
    // gives a new key and so a new object.
    void sync(const std::vector<std::string>& roles) {
        NodeSpec group("group", "AXGroup");
        group.set("AXDescription", "Row");
        for (std::size_t i = 0; i < roles.size(); ++i)
            group.add(
                NodeSpec("c" + std::to_string(i) + roles[i], roles[i]).set("AXValue", static_cast<int>(i)));
        ax.sync(kPid, {group});
        root = ax.elementFor(ax.nodeByKey(kPid, "group"));
    }

    // Declared before ax because members are initialised in this order and ax takes the clock in
    // its initialiser.
    sim::VirtualClock clock;
    sim::SimAccessibility ax{clock};
    AXElement root;
};

TEST_F(AXReadTest, AttributesComeInOneRequestWithUnreadableOnesAbsent) {
    ax.failAttribute("group", "AXDescription", AXError::CannotComplete);
    ax.resetCounters();
    auto values = ax::copyAttributes(ax, root, {"AXRole", "AXDescription", "AXHelp", "AXChildren"});
    EXPECT_EQ(ax.counters().multipleReads, 1u);
    // One request in total also rules out a second, single read for the attribute that failed.
    EXPECT_EQ(ax.counters().total(), 1u);
    // Answers keep the order of the requested names, and a missing one leaves an empty slot
    // instead of shortening the list.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(ax::textOf(values[0]), "AXGroup");
    EXPECT_FALSE(values[1]) << "a failing attribute";
    EXPECT_FALSE(values[2]) << "an attribute the element does not have";
    ASSERT_TRUE(ax::elementsOf(values[3]));
    EXPECT_EQ(ax::elementsOf(values[3])->size(), 3u);
    EXPECT_FALSE(ax::textOf(values[3])) << "a list is no text";
    EXPECT_FALSE(ax::elementsOf(values[0])) << "a text is no list";
}

TEST_F(AXReadTest, WithoutMultipleRequestsEachAttributeIsReadOnItsOwn) {
    NoMultipleReads plain(ax);
    ax.resetCounters();
    auto values = ax::copyAttributes(plain, root, {"AXRole", "AXHelp", "AXDescription"});
    // Three names cost three single reads, the absent AXHelp included; they show up in ax because
    // the wrapper passes them on.
    EXPECT_EQ(ax.counters().attributeReads, 3u);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(ax::textOf(values[0]), "AXGroup");
    EXPECT_FALSE(values[1]);
    EXPECT_EQ(ax::textOf(values[2]), "Row");
}

TEST_F(AXReadTest, ChildrenComeWithTheirAttributesOneRequestEach) {
    ax.resetCounters();
    auto children = ax::childrenWithAttributes(ax, root, {"AXRole", "AXValue"});
    EXPECT_EQ(ax.counters().attributeReads, 1u) << "the children list";
    // One grouped read per child, so three children cost four requests together with the list.
    EXPECT_EQ(ax.counters().multipleReads, 3u);
    ASSERT_EQ(children.size(), 3u);
    const char* roles[] = {"AXButton", "AXCheckBox", "AXSlider"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ax::textOf(children[i].values[0]), roles[i]);
        ASSERT_TRUE(children[i].values[1] && children[i].values[1]->number());
        EXPECT_EQ(*children[i].values[1]->number(), static_cast<double>(i));
    }
    EXPECT_TRUE(ax::childrenWithAttributes(ax, AXElement(), {"AXRole"}).empty());
}

TEST_F(AXReadTest, RoleMemoReadsEachElementOnceAndForgetsWhatARoundDidNotMeet) {
    AXRoleMemo memo;
    auto children = ax::children(ax, root);
    ax.resetCounters();
    memo.startRound();
    for (const auto& c : children) memo.role(ax, c);
    EXPECT_EQ(ax.readsOf("AXRole"), 3u);
    EXPECT_EQ(memo.role(ax, children[2]), "AXSlider");
    EXPECT_EQ(ax.readsOf("AXRole"), 3u) << "remembered";
    memo.endRound();
    EXPECT_EQ(memo.size(), 3u);

    // The last control is replaced by a new object: its element is new and is read afresh; the
    // old one, not met in this round, is dropped.
    sync({"AXButton", "AXCheckBox", "AXDisclosureTriangle"});
    // The first two controls kept their keys, so their elements must compare equal to the
    // remembered ones for the single read counted below.
    auto now = ax::children(ax, root);
    ax.resetCounters();
    memo.startRound();
    std::vector<std::string> roles;
    for (const auto& c : now) roles.push_back(memo.role(ax, c));
    memo.endRound();
    EXPECT_EQ(roles, (std::vector<std::string>{"AXButton", "AXCheckBox", "AXDisclosureTriangle"}));
    EXPECT_EQ(ax.readsOf("AXRole"), 1u);
    // Still three and not four: the new triangle came in and endRound() dropped the old slider.
    EXPECT_EQ(memo.size(), 3u);
}

TEST_F(AXReadTest, RoleMemoDoesNotRememberAFailedRead) {
    AXRoleMemo memo;
    auto first = ax::children(ax, root)[0];
    ax.failAttribute("c0AXButton", "AXRole", AXError::CannotComplete);
    // A failed read comes back as an empty role; were it stored, the call after clearFaults()
    // would return it again.
    EXPECT_EQ(memo.role(ax, first), "");
    ax.clearFaults();
    EXPECT_EQ(memo.role(ax, first), "AXButton");
    EXPECT_EQ(memo.size(), 1u);
}

}  // namespace
}  // namespace velmora
