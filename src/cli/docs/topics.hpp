#pragma once
// Finding a topic (`std::fs::read_dir`, `usize`, `keyword:fn`, a chapter of
// a book) in a toolchain's documentation tree. The tree has one folder per
// library or book, one sub-folder per module with an "index.html", and one
// file per item named "<kind>.<name>.html". Both lookups only probe the
// file system; they never write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/docs/document.hpp"
#include "errors/error.hpp"

namespace morvel::cli::docs {

// A topic given without a page flag: a library root ("std", "core",
// "alloc"), a module's index, or an item file found by its kind. The result
// is relative to `root` for index pages and absolute for item files.
Result<std::filesystem::path> resolve_topic(const std::filesystem::path& root, std::string_view topic);

// A topic under the page of a flag (`page_path` such as "book/index.html",
// `page_name` such as "book"): the topic's folder index, its file, or the
// file of its parent with the last segment as the fragment.
Result<Document> find_topic_file(const std::filesystem::path& root, std::string_view page_path,
                                 std::string_view page_name, std::string_view topic);

}  // namespace morvel::cli::docs
