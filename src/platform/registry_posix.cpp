// The settings store as a file. Its format is a small fixed shape of TOML,
// so a user can read it and any TOML reader can load it:
//
//   [[key]]
//   path = "Environment"
//
//   [[key.value]]
//   name = "PATH"
//   type = "expand_string"      # string, expand_string, dword, multi_string
//   data = "/home/me/.brollo/bin:/usr/bin"
//
// A dword's data is a decimal number, a multi_string's an array of strings.
// The writer escapes '"', '\' and every control byte, so any UTF-8 text (NUL
// and line feeds included) survives. The reader takes exactly this shape and
// nothing else: a file it does not understand is reported, not guessed at and
// then overwritten with what little was understood.
#include "platform/registry.hpp"

#include "platform/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace morvel::platform::registry {
namespace {

namespace pfs = platform::fs;

std::error_code err(std::errc e) { return std::make_error_code(e); }

// The lead byte gives the length (0xxxxxxx one byte, 110xxxxx two, 1110xxxx three, 11110xxx four,
// any other lead fails), every following byte must be 10xxxxxx, and the decoded value is then
// range-checked.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Starts from the lead byte's payload bits and adds six per continuation byte: C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Encodes one code point as one to four bytes, the inverse of is_utf8's decoding: 0xE9 gives C3
// A9. Its caller has already refused surrogates and values past U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '"') out += "\\\"";
    else if (ch == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
    else out += ch;
  }
  return out + "\"";
}

std::string_view type_name(ValueType t) {
  switch (t) {
    case ValueType::String: return "string";
    case ValueType::ExpandString: return "expand_string";
    case ValueType::Dword: return "dword";
    case ValueType::MultiString: return "multi_string";
  }
  return "string";
}

// The reverse of type_name; an unknown name gives nothing, which parse_store reports as
// bad_message.
std::optional<ValueType> type_from_name(std::string_view n) {
  for (auto t : {ValueType::String, ValueType::ExpandString, ValueType::Dword, ValueType::MultiString})
    if (type_name(t) == n) return t;
  return std::nullopt;
}

// One line's right-hand side.
struct Literal {
  enum class Kind { Text, Number, List } kind = Kind::Text;
  std::string text;
  std::uint32_t number = 0;
  std::vector<std::string> list;
};

// Reads one line left to right by index. Every reader skips spaces and tabs first, and at_end
// treats a '#' where the next token would start as the end, so a line may carry a trailing
// comment.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : m_s(s) {}
  void skip_blanks() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t')) ++m_i;
  }
  bool at_end() {
    skip_blanks();
    return m_i == m_s.size() || m_s[m_i] == '#';
  }
  bool eat(char c) {
    skip_blanks();
    if (m_i < m_s.size() && m_s[m_i] == c) {
      ++m_i;
      return true;
    }
    return false;
  }
  // An empty view when no letter, digit or '_' follows; callers treat that as an error.
  std::string_view word() {
    skip_blanks();
    std::size_t start = m_i;
    while (m_i < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '_')) ++m_i;
    return m_s.substr(start, m_i - start);
  }
  // Reads a double-quoted string with TOML's escapes; a raw control byte other than tab, an
  // unknown escape or a line ending before the closing quote gives nothing.
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (m_i < m_s.size()) {
      char c = m_s[m_i++];
      if (c == '"') return out;
      if (c != '\\') {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
        out += c;
        continue;
      }
      if (m_i >= m_s.size()) return std::nullopt;
      char e = m_s[m_i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'u':
        case 'U': {
          std::size_t len = e == 'u' ? 4 : 8;
          if (m_i + len > m_s.size()) return std::nullopt;
          std::uint32_t cp = 0;
          auto [p, ec] = std::from_chars(m_s.data() + m_i, m_s.data() + m_i + len, cp, 16);
          if (ec != std::errc() || p != m_s.data() + m_i + len) return std::nullopt;
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
          append_utf8(out, cp);
          m_i += len;
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // Picks the kind by the first character: a quote starts a text, '[' a list of strings (possibly
  // empty, with no trailing comma), and anything else must be decimal digits fitting 32 bits, so
  // 4294967295 reads but 4294967296 fails as out of range.
  std::optional<Literal> literal() {
    skip_blanks();
    Literal lit;
    if (m_i < m_s.size() && m_s[m_i] == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      lit.text = std::move(*s);
      return lit;
    }
    if (eat('[')) {
      lit.kind = Literal::Kind::List;
      if (eat(']')) return lit;
      for (;;) {
        auto s = string();
        if (!s) return std::nullopt;
        lit.list.push_back(std::move(*s));
        if (eat(']')) return lit;
        if (!eat(',')) return std::nullopt;
      }
    }
    lit.kind = Literal::Kind::Number;
    std::size_t start = m_i;
    while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
    if (start == m_i) return std::nullopt;
    auto [p, ec] = std::from_chars(m_s.data() + start, m_s.data() + m_i, lit.number);
    if (ec != std::errc() || p != m_s.data() + m_i) return std::nullopt;
    return lit;
  }

 private:
  std::string_view m_s;
  std::size_t m_i = 0;
};

// A value being read: its three fields, each given exactly once.
struct PendingValue {
  std::optional<std::string> name;
  std::optional<ValueType> type;
  std::optional<Literal> data;

  // Builds the value once all three fields are seen, with the data's kind matching the type: type
  // "dword" with data "5" (a quoted text) gives nothing, as does a value missing its type.
  std::optional<std::pair<std::string, Value>> finish() const {
    if (!name || !type || !data) return std::nullopt;
    Value v;
    v.type = *type;
    switch (*type) {
      case ValueType::String:
      case ValueType::ExpandString:
        if (data->kind != Literal::Kind::Text) return std::nullopt;
        v.text = data->text;
        break;
      case ValueType::Dword:
        if (data->kind != Literal::Kind::Number) return std::nullopt;
        v.number = data->number;
        break;
      case ValueType::MultiString:
        if (data->kind != Literal::Kind::List) return std::nullopt;
        v.list = data->list;
        break;
    }
    return std::pair{*name, std::move(v)};
  }
};

// The store's file, open for reading; none when there is no file yet.
SysResult<std::optional<pfs::Fd>> open_store(const std::filesystem::path& file) {
  auto fd = pfs::open_regular_file(file);
  if (fd) return std::optional<pfs::Fd>(std::move(*fd));
  // No file yet is no error: callers get an empty optional and treat it as an empty store.
  if (fd.error() == std::errc::no_such_file_or_directory) return std::optional<pfs::Fd>();
  // Said apart from a value of another type (invalid_argument as well).
  if (fd.error() == std::errc::invalid_argument) return std::unexpected(pfs::not_a_regular_file());
  return std::unexpected(fd.error());
}

// "<head><pid>-<draw>.tmp": a temporary file of a rewrite of the store.
bool is_temp_name(std::string_view name, std::string_view head) {
  // With head ".store.", ".store.4321-7.tmp" matches; the part between head and ".tmp" must be two
  // non-empty digit runs joined by one dash, so middles such as "4321-" or "4-7-8" do not.
  constexpr std::string_view tail = ".tmp";
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  const std::string_view middle = name.substr(head.size(), name.size() - head.size() - tail.size());
  const auto dash = middle.find('-');
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

bool value_is_utf8(const Value& v) {
  if (!is_utf8(v.text)) return false;
  for (const auto& s : v.list)
    if (!is_utf8(s)) return false;
  return true;
}

}  // namespace

// Writes keys and values in map order, so the same content always gives the same text, and puts
// each value block after its key's path line, the order parse_store needs to attach it.
std::string format_store(const Keys& keys) {
  std::string out =
      "# The per-user settings of morvel's installation: the user PATH entry and\n"
      "# the uninstall entry. morvel rewrites this file whole; keep its form.\n";
  for (const auto& [path, values] : keys) {
    out += fmt::format("\n[[key]]\npath = {}\n", quote(path));
    for (const auto& [name, v] : values) {
      out += fmt::format("\n[[key.value]]\nname = {}\ntype = \"{}\"\ndata = ", quote(name), type_name(v.type));
      switch (v.type) {
        case ValueType::String:
        case ValueType::ExpandString: out += quote(v.text); break;
        case ValueType::Dword: out += std::to_string(v.number); break;
        case ValueType::MultiString: {
          out += "[";
          // No comma after the last item, since Cursor::literal refuses a trailing one.
          for (std::size_t i = 0; i < v.list.size(); ++i) out += (i ? ", " : "") + quote(v.list[i]);
          out += "]";
          break;
        }
      }
      out += "\n";
    }
  }
  return out;
}

// Reads line by line as a small state machine: [[key]] must be followed next by its path line,
// [[key.value]] opens a pending value under the current key, and each later field line fills one
// of its fields. Any other line, repeated field, repeated key path or repeated value name in one
// key makes the whole text bad_message.
SysResult<Keys> parse_store(std::string_view text) {
  const auto bad = std::unexpected(err(std::errc::bad_message));
  if (!is_utf8(text)) return bad;
  Keys keys;
  std::optional<std::string> key;   // the key being read
  bool key_needs_path = false;      // after [[key]], before its path line
  std::optional<PendingValue> value;

  // Moves the pending value into the current key, run before each header and at the end; a value
  // missing a field, or named like one already in its key, fails.
  auto finish_value = [&]() -> bool {
    if (!value) return true;
    auto done = value->finish();
    value.reset();
    if (!done || keys[*key].contains(done->first)) return false;
    keys[*key].emplace(std::move(done->first), std::move(done->second));
    return true;
  };

  std::size_t pos = 0;
  // Runs up to pos == size so a last line without '\n' is read; text ending in '\n' gives one
  // extra empty line, which at_end skips.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;

    Cursor c(line);
    if (c.at_end()) continue;
    if (c.eat('[')) {
      // Only array headers are known; a plain [table] is refused.
      if (!c.eat('[')) return bad;
      auto w1 = c.word();
      bool is_value = false;
      if (c.eat('.')) {
        if (c.word() != "value") return bad;
        is_value = true;
      }
      if (w1 != "key" || !c.eat(']') || !c.eat(']') || !c.at_end()) return bad;
      // A header while the previous key still lacks its path, or with a pending value that cannot
      // be finished, fails.
      if (key_needs_path || !finish_value()) return bad;
      if (is_value) {
        if (!key) return bad;
        value.emplace();
      } else {
        key_needs_path = true;
      }
      continue;
    }
    auto field = std::string(c.word());
    if (field.empty() || !c.eat('=')) return bad;
    auto lit = c.literal();
    if (!lit || !c.at_end()) return bad;
    // The line after [[key]] must be its path; the key is entered at once, so a key with no values
    // reads back as an empty key.
    if (key_needs_path) {
      if (field != "path" || lit->kind != Literal::Kind::Text || keys.contains(lit->text)) return bad;
      key = lit->text;
      keys[*key];
      key_needs_path = false;
      continue;
    }
    // A field line outside any value block, such as a second path line, fails.
    if (!value) return bad;
    if (field == "name" && !value->name && lit->kind == Literal::Kind::Text) {
      value->name = lit->text;
    } else if (field == "type" && !value->type && lit->kind == Literal::Kind::Text) {
      value->type = type_from_name(lit->text);
      if (!value->type) return bad;
    } else if (field == "data" && !value->data) {
      value->data = std::move(*lit);
    } else {
      return bad;
    }
  }
  if (key_needs_path || !finish_value()) return bad;
  return keys;
}

// Succeeds on a missing file too; only a file that cannot be opened or is not regular is reported.
SysResult<void> Store::open() const {
  auto file = open_store(m_file);
  if (!file) return std::unexpected(file.error());
  return {};
}

// Reads 64 KiB at a time and stops with file_too_large once the total would pass MAX_STORE_BYTES
// (1 MiB), so an oversized file is refused without being held whole.
SysResult<Keys> Store::read_all() const {
  auto file = open_store(m_file);
  if (!file) return std::unexpected(file.error());
  if (!*file) return Keys{};
  std::string text;
  std::array<std::byte, 65536> buf;
  for (;;) {
    auto n = pfs::read_some(**file, buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (text.size() + *n > MAX_STORE_BYTES) return std::unexpected(err(std::errc::file_too_large));
    text.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return parse_store(text);
}

// Every text is checked before anything is touched: format_store copies bytes from 0x80 up as they
// are, and a file with bad UTF-8 would be refused by parse_store on the next read.
SysResult<void> Store::write_all(const Keys& keys) {
  for (const auto& [path, values] : keys) {
    if (!is_utf8(path)) return std::unexpected(err(std::errc::illegal_byte_sequence));
    for (const auto& [name, v] : values)
      if (!is_utf8(name) || !value_is_utf8(v)) return std::unexpected(err(std::errc::illegal_byte_sequence));
  }
  // A link at the store's place is written through: the file it names keeps
  // being the store. Anything but a regular file there is never replaced.
  auto checked = pfs::rewrite_target(m_file);
  if (!checked) return std::unexpected(checked.error());
  const std::filesystem::path& target = *checked;
  std::filesystem::path dir = target.parent_path();
  // A bare file name has no parent; "." keeps the temporary file in the target's own folder,
  // beside the file it is renamed over.
  if (dir.empty()) dir = ".";
  const std::string text = format_store(keys);

  // The temporary file is made owner-only before anything is written to it,
  // and created exclusively so that nothing planted at its name is written
  // through. It is held until it is renamed, so one nobody holds was left by
  // a writer that was killed: those go first.
  const std::string head = "." + target.filename().native() + ".";
  (void)remove_unheld_files(dir, [&](std::string_view name) { return is_temp_name(name, head); },
                            [](const pfs::Fd&) { return true; });
  std::filesystem::path tmp;
  pfs::Fd file, held;
  // Tries draw 0, 1, 2 and on until create_held succeeds; only file_exists moves on to the next
  // name, and after draw 100 (101 names in all) that error is returned.
  for (int draw = 0; !file.is_open(); ++draw) {
    tmp = dir / fmt::format("{}{}-{}.tmp", head, ::getpid(), draw);
    auto created = create_held(tmp);
    if (created) {
      file = std::move(created->file);
      held = std::move(created->held);
    } else if (created.error() != std::errc::file_exists || draw >= 100) {
      return std::unexpected(created.error());
    }
  }
  // Any failure after creation removes the temporary file, so the old store stays the only one.
  auto fail = [&](std::error_code e) -> SysResult<void> {
    (void)pfs::remove_file(tmp);
    return std::unexpected(e);
  };
  // The steps keep their order: permissions before the text so it is never readable by others,
  // sync before rename so the renamed file already holds all of it, and the close is checked since
  // it too can fail.
  if (auto r = pfs::set_permissions(file, 0600); !r) return fail(r.error());
  if (auto r = pfs::write_all(file, text); !r) return fail(r.error());
  if (auto r = pfs::sync(file); !r) return fail(r.error());
  if (auto r = file.close(); !r) return fail(r.error());
  if (auto r = pfs::rename(tmp, target); !r) return fail(r.error());
  // Syncing the folder makes the rename itself durable; its failure is ignored because the new
  // store is already in place.
  if (auto d = pfs::open_directory(dir, pfs::Links::Follow)) (void)pfs::sync(*d);
  return {};
}

std::filesystem::path Store::lock_path() const {
  std::filesystem::path p = m_file;
  p += ".lock";
  return p;
}

SysResult<ReentrantFileLock> Store::lock_changes(const WaitNotice& on_wait) const {
  // A store that cannot even be opened (a folder, a FIFO there) is refused
  // before anything is made beside it.
  if (auto opened = open(); !opened) return std::unexpected(opened.error());
  const std::filesystem::path path = lock_path();
  // Made new or left as it is: an entry already there (a link included) is
  // never written through.
  if (auto made = pfs::create_new(path); !made && made.error() != std::errc::file_exists)
    return std::unexpected(made.error());
  return ReentrantFileLock::acquire(path, LockWait::Yes, on_wait);
}

// Reads and parses the whole file for each lookup without the lock; changes replace the file by
// rename, so a read sees the old or the new store.
SysResult<Value> Store::get(std::string_view key, std::string_view name) const {
  auto keys = read_all();
  if (!keys) return std::unexpected(keys.error());
  auto k = keys->find(key);
  if (k == keys->end()) return std::unexpected(err(std::errc::no_such_file_or_directory));
  // The inner map uses plain std::less<std::string>, so the name becomes a string for the lookup.
  auto v = k->second.find(std::string(name));
  if (v == k->second.end()) return std::unexpected(err(std::errc::no_such_file_or_directory));
  return v->second;
}

SysResult<std::string> Store::get_text(std::string_view key, std::string_view name) const {
  auto v = get(key, name);
  if (!v) return std::unexpected(v.error());
  if (!v->is_text()) return std::unexpected(err(std::errc::invalid_argument));
  return std::move(v->text);
}

SysResult<void> Store::create_key(std::string_view key) {
  // The lock is taken before the read, so no other change can write between this read and the
  // write_all below and have its work lost.
  auto lock = lock_changes();
  if (!lock) return std::unexpected(lock.error());
  auto keys = read_all();
  if (!keys) return std::unexpected(keys.error());
  // An existing key leaves the file as it is, not rewritten.
  if (keys->contains(key)) return {};
  (*keys)[std::string(key)];
  return write_all(*keys);
}

SysResult<void> Store::set(std::string_view key, std::string_view name, const Value& value) {
  auto lock = lock_changes();
  if (!lock) return std::unexpected(lock.error());
  auto keys = read_all();
  if (!keys) return std::unexpected(keys.error());
  (*keys)[std::string(key)][std::string(name)] = value;
  return write_all(*keys);
}

SysResult<void> Store::remove_value(std::string_view key, std::string_view name) {
  auto lock = lock_changes();
  if (!lock) return std::unexpected(lock.error());
  auto keys = read_all();
  if (!keys) return std::unexpected(keys.error());
  auto k = keys->find(key);
  // erase gives the count removed, 0 when the key has no such name.
  if (k == keys->end() || k->second.erase(std::string(name)) == 0)
    return std::unexpected(err(std::errc::no_such_file_or_directory));
  return write_all(*keys);
}

SysResult<void> Store::remove_tree(std::string_view key) {
  auto lock = lock_changes();
  if (!lock) return std::unexpected(lock.error());
  auto keys = read_all();
  if (!keys) return std::unexpected(keys.error());
  // The trailing backslash keeps siblings that only share a prefix: removing "A\B" takes "A\B" and
  // "A\B\C" but leaves "A\BC".
  const std::string prefix = std::string(key) + "\\";
  bool found = false;
  for (auto it = keys->begin(); it != keys->end();) {
    if (it->first == key || it->first.starts_with(prefix)) {
      it = keys->erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  // Nothing matched, so the file is not rewritten.
  if (!found) return std::unexpected(err(std::errc::no_such_file_or_directory));
  return write_all(*keys);
}

}  // namespace morvel::platform::registry
