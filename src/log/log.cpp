#include "log/log.hpp"

namespace morvel::log {

bool enabled(Level, std::string_view) { return false; }
void write_event(Level, std::string_view, std::string_view, const Fields&) {}

Span::Span(Level level, std::string_view target, std::string_view name, Fields)
    : m_name(name), m_target(target), m_level(level) {}
Span::~Span() = default;
Span::Span(Span&& other) noexcept
    : m_active(std::exchange(other.m_active, false)),
      m_name(std::move(other.m_name)),
      m_target(std::move(other.m_target)),
      m_level(other.m_level) {}

}  // namespace morvel::log
