#pragma once
// Copies of an executable that morvel writes beside its own files: the new
// executable on its way into the bin folder, and the clean-up copy that ends
// an uninstall.
//
// A copy is held (a shared lock on a descriptor open for reading) from right
// after its creation, before a byte is in it, for as long as it is needed; a
// program started from it inherits the hold. A copy nobody holds was left by
// a killed run. It is removed only when its bytes are the running
// executable's: all of them, or (a copy cut short) its first bytes, at least
// its headers' worth, or none (killed before it wrote). A file of the user's
// under a name of the same shape is never taken for one and stays.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "platform/fs.hpp"

namespace morvel::cli::installer {

struct HeldCopy {
  std::filesystem::path path;
  platform::fs::Fd held;
};

// Whether the copy's data is flushed to the disk before it is used.
enum class Durable { Yes, No };

// Writes the whole of `in` (the opened `src`, read from its start) to a new
// executable file in `dir` named `name_for(drawn)`, for a name `draw` gives
// (drawn again while the name is taken), held from its creation. The copy is
// closed for writing when it is returned. A copy that fails is removed. Errors
// (`in`'s included) read "could not copy file from '{src}' to '{copy or dir}'".
Result<HeldCopy> write_held_copy(platform::fs::SysResult<platform::fs::Fd> in, const std::filesystem::path& src,
                                 const std::filesystem::path& dir,
                                 const std::function<std::string(const std::string&)>& name_for,
                                 std::string (*draw)(), Durable durable);

// Removes the entries of `dir` whose names `is_copy_name` accepts and that are
// copies of the running executable (whole, cut short or empty) that nobody holds.
// Never fails: problems are logged.
void remove_unheld_copies(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& is_copy_name);

// Whether a process other than this one holds the file at `path` (a running
// clean-up or setup program, or the one that is writing it).
bool held_elsewhere(const std::filesystem::path& path);

}  // namespace morvel::cli::installer
