#pragma once
// Memory that runs out (a process limit such as `ulimit -v`, a cgroup) shows
// as std::bad_alloc, the one exception the program expects. It must never
// leave the thread it was thrown on (that ends the process): whoever owns a
// piece of work turns it into an error value there, so the work's owner
// hears of it and a change rolls back like after any other failure.

#include <new>
#include <string_view>

#include "errors/error.hpp"

namespace morvel {

// "out of memory while {doing}" (just "out of memory" for an empty `doing`)
// over the system's "Cannot allocate memory"; when even that cannot be
// built, the plain one, made in advance.
Error out_of_memory(std::string_view doing) noexcept;
// Makes the plain error in advance; `catch_out_of_memory` does it first.
void prepare_out_of_memory() noexcept;

// When the plain error is made: in advance, for work whose failure is
// caught while other work may still hold the memory (a worker thread); or
// only if it is needed, for the entry point, where the exception has
// unwound the whole run and freed its memory (a proxied tool call then
// pays nothing for it).
enum class PlainError { InAdvance, WhenNeeded };

// Runs `f` (which returns a Result) and returns its result, or the error
// above when an allocation inside it fails.
template <class F>
auto catch_out_of_memory(std::string_view doing, F&& f, PlainError plain = PlainError::InAdvance) noexcept(false)
    -> decltype(f()) {
  if (plain == PlainError::InAdvance) prepare_out_of_memory();
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(doing));
  }
}

}  // namespace morvel
