#include "process/terminal.hpp"

#include "process/process.hpp"

namespace morvel {

namespace term {
std::string Style::prefix() const { return {}; }
std::string Style::paint(std::string_view text) const { return std::string(text); }
}  // namespace term

ColorableTerminal::ColorableTerminal(const Process& process, StreamKind stream, bool is_a_tty)
    : ColorableTerminal(process, stream == StreamKind::Stdout ? stdout : stderr, is_a_tty) {}
ColorableTerminal::ColorableTerminal(const Process&, std::FILE* file, bool is_a_tty)
    : m_file(file), m_is_a_tty(is_a_tty) {}

ColorableTerminal::Guard::Guard(const ColorableTerminal& t) : m_term(t) {}
ColorableTerminal::Guard::~Guard() = default;
IoResult ColorableTerminal::Guard::write(std::string_view text) { return m_term.raw_write(text); }
IoResult ColorableTerminal::Guard::flush() { return m_term.raw_flush(); }

std::uint16_t ColorableTerminal::width() const { return m_width.value_or(79); }
IoResult ColorableTerminal::move_cursor_up(std::size_t) const { return {}; }
IoResult ColorableTerminal::move_cursor_down(std::size_t) const { return {}; }
IoResult ColorableTerminal::move_cursor_right(std::size_t) const { return {}; }
IoResult ColorableTerminal::move_cursor_left(std::size_t) const { return {}; }
IoResult ColorableTerminal::write_line(std::string_view text) const { return locked_write(std::string(text) + "\n"); }
IoResult ColorableTerminal::write_str(std::string_view text) const { return locked_write(text); }
IoResult ColorableTerminal::clear_line() const { return locked_write("\r"); }
IoResult ColorableTerminal::flush() const { return raw_flush(); }

IoResult ColorableTerminal::raw_write(std::string_view text) const {
  if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) return std::unexpected(IoError::last());
  return {};
}
IoResult ColorableTerminal::raw_flush() const {
  if (std::fflush(m_file) != 0) return std::unexpected(IoError::last());
  return {};
}
IoResult ColorableTerminal::locked_write(std::string_view text) const {
  auto r = raw_write(text);
  if (!r) return r;
  return raw_flush();
}

}  // namespace morvel
