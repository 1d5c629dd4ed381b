#pragma once
// A small documentation tree as the "zarn-docs" component installs it under
// a toolchain's share/doc/zarn/html: the index, library folders with module
// indexes and item files, a book with chapters, and files of each content
// type. Every file holds its own relative path, so a test can tell which
// file it was given.

#include <filesystem>
#include <initializer_list>
#include <string>

namespace morvel::test {

// Every file of the tree, relative to the root.
inline constexpr std::initializer_list<const char*> DOC_TREE_FILES = {
    "index.html",
    "releases.html",
    "std/index.html",
    "std/fs/index.html",
    "std/fs/fn.read_dir.html",
    "std/io/struct.Bytes.html",
    "std/io/enum.Bytes.html",
    "std/iter/trait.Sum.html",
    "std/primitive.usize.html",
    "std/keyword.fn.html",
    "std/macro.fn.html",
    "std/macro.show.html",
    "std/keyword.a b%.html",
    "core/index.html",
    "core/arch/index.html",
    "book/index.html",
    "book/ch01-00.html",
    "static/main.js",
    "static/style.css",
    "static/logo.svg",
    "static/pic.png",
    "static/pic.jpg",
    "static/pic.jpeg",
    "static/notes.txt",
    "static/FiraSans.woff2",
    "static/STYLE.CSS",
    "static/.profile",
    "static/archive.tar.gz",
    "static/readme.",
    "static/page.htm",
    "a%20b.html",
};

// Writes the tree under `root` (created as needed).
void write_doc_tree(const std::filesystem::path& root);

}  // namespace morvel::test
