#pragma once

namespace velmora {

// Several lambdas as one visitor, for std::visit over a variant.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmora
