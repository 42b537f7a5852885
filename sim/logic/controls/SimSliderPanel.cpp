/*
 * Publishes a set of slider models as accessibility nodes in one window and routes requests on
 * those nodes back to the models. Node keys are the panel's prefix plus the slider id, which is
 * how a later read, write or action finds its model again. The nodes hold a snapshot taken while
 * the window is built, whereas value and display reads go to the model at the current clock time.
 */
#include "sim/logic/controls/SimSliderPanel.hpp"

#include "base/Text.hpp"
#include "sim/logic/SimLogic.hpp"

namespace velmora::sim {

namespace {
constexpr double kRowHeight = 28;
}

SimSliderPanel::SimSliderPanel(SimLogic& logic, std::string name, int windowId, std::string groupDescription,
                               Rect frame)
    : logic_(logic),
      prefix_("controls/" + name + "/"),
      windowId_(windowId),
      groupDescription_(std::move(groupDescription)),
      frame_(frame) {}

SimSlider& SimSliderPanel::add(SimSlider slider) {
    // Each slider has its own heap allocation, so growing the vector leaves references returned
    // earlier valid.
    sliders_.push_back(std::make_unique<SimSlider>(std::move(slider)));
    return *sliders_.back();
}

SimSlider* SimSliderPanel::slider(const std::string& id) {
    for (auto& s : sliders_)
        if (s->id == id) return s.get();
    return nullptr;
}

SimSlider* SimSliderPanel::sliderOfKey(const std::string& key) {
    // A key of another panel yields null, which the handlers below turn into an empty result.
    if (!text::startsWith(key, prefix_)) return nullptr;
    return slider(key.substr(prefix_.size()));
}

AXElement SimSliderPanel::element(const std::string& id) const {
    auto node = logic_.accessibility().nodeByKey(logic_.pid(), keyOf(id));
    return node ? logic_.accessibility().elementFor(node) : AXElement();
}

bool SimSliderPanel::owns(const std::string& nodeKey) const {
    return text::startsWith(nodeKey, prefix_);
}

void SimSliderPanel::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != windowId_) return;
    NodeSpec group(groupKey(), "AXGroup");
    group.set("AXDescription", groupDescription_).frame(frame_);
    // Each slider uses up one 28-point row, even one with a frame of its own, so the third default
    // row starts 56 points below the top of the panel.
    double y = frame_.minY();
    auto now = logic_.clock().now();
    for (const auto& s : sliders_) {
        NodeSpec node(keyOf(s->id), "AXSlider");
        node.set("AXDescription", s->description)
            .set("AXValue", static_cast<double>(s->value))
            .set("AXValueDescription", s->displayText(now))
            .set("AXMinValue", static_cast<double>(s->range.lower))
            .set("AXMaxValue", static_cast<double>(s->range.upper))
            .frame(s->frame ? *s->frame : makeRect(frame_.minX(), y, frame_.size.width, kRowHeight));
        node.settable.insert("AXValue");
        node.actions = {"AXIncrement", "AXDecrement"};
        group.add(std::move(node));
        y += kRowHeight;
    }
    window.add(std::move(group));
}

std::optional<AXResult<AXValue>> SimSliderPanel::readAttribute(SimNode& node, const std::string& attribute) {
    SimSlider* s = sliderOfKey(node.key);
    if (!s) return std::nullopt;
    if (attribute == "AXValue")
        return AXResult<AXValue>{AXError::Success, AXValue(static_cast<double>(s->value))};
    if (attribute == "AXValueDescription")
        return AXResult<AXValue>{AXError::Success, AXValue(s->displayText(logic_.clock().now()))};
    // The remaining attributes are left to the caller, as are nodes that match no slider.
    return std::nullopt;
}

std::optional<AXError> SimSliderPanel::writeAttribute(SimNode& node, const std::string& attribute,
                                                      const AXValue& value) {
    SimSlider* s = sliderOfKey(node.key);
    if (!s || attribute != "AXValue") return std::nullopt;
    // The model decides the outcome, so the error code may be a refusal, or Success without a
    // move.
    return s->write(value, logic_.clock().now());
}

std::optional<AXError> SimSliderPanel::performAction(SimNode& node, const std::string& action) {
    SimSlider* s = sliderOfKey(node.key);
    if (!s) return std::nullopt;
    if (action == "AXIncrement")
        s->nudge(1, logic_.clock().now());
    else if (action == "AXDecrement")
        s->nudge(-1, logic_.clock().now());
    else
        return std::nullopt;
    // Success is returned even when the model's write mode makes `nudge` do nothing.
    return AXError::Success;
}

}  // namespace velmora::sim
