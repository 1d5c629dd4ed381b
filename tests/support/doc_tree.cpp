/*
 * Writes every path in `DOC_TREE_FILES` under a root, each file holding its own relative path as
 * text.
 */
#include "support/doc_tree.hpp"

#include "support/scratch.hpp"

namespace morvel::test {

// Parent folders are created for each file first, since entries are nested up to three levels
// deep.
void write_doc_tree(const std::filesystem::path& root) {
  for (const char* rel : DOC_TREE_FILES) {
    std::filesystem::create_directories((root / rel).parent_path());
    write_file(root / rel, rel);
  }
}

}  // namespace morvel::test
