#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/AXTypes.hpp"

namespace velmora {

// Port for the desktop accessibility API, used to inspect and change UI elements of other
// processes. On a real desktop each call is an IPC round trip to that process.
class AXBackend {
  public:
    virtual ~AXBackend() = default;

    // The application element of a process (made afresh on each call on the platform; equal to any
    // other application element of the same process).
    virtual AXElement applicationElement(Pid pid) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& element, std::string_view attribute,
                                      const AXValue& value) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement& element, std::string_view attribute) = 0;

    // Several attributes in one round trip; one result per name, in order. With stopOnError the
    // results after the first failing attribute carry that error.
    virtual AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes, bool stopOnError) = 0;

    virtual AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& element) = 0;
    virtual AXResult<std::vector<std::string>> copyActionNames(const AXElement& element) = 0;
    virtual AXError performAction(const AXElement& element, std::string_view action) = 0;

    // The deepest element of the application at a screen point (accessibility coordinates).
    virtual AXResult<AXElement> copyElementAtPosition(const AXElement& application, Point point) = 0;

    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element,
                                                              std::string_view attribute,
                                                              const AXValue& parameter) = 0;

    // How long calls on this element (or, for the system-wide element, on all) may wait for an answer.
    virtual AXError setMessagingTimeout(const AXElement& element, double seconds) = 0;

    virtual AXResult<Pid> pidOf(const AXElement& element) = 0;

    // Whether this process may use the accessibility API; with prompt, the system asks the user.
    virtual bool isProcessTrusted(bool prompt) = 0;
};

}  // namespace velmora
