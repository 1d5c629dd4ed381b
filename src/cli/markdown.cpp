// The renderer walks the CommonMark parser's tree as enter and exit events
// (no extensions) and keeps a small formatter state: indentation, the
// column reached, the stack of text attributes and whether a code block is
// being written. Columns count bytes of UTF-8, not characters. Every piece
// (a blank of indentation, a word, a line feed, a style change) is written
// under its own lock of the terminal.
#include "cli/markdown.hpp"

#include <cmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace morvel::cli::markdown {

namespace {

enum class TextAttr { Bold, Red };

class LineFormatter {
 public:
  explicit LineFormatter(const ColorableTerminal& out) : m_out(out) {}

  // The parser wraps the text of every list item in a paragraph; in a
  // tight list that paragraph is not shown as one.
  static bool in_tight_list(cmark_node* paragraph) {
    cmark_node* item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
  }

  void enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (!in_tight_list(node)) newline();
        break;
      case CMARK_NODE_HEADING:
        set_attr(TextAttr::Bold);
        newline();
        break;
      case CMARK_NODE_CODE_BLOCK:
        start_block();
        code_text(literal(node));
        end_block();
        break;
      case CMARK_NODE_HTML_BLOCK:
        // Its content is HTML, which is not shown: the block leaves one line feed.
        start_block();
        end_block();
        break;
      case CMARK_NODE_LIST:
        newline();
        m_indent += 2;
        break;
      case CMARK_NODE_ITEM: newline(); break;
      case CMARK_NODE_EMPH: set_attr(TextAttr::Red); break;
      case CMARK_NODE_TEXT: text(literal(node)); break;
      case CMARK_NODE_CODE:
        set_attr(TextAttr::Bold);
        write(literal(node));
        reset_attrs();
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: newline(); break;
      default: break;
    }
  }

  void exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (!in_tight_list(node)) newline();
        break;
      case CMARK_NODE_HEADING:
        newline();
        reset_attrs();
        break;
      case CMARK_NODE_LIST:
        m_indent -= 2;
        newline();
        break;
      case CMARK_NODE_EMPH: reset_attrs(); break;
      default: break;
    }
  }

 private:
  static constexpr std::uint32_t MARGIN = 79;

  static std::string_view literal(cmark_node* node) {
    const char* s = cmark_node_get_literal(node);
    return s ? std::string_view(s) : std::string_view();
  }

  void put(std::string_view piece) { (void)m_out.lock().write(piece); }

  void newline() {
    put("\n");
    m_column = 0;
  }
  void write_indent() {
    if (m_column != 0) return;
    for (std::uint32_t i = 0; i < m_indent; ++i) put(" ");
    m_column = m_indent;
  }
  void write(std::string_view piece) {
    write_indent();
    if (m_column + piece.size() > MARGIN && m_column > m_indent) {
      newline();
      write_indent();
    }
    put(piece);
    m_column += static_cast<std::uint32_t>(piece.size());
  }

  void apply_style() {
    term::Style style;
    for (auto a : m_attrs) {
      if (a == TextAttr::Bold) style.bold = true;
      else style.fg = term::Color::Red;
    }
    put(std::string(term::RESET) + style.prefix());
  }
  void set_attr(TextAttr a) {
    m_attrs.push_back(a);
    apply_style();
  }
  void reset_attrs() {
    if (!m_attrs.empty()) m_attrs.pop_back();
    apply_style();
  }

  void start_block() {
    newline();
    m_indent += 2;
  }
  void end_block() { m_indent -= 2; }

  // The Unicode White_Space characters: each one separates two words.
  static std::size_t white_space_len(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return 1;
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
      auto d = at(2);
      if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
  }

  void text(std::string_view s) {
    bool first = true;
    std::size_t start = 0;
    auto word = [&](std::string_view w) {
      if (!first && m_column > m_indent) {
        if (m_column < MARGIN) write(" ");
        else newline();
      }
      first = false;
      write(w);
    };
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = white_space_len(s, i);
      if (n == 0) {
        ++i;
        continue;
      }
      word(s.substr(start, i - start));
      i += n;
      start = i;
    }
    word(s.substr(start));
  }

  void code_text(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t end = s.find('\n', start);
      std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      write(line);
      newline();
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  const ColorableTerminal& m_out;
  std::uint32_t m_indent = 0;
  std::uint32_t m_column = 0;
  std::vector<TextAttr> m_attrs;
};

struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

}  // namespace

void md(const ColorableTerminal& out, std::string_view text) {
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
  if (!doc) return;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc.get()));
  LineFormatter f(out);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (ev == CMARK_EVENT_ENTER) f.enter(node);
    else if (ev == CMARK_EVENT_EXIT) f.exit(node);
  }
}

}  // namespace morvel::cli::markdown
