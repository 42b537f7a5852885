/*
 * Holds the value through a unique_ptr whose null state is the empty state, so no separate flag is
 * kept. Copies and conversions from or to std::optional make a new T, while moves only hand the
 * pointer over. Access through the operators is unchecked, and value() is the form that throws
 * when empty.
 */
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora {

// An optional value kept on the heap: one pointer wide when empty, for a field that is large and
// mostly absent in a record kept by the hundred thousand. Reads and writes like std::optional (and
// converts to and from it), copies deeply, and compares by value.
template <class T>
class HeapOptional {
  public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    HeapOptional(const T& value) : value_(std::make_unique<T>(value)) {}
    HeapOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
    HeapOptional(const std::optional<T>& other) {
        if (other) value_ = std::make_unique<T>(*other);
    }
    HeapOptional(std::optional<T>&& other) {
        if (other) value_ = std::make_unique<T>(std::move(*other));
    }
    HeapOptional(const HeapOptional& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    // A move leaves the source empty, where a moved-from std::optional would still hold a value.
    // The T itself stays where it is, so references to it remain valid.
    HeapOptional(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(const HeapOptional& other) {
        // The copy is made before the old value is released, so a copy that throws leaves this
        // object as it was.
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    ~HeapOptional() = default;

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Undefined when empty; check has_value() first or use value().
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& value() {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    const T& value() const {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    template <class U>
    T value_or(U&& fallback) const {
        // The held value is copied out, and the fallback is converted to T only when there is
        // none.
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() { value_.reset(); }
    template <class... Args>
    T& emplace(Args&&... args) {
        // The new value is built before the old one is destroyed, so the arguments may refer to
        // the old value, and a constructor that throws leaves it in place.
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }

    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        // Two empty values are equal and an empty one differs from any held one; the values are
        // compared only when both exist.
        if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
        return *a.value_ == *b.value_;
    }
    friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
        if (!a.value_ || !b) return !a.value_ && !b;
        return *a.value_ == *b;
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a.value_; }

  private:
    std::unique_ptr<T> value_;
};

}  // namespace velmora
