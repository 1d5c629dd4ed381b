#pragma once
// The shape every typed error enumeration shares: one variant per failure,
// built from any of its variant records, inspected with `as<V>()`/`is<V>()`.
// Each enumeration derives from this and adds its own message().

#include <type_traits>
#include <utility>
#include <variant>

namespace morvel {

template <class... V>
struct VariantError {
  using Kind = std::variant<V...>;
  Kind kind;

  template <class T>
    requires std::is_constructible_v<Kind, T>
  VariantError(T v) : kind(std::move(v)) {}

  template <class T>
  const T* as() const { return std::get_if<T>(&kind); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(kind); }
};

}  // namespace morvel
