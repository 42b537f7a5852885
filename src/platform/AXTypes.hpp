#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Geometry.hpp"

namespace velmora {

// The platform's numeric accessibility error codes.
enum class AXError : std::int32_t {
    Success = 0,
    Failure = -25200,
    IllegalArgument = -25201,
    InvalidUIElement = -25202,
    InvalidUIElementObserver = -25203,
    CannotComplete = -25204,  // also what a hung application answers once the messaging time-out passes
    AttributeUnsupported = -25205,
    ActionUnsupported = -25206,
    NotificationUnsupported = -25207,
    NotImplemented = -25208,
    NotificationAlreadyRegistered = -25209,
    NotificationNotRegistered = -25210,
    APIDisabled = -25211,
    NoValue = -25212,
    ParameterizedAttributeUnsupported = -25213,
    NotEnoughPrecision = -25214,
};

inline std::int32_t axCode(AXError e) {
    return static_cast<std::int32_t>(e);
}

using Pid = std::int32_t;

// A reference to one element of another application's accessibility tree. Two handles are equal
// exactly when they name the same element (identity, as CFEqual on the platform). A default handle
// names nothing. Each handle carries its owner, the identity of the backend that made it, so that a
// backend can tell its own handles from anyone else's before it looks inside the token.
class AXElement {
  public:
    AXElement() = default;
    AXElement(std::shared_ptr<const void> token, const void* owner)
        : token_(std::move(token)), owner_(owner) {}

    explicit operator bool() const { return token_ != nullptr; }
    const void* identity() const { return token_.get(); }
    const std::shared_ptr<const void>& token() const { return token_; }
    const void* owner() const { return owner_; }

    friend bool operator==(const AXElement& a, const AXElement& b) {
        return a.token_ == b.token_ && a.owner_ == b.owner_;
    }

  private:
    std::shared_ptr<const void> token_;
    const void* owner_ = nullptr;
};

struct AXElementHash {
    std::size_t operator()(const AXElement& e) const { return std::hash<const void*>{}(e.identity()); }
};

class AXValue;
using AXValueList = std::vector<AXValue>;

// One attribute value: text, number, boolean, point, size, rectangle, element or list.
class AXValue {
  public:
    enum class Kind { Text, Number, Boolean, Point, Size, Rect, Element, List };

    AXValue() : v_(std::string()) {}
    AXValue(std::string s) : v_(std::move(s)) {}
    AXValue(const char* s) : v_(std::string(s)) {}
    AXValue(double d) : v_(d) {}
    AXValue(int i) : v_(static_cast<double>(i)) {}
    AXValue(bool b) : v_(b) {}
    AXValue(Point p) : v_(p) {}
    AXValue(Size s) : v_(s) {}
    AXValue(Rect r) : v_(r) {}
    AXValue(AXElement e) : v_(std::move(e)) {}
    AXValue(AXValueList l) : v_(std::move(l)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }

    const std::string* text() const { return std::get_if<std::string>(&v_); }
    const double* number() const { return std::get_if<double>(&v_); }
    const bool* boolean() const { return std::get_if<bool>(&v_); }
    const Point* point() const { return std::get_if<Point>(&v_); }
    const Size* size() const { return std::get_if<Size>(&v_); }
    const Rect* rect() const { return std::get_if<Rect>(&v_); }
    const AXElement* element() const { return std::get_if<AXElement>(&v_); }
    const AXValueList* list() const { return std::get_if<AXValueList>(&v_); }

    friend bool operator==(const AXValue& a, const AXValue& b) { return a.v_ == b.v_; }

  private:
    std::variant<std::string, double, bool, Point, Size, Rect, AXElement, AXValueList> v_;
};

// The outcome of an accessibility call: an error code and, on success, a value.
template <class T>
struct AXResult {
    AXError error = AXError::Success;
    T value{};

    bool ok() const { return error == AXError::Success; }
    static AXResult failure(AXError e) { return AXResult{e, T{}}; }
};

}  // namespace velmora
