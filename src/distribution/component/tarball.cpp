#include "distribution/component/tarball.hpp"

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "archive/tar.hpp"
#include "log/log.hpp"

namespace morvel::dist::component {

namespace {

constexpr std::string_view TARBALL_TARGET = "morvel::dist::component::tarball";
constexpr std::size_t MAX_PATH_LENGTH = 4096;

// Control bytes shown escaped, so a hostile name cannot drive the terminal.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

Error unsupported_path(std::string_view relpath) {
  return Error::fmt("tar path '{}' is not supported", printable(relpath));
}

// The components of an archive path below its top directory, or the
// refusal. An empty result means the entry is the top directory itself or
// lies directly in the archive's root.
Result<std::vector<std::string>> inner_components(std::string_view relpath) {
  std::vector<std::string> parts;
  if (relpath.empty()) return std::unexpected(unsupported_path(relpath));
  // Longer than any path the file system takes; walking its parents would
  // cost time and memory out of all proportion.
  if (relpath.size() > MAX_PATH_LENGTH)
    return std::unexpected(Error::fmt("tar path '{}...' is not supported", printable(relpath.substr(0, 100))));
  for (unsigned char c : relpath)
    if (c < 0x20 || c == 0x7f) return std::unexpected(unsupported_path(relpath));
  if (relpath.front() == '/' || relpath.front() == '\\') return std::unexpected(unsupported_path(relpath));
  std::size_t i = 0;
  bool first = true;
  while (i <= relpath.size()) {
    std::size_t j = relpath.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = relpath.size();
    std::string_view part = relpath.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    if (part == "..") return std::unexpected(unsupported_path(relpath));
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      return std::unexpected(unsupported_path(relpath));
    // A "." counts as a component only at the start.
    if (part == "." && !first) continue;
    parts.emplace_back(part);
    first = false;
  }
  if (parts.empty()) return parts;
  parts.erase(parts.begin());
  return parts;
}

class Unpacker {
 public:
  Unpacker(diskio::Executor& ex, const fs::path& root) : m_ex(ex), m_prefix((root / "x").native()) {
    // Everything below the root is `m_prefix` followed by a relative path
    // of plain names, exactly as `root / a / b` spells it.
    m_prefix.pop_back();
    m_states[std::string()].created = true;
  }

  Result<void> run(archive::ByteSource& stream);

 private:
  struct DirState {
    bool created = false;
    std::vector<diskio::IoItem> waiting;
  };

  // Folders and files are known by their path below the root ("" is the
  // root): plain names joined by '/', so equal paths are equal strings.
  static std::string_view parent_of(std::string_view rel) {
    std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  }
  fs::path full_path(std::string_view rel) const {
    std::string full;
    full.reserve(m_prefix.size() + rel.size());
    full.append(m_prefix).append(rel);
    return fs::path(std::move(full));
  }
  std::string_view relative(const fs::path& full) const {
    std::string_view s = full.native();
    return s.size() > m_prefix.size() ? s.substr(m_prefix.size()) : std::string_view();
  }

  Result<std::size_t> handle(diskio::IoCompletion c);
  Result<std::size_t> handle_all(std::vector<diskio::IoCompletion> cs) {
    std::size_t n = 0;
    for (auto& c : cs) {
      TRY_ASSIGN(std::size_t k, handle(std::move(c)));
      n += k;
    }
    return n;
  }
  Result<void> drain() {
    TRY(handle_all(m_ex.completed()));
    return {};
  }
  Result<void> wait_for_room(std::size_t n);
  Result<void> submit(diskio::IoItem item) {
    TRY(handle_all(m_ex.execute(std::move(item))));
    return {};
  }
  Result<void> ensure_parents(std::string_view rel, std::string_view archive_path);
  Result<void> place(diskio::IoItem item, std::string_view rel, std::string_view archive_path);
  // Workers run in any order, so an entry that clashes with one already
  // placed (a file again, a file where a folder is, or the reverse) would
  // leave the tree to whichever worker came last. It is refused here.
  static Result<void> clash(const fs::path& path, int err) {
    return std::unexpected(Error::from(IoError::from_errno(err)).context(fmt::format("could not write file '{}'", path.string())));
  }

  diskio::Executor& m_ex;
  std::string m_prefix;
  std::unordered_map<std::string, DirState> m_states;
  std::unordered_set<std::string> m_files;
};

Result<std::size_t> Unpacker::handle(diskio::IoCompletion c) {
  auto* item = std::get_if<diskio::IoItem>(&c);
  if (!item) return 0;
  auto result = std::exchange(item->result, {});
  bool dir = item->is_directory();
  if (!result && !(dir && result.error().code == EEXIST)) {
    return std::unexpected(Error::from(result.error())
                               .context(dir ? fmt::format("could not create directory '{}'", item->full_path.string())
                                            : fmt::format("could not write file '{}'", item->full_path.string())));
  }
  if (!dir) return 0;
  auto it = m_states.find(std::string(relative(item->full_path)));
  if (it == m_states.end() || it->second.created) return 0;
  std::vector<diskio::IoItem> waiting = std::move(it->second.waiting);
  it->second.created = true;
  std::size_t count = waiting.size();
  for (auto& w : waiting) {
    TRY_ASSIGN(std::size_t k, handle_all(m_ex.execute(std::move(w))));
    count += k;
  }
  return count;
}

Result<void> Unpacker::wait_for_room(std::size_t n) {
  while (!m_ex.buffer_available(n)) {
    auto done = m_ex.wait_completed();
    if (done.empty() && !m_ex.buffer_available(n))
      // Nothing is outstanding that could give memory back.
      return std::unexpected(Error::msg("internal error: the disk writer's memory budget is exhausted"));
    TRY(handle_all(std::move(done)));
  }
  return {};
}

Result<void> Unpacker::ensure_parents(std::string_view rel, std::string_view archive_path) {
  std::vector<std::string_view> chain;
  for (std::string_view p = parent_of(rel); !m_states.contains(std::string(p)); p = parent_of(p)) {
    if (m_files.contains(std::string(p))) return clash(full_path(rel), ENOTDIR);
    log::warn(TARBALL_TARGET, "unexpected: missing parent '{}' for '{}'", full_path(p).string(), printable(archive_path));
    chain.push_back(p);
  }
  if (chain.empty()) return {};
  // Innermost first: each waits for the one above it.
  m_states[std::string(chain.front())];
  for (std::size_t i = 1; i < chain.size(); ++i)
    m_states[std::string(chain[i])].waiting.push_back(diskio::IoItem::directory(full_path(chain[i - 1]), 0755));
  return place(diskio::IoItem::directory(full_path(chain.back()), 0755), chain.back(), archive_path);
}

Result<void> Unpacker::place(diskio::IoItem item, std::string_view rel, std::string_view archive_path) {
  TRY(ensure_parents(rel, archive_path));
  DirState& parent = m_states.at(std::string(parent_of(rel)));
  if (!parent.created) {
    parent.waiting.push_back(std::move(item));
    return {};
  }
  return submit(std::move(item));
}

Result<void> Unpacker::run(archive::ByteSource& stream) {
  archive::TarReader tar(stream);
  std::string rel;
  while (true) {
    auto next = tar.next();
    TRY(drain());
    TRY_ASSIGN(std::optional<archive::TarEntry> entry, std::move(next));
    if (!entry) break;
    TRY_ASSIGN(std::vector<std::string> parts, inner_components(entry->path));
    if (parts.empty()) continue;
    rel.clear();
    for (const auto& p : parts) {
      if (!rel.empty()) rel += '/';
      rel += p;
    }
    fs::path full = full_path(rel);

    bool is_dir = entry->kind == archive::EntryKind::Directory;
    bool is_file = entry->kind == archive::EntryKind::Regular;
    if (!is_dir && !is_file) return std::unexpected(Error::fmt("tar entry kind '{}' is not supported", archive::kind_name(*entry)));
    // A mode that is not a number gives ordinary permissions.
    std::uint32_t mode = unpack_mode(entry->mode.value_or(is_dir ? 0755 : 0644));
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(entry->size, UNPACK_CHUNK_SIZE));
    TRY(wait_for_room(room));

    if (m_files.contains(rel)) return clash(full, is_dir ? ENOTDIR : EEXIST);
    if (is_file && m_states.contains(rel)) return clash(full, EISDIR);
    if (is_file) m_files.insert(rel);
    if (is_dir) {
      // Listed twice (or created earlier as a missing parent): keep what is
      // there, including the items waiting for it.
      if (!m_states.try_emplace(rel).second) continue;
      TRY(place(diskio::IoItem::directory(std::move(full), mode), rel, entry->path));
      TRY(drain());
      continue;
    }

    if (entry->size <= UNPACK_CHUNK_SIZE) {
      diskio::IoBuffer buf = m_ex.take_buffer(room);
      TRY_ASSIGN(std::size_t n, archive::read_full(tar, buf.space().first(room)));
      if (n < room) return std::unexpected(Error::from(IoError::other("unexpected end of file in tar entry")));
      buf.set_size(n);
      TRY(place(diskio::IoItem::file(std::move(full), mode, std::move(buf)), rel, entry->path));
      TRY(drain());
      continue;
    }

    // Large file: its directories first, because the immediate executor
    // creates the file the moment the item is made.
    TRY(ensure_parents(rel, entry->path));
    auto made = diskio::write_file_chunked(full, mode, m_ex.chunked_file_state());
    if (!made) {
      return std::unexpected(
          Error::from(made.error()).context(fmt::format("could not write file '{}'", full.string())));
    }
    auto [item, sender] = std::move(*made);
    TRY(place(std::move(item), rel, entry->path));
    while (true) {
      TRY(drain());
      if (!m_ex.buffer_available(UNPACK_CHUNK_SIZE)) {
        TRY(wait_for_room(UNPACK_CHUNK_SIZE));
        continue;
      }
      diskio::IoBuffer chunk = m_ex.take_buffer(UNPACK_CHUNK_SIZE);
      TRY_ASSIGN(std::size_t n, archive::read_full(tar, chunk.space().first(UNPACK_CHUNK_SIZE)));
      chunk.set_size(n);
      if (!sender.send(std::move(chunk))) {
        // The writer gave up on the file (a full disk, a file-size limit):
        // its item carries the cause, which is the error to report.
        TRY(handle_all(m_ex.join()));
        return std::unexpected(Error::fmt("IO receiver for '{}' disconnected", full.string()));
      }
      if (n == 0) break;
    }
  }
  // Read the stream to its end: the compressed format's own checks (the
  // gzip checksum, the xz index, a frame cut short) come after the tar
  // data, and a damaged archive must not pass as a good one.
  std::vector<char> rest(1 << 16);
  while (true) {
    TRY_ASSIGN(std::size_t n, stream.read(rest));
    if (n == 0) break;
  }
  while (true) {
    TRY_ASSIGN(std::size_t count, handle_all(m_ex.join()));
    if (count == 0) break;
  }
  return {};
}

Result<DirectoryPackage> unpack_with(std::unique_ptr<archive::ByteSource> stream, archive::Compression kind,
                                     utils::temp::Dir directory, std::unique_ptr<diskio::Executor> executor) {
  // On failure `directory` goes, and with it whatever was written.
  TRY(unpack_into(std::move(stream), kind, directory.path(), std::move(executor)));
  return DirectoryPackage::create(std::move(directory), Placement::Move);
}

}  // namespace

Result<void> unpack_into(std::unique_ptr<archive::ByteSource> stream, archive::Compression kind, const fs::path& root,
                         std::unique_ptr<diskio::Executor> executor) {
  auto unpacked = [&]() -> Result<void> {
    TRY_ASSIGN(auto decoder, archive::make_decoder(kind, std::move(stream)));
    Unpacker unpacker(*executor, root);
    return unpacker.run(*decoder);
  }();
  // Waits for every item still in flight before the caller deletes anything.
  executor.reset();
  if (!unpacked) return std::unexpected(unpacked.error().context("failed to extract package"));
  return {};
}

std::uint32_t unpack_mode(std::uint32_t m) { return (m & 0700) | ((m >> 3) & 0050) | ((m >> 6) & 0005); }

Result<DirectoryPackage> TarballPackage::unpack(std::unique_ptr<archive::ByteSource> stream, archive::Compression kind,
                                                utils::temp::Dir directory, std::unique_ptr<diskio::Executor> executor) {
  return unpack_with(std::move(stream), kind, std::move(directory), std::move(executor));
}

Result<DirectoryPackage> TarballPackage::new_gz(std::unique_ptr<archive::ByteSource> stream, utils::temp::Dir directory,
                                                std::unique_ptr<diskio::Executor> executor) {
  return unpack_with(std::move(stream), archive::Compression::GZip, std::move(directory), std::move(executor));
}

}  // namespace morvel::dist::component
