// One visitor from several lambdas, for std::visit over the result variants of the peer protocol's
// exchanges (sync and the wallet engine's node access both read them).
#pragma once

namespace corvane {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Written out: not every compiler we build with deduces an aggregate's arguments.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace corvane
