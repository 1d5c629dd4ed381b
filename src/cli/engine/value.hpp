#pragma once
// A parsed argument value of any type, as the parse result stores it. The
// value keeps the type its value parser declared, and reading it back as
// another type is refused rather than reinterpreted.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace morvel::cli::engine {

// A readable name of T for mismatch reports ("std::string", "bool", ...).
// Demangling is costly, so values and parsers keep this function and call
// it only when a report needs the name.
template <class T>
std::string type_name() {
  const char* mangled = typeid(T).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // The full spelling of std::string says nothing more to a reader.
  if (name.starts_with("std::__cxx11::basic_string<char")) return "std::string";
  return name;
}

class AnyValue {
 public:
  template <class T>
  static AnyValue of(T value) {
    return AnyValue(std::make_shared<const T>(std::move(value)), typeid(T), &engine::type_name<T>);
  }

  std::type_index type() const { return m_type; }
  std::string type_name() const { return m_type_name(); }

  // The value when it holds a T, else nullptr.
  template <class T>
  const T* get() const {
    if (m_type != std::type_index(typeid(T))) return nullptr;
    return static_cast<const T*>(m_ptr.get());
  }

 private:
  AnyValue(std::shared_ptr<const void> ptr, std::type_index type, std::string (*name)())
      : m_ptr(std::move(ptr)), m_type(type), m_type_name(name) {}

  std::shared_ptr<const void> m_ptr;
  std::type_index m_type;
  std::string (*m_type_name)();
};

}  // namespace morvel::cli::engine
