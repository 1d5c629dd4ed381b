#include "utils/temp.hpp"

// Placeholder bodies; the real operations follow.
namespace morvel::temp {
std::string CreatingError::message() const { return "could not create temp item"; }
std::string CreatingError::debug() const { return message(); }
Dir& Dir::operator=(Dir&& other) noexcept { m_path = std::exchange(other.m_path, {}); return *this; }
Dir::~Dir() = default;
File& File::operator=(File&& other) noexcept { m_path = std::exchange(other.m_path, {}); return *this; }
File::~File() = default;
Result<void> Context::create_root() const { return std::unexpected(Error::msg("not implemented yet")); }
Result<Dir> Context::new_directory() const { return std::unexpected(Error::msg("not implemented yet")); }
Result<File> Context::new_file(std::string_view) const { return std::unexpected(Error::msg("not implemented yet")); }
}  // namespace morvel::temp
