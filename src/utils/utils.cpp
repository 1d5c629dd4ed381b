#include "utils/utils.hpp"

// Placeholder bodies; the real operations follow.
namespace morvel::utils {
namespace {
Error todo() { return Error::msg("not implemented yet"); }
}  // namespace
Result<std::string> read_file(std::string_view, const fs::path&) { return std::unexpected(todo()); }
Result<void> write_file(std::string_view, const fs::path&, std::string_view) { return std::unexpected(todo()); }
Result<void> write_file_atomic(std::string_view, const fs::path&, std::string_view) { return std::unexpected(todo()); }
Result<bool> ensure_dir_exists(std::string_view, const fs::path&) { return std::unexpected(todo()); }
Result<void> remove_dir(std::string_view, const fs::path&) { return std::unexpected(todo()); }
Result<void> remove_file(std::string_view, const fs::path&) { return std::unexpected(todo()); }
Result<void> rename(std::string_view, const fs::path&, const fs::path&) { return std::unexpected(todo()); }
Result<void> copy_file(const fs::path&, const fs::path&, bool) { return std::unexpected(todo()); }
Result<void> symlink_file(const fs::path&, const fs::path&) { return std::unexpected(todo()); }
Result<void> symlink_dir(const fs::path&, const fs::path&) { return std::unexpected(todo()); }
Result<void> hard_link_file(const fs::path&, const fs::path&) { return std::unexpected(todo()); }
Result<void> copy_dir(const fs::path&, const fs::path&) { return std::unexpected(todo()); }
void delete_dir_contents(const fs::path&) {}
fs::path canonicalize_path(const fs::path& path) { return path; }
std::string canonical_path_string(const fs::path& path) { return path.string(); }
Result<fs::path> current_exe() { return std::unexpected(todo()); }
bool is_directory(const fs::path&) { return false; }
bool is_file(const fs::path&) { return false; }
bool path_exists(const fs::path&) { return false; }
namespace raw {
std::string random_string() { return std::string(16, 'a'); }
}  // namespace raw
}  // namespace morvel::utils
