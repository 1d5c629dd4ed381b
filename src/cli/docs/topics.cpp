#include "cli/docs/topics.hpp"

#include <array>
#include <set>
#include <span>
#include <vector>

#include "errors/text.hpp"

namespace morvel::cli::docs {

namespace fs = std::filesystem;

namespace {

// Top-level items of a library (std's keywords, primitive types and
// macros) and the items of a module, each list in the order tried.
constexpr std::array<std::string_view, 3> TOP_LEVEL_KINDS = {"keyword", "primitive", "macro"};
constexpr std::array<std::string_view, 7> MODULE_ITEM_KINDS = {"fn",   "struct",   "trait", "enum",
                                                                "type", "constant", "union"};

// The pieces between "::", empty ones included ("std::" is "std" and "").
std::vector<std::string> segments(std::string_view topic) {
  std::vector<std::string> out;
  for (;;) {
    auto at = topic.find("::");
    out.emplace_back(topic.substr(0, at));
    if (at == std::string_view::npos) return out;
    topic.remove_prefix(at + 2);
  }
}

// The segments joined as path components: an empty one adds a trailing
// separator, an absolute one replaces what came before.
fs::path work_path(const std::vector<std::string>& segs) {
  fs::path p;
  for (const auto& s : segs) p /= s;
  return p;
}

Error no_document(std::string_view topic) { return Error::fmt("No document for '{}'", topic); }

// Probes count a failure as absent.
bool probe_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool probe_is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The folder's "index.html", relative to the root, when it exists.
std::optional<fs::path> index_html_path(const fs::path& root, const fs::path& folder) {
  fs::path candidate = folder / "index.html";
  if (probe_exists(root / candidate)) return candidate;
  return std::nullopt;
}

struct TopicQuery {
  std::string_view topic;
  std::string_view item;
  const fs::path& root;
};

Result<std::vector<std::string>> list_file_names(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(
        Error::from(IoError::from(ec)).context(fmt::format("Failed to read_dir {}", text::debug_quote(dir.native()))));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) return std::unexpected(Error::from(IoError::from(ec)));
  return names;
}

// The first "<kind>.<item>.html" of `kinds` present in the folder, compared
// byte for byte.
Result<fs::path> find_item_file(const TopicQuery& q, const fs::path& folder, std::span<const std::string_view> kinds) {
  const fs::path dir = q.root / folder;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(no_document(q.topic));
  auto listed = TRY(list_file_names(dir));
  const std::set<std::string> names(listed.begin(), listed.end());
  for (std::string_view kind : kinds) {
    std::string name = fmt::format("{}.{}.html", kind, q.item);
    if (names.contains(name)) return dir / name;
  }
  return std::unexpected(no_document(q.topic));
}

// The folder that holds the work path's last component; none for a path
// with nothing above it (the topic "::" joins to an empty path).
std::optional<fs::path> parent_folder(fs::path p) {
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "std/fs/" is "std/fs"
  if (p.empty() || p == p.root_path()) return std::nullopt;
  return p.parent_path();
}

}  // namespace

fs::path toolchain_doc_dir(const fs::path& toolchain_dir) { return toolchain_dir / "share" / "doc" / "zarn" / "html" / ""; }

fs::path document_file(const fs::path& toolchain_dir, const Document& doc) {
  if (doc.path.is_absolute()) return doc.path;
  return toolchain_dir / "share" / "doc" / "zarn" / "html" / doc.path;
}

Result<fs::path> resolve_topic(const fs::path& root, std::string_view topic) {
  const auto segs = segments(topic);
  const fs::path work = work_path(segs);
  std::string_view item = segs.back();
  std::optional<std::string_view> forced_kind;
  if (segs.size() == 1) {
    if (auto colon = topic.find(':'); colon != std::string_view::npos) {
      forced_kind = topic.substr(0, colon);
      item = topic.substr(colon + 1);
    }
  }
  const TopicQuery query{topic, item, root};

  if (segs.size() == 1) {
    if (topic == "std" || topic == "core" || topic == "alloc") {
      if (auto index = index_html_path(root, work)) return *index;
      return std::unexpected(no_document(topic));
    }
    if (forced_kind) return find_item_file(query, "std", std::span(&*forced_kind, 1));
    return find_item_file(query, "std", TOP_LEVEL_KINDS);
  }
  if (auto index = index_html_path(root, work)) return *index;
  auto parent = parent_folder(work);
  if (!parent) return std::unexpected(no_document(topic));
  if (segs.size() == 2) return find_item_file(query, *parent, TOP_LEVEL_KINDS);
  return find_item_file(query, *parent, MODULE_ITEM_KINDS);
}

Result<Document> find_topic_file(const fs::path& root, std::string_view page_path, std::string_view page_name,
                                 std::string_view topic) {
  fs::path base = root / fs::path(page_path).parent_path();
  for (const auto& s : segments(topic)) base /= s;

  if (probe_is_file(base / "index.html")) return Document{base / "index.html", std::nullopt};
  if (fs::path file = fs::path(base).replace_extension("html"); probe_is_file(file)) return Document{file, std::nullopt};
  if (base.has_parent_path()) {
    fs::path parent = base.parent_path().replace_extension("html");
    if (probe_is_file(parent)) {
      auto last = topic.rfind("::");
      std::string fragment(last == std::string_view::npos ? topic : topic.substr(last + 2));
      return Document{parent, std::move(fragment)};
    }
  }
  return std::unexpected(Error::fmt("no document for {} on {}", page_name, topic));
}

}  // namespace morvel::cli::docs
