#pragma once
// What `morvel doc` resolves a page flag or topic to, and the toolchain's
// documentation folder it is resolved in.

#include <filesystem>
#include <optional>
#include <string>

namespace morvel::cli::docs {

// One file of the documentation: relative to the documentation root (page
// paths, "index.html", index pages of topics) or absolute (item pages), and
// the part of the page to show.
struct Document {
  std::filesystem::path path;
  std::optional<std::string> fragment;
};

// The documentation root of a toolchain folder: share/doc/zarn/html/, ending
// with a separator. Computed without touching the file system.
std::filesystem::path toolchain_doc_dir(const std::filesystem::path& toolchain_dir);

// The document as an absolute file: itself when absolute, else inside the
// toolchain's documentation folder.
std::filesystem::path document_file(const std::filesystem::path& toolchain_dir, const Document& doc);

}  // namespace morvel::cli::docs
