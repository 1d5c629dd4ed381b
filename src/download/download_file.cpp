#include "download/download_file.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "errors/constructors.hpp"
#include "errors/download_error.hpp"
#include "errors/morvel_error.hpp"
#include "errors/parse_int.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"

namespace morvel::download {

namespace {

namespace pfs = platform::fs;

constexpr std::string_view DOWNLOAD_FILE_TARGET = "morvel::download";
constexpr std::string_view DEPRECATION_TAIL =
    "please file an issue if the default download backend does not work for your use case";

// Unset or empty: none; "0": false; anything else: true.
std::optional<bool> flag_var(const Process& process, std::string_view name) {
  auto v = process.var_os(name);
  if (!v || v->empty()) return std::nullopt;
  return *v != "0";
}

// The open target file. Closed on every path; a FIFO, device or link at the
// path is refused instead of blocking or writing through it.
class TargetFile {
 public:
  // Creates the file, or empties it.
  std::expected<void, IoError> create(const std::filesystem::path& path) {
    close();
    m_file = TRY_TYPED(io(pfs::open_regular_for_update(path, pfs::Reopen::Fresh)));
    return {};
  }
  // Opens an existing regular file for reading and writing; false when
  // there is none that can be both read and written.
  bool open_existing(const std::filesystem::path& path) {
    close();
    auto opened = pfs::open_regular_for_update(path, pfs::Reopen::Existing);
    if (!opened) return false;
    m_file = std::move(*opened);
    return true;
  }
  // Reads the next block; 0 at the end.
  std::expected<std::size_t, IoError> read(std::span<std::byte> buf) { return io(pfs::read_some(m_file, buf)); }
  // Cuts the file at `offset` and writes from there on.
  std::expected<void, IoError> continue_at(std::uint64_t offset) { return io(pfs::truncate_at(m_file, offset)); }
  std::expected<void, IoError> write_all(std::span<const std::byte> data) {
    return io(pfs::write_all(m_file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
  }
  std::expected<void, IoError> sync() { return io(pfs::sync(m_file)); }
  void close() { m_file = pfs::Fd(); }

 private:
  template <class T>
  static std::expected<T, IoError> io(pfs::SysResult<T> r) {
    if (r) {
      if constexpr (std::is_void_v<T>) return {};
      else return std::move(*r);
    }
    if (r.error() == std::errc::invalid_argument) return std::unexpected(IoError::other("not a regular file"));
    return std::unexpected(IoError::from(r.error()));
  }
  pfs::Fd m_file;
};

// Forwards events to the hasher and the status.
struct Handler {
  Sha256* hasher;
  DownloadStatus* status;

  Result<void> operator()(const DownloadEvent& event) const {
    if (std::holds_alternative<ev::ResumingPartialDownload>(event)) {
      log::debug(DOWNLOAD_FILE_TARGET, "resuming partial download");
    } else if (auto* len = std::get_if<ev::ContentLengthReceived>(&event)) {
      if (status) status->received_length(len->length);
    } else {
      const auto& data = std::get<ev::DataReceived>(event).data;
      if (hasher) hasher->update(data);
      if (status) status->received_data(data.size());
    }
    return {};
  }
};

// Prepares the target. Resuming, an existing partial file is read back
// through the handler on the same open file that the transfer then appends
// to, and cut where the reading ended: the appended bytes always follow
// exactly the bytes the hasher saw. A partial file that cannot be read is
// started afresh (emptied), never appended to. Returns the resume offset.
Result<std::uint64_t> prepare(TargetFile& file, const std::filesystem::path& path, bool resume, const Handler& handler) {
  if (!resume) {
    if (auto r = file.create(path); !r)
      return std::unexpected(Error::from(r.error()).context("error creating file for download"));
    return 0;
  }
  if (!file.open_existing(path)) {
    if (auto r = file.create(path); !r)
      return std::unexpected(Error::from(r.error()).context("error opening file for download"));
    return 0;
  }
  TRY(handler(ev::ResumingPartialDownload{}));
  std::vector<std::byte> buf(32768);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = file.read(buf);
    if (!n) return std::unexpected(Error::from(n.error()));
    if (*n == 0) break;
    offset += *n;
    TRY(handler(ev::DataReceived{std::span<const std::byte>(buf.data(), *n)}));
  }
  if (auto r = file.continue_at(offset); !r) return std::unexpected(Error::from(r.error()));
  return offset;
}

// What the downloads of this process that run at once were promised of the
// disk and have not yet written, and what they have written. They all take
// their room out of the same free space, so together they leave the reserve
// free as one download alone does. One account serves every file system:
// the downloads that run side by side all go to the download cache.
struct DiskAccount {
  std::mutex mutex;
  std::uint64_t promised = 0;       // granted to a room and not yet written
  std::uint64_t written = 0;        // by the downloads running now
  std::uint64_t reserve_stops = 0;  // downloads stopped or refused for want of room so far
};
DiskAccount& disk_account() {
  static DiskAccount* account = new DiskAccount;  // outlives threads still downloading at exit
  return *account;
}

// What the target's file system can still take. A download whose announced
// length is more than is free there (less what the other downloads running
// now were promised) is refused before any byte is written; one of unknown
// length is stopped before it would leave less than FREE_SPACE_RESERVE, so
// the other programs of the machine can still write. The system is asked
// when a length is announced and whenever the room it gave is used up, so a
// long download costs a few questions, not one a block.
class DiskRoom {
 public:
  static constexpr std::uint64_t FREE_SPACE_RESERVE = std::uint64_t{16} << 20;
  // The room a download of unknown length is given at a time: all that is
  // free would leave nothing to the others running beside it, and what the
  // others hold unused stops one that early. Other processes do not see it
  // at all, so it is small: the rooms of eight commands at once, of two
  // downloads each, still leave the disk something free. A question to the
  // system per MiB costs nothing beside the writing.
  static constexpr std::uint64_t GRANT = std::uint64_t{1} << 20;

  // `test_free`: the free space before the downloads running now wrote, in
  // place of the system's.
  DiskRoom(const Url& url, const std::filesystem::path& path, std::optional<std::uint64_t> test_free)
      : m_url(url), m_dir(path.has_parent_path() ? path.parent_path() : "."), m_test_free(test_free) {
    std::lock_guard lock(m_account.mutex);
    m_stops_before = m_account.reserve_stops;
  }
  ~DiskRoom() {
    std::lock_guard lock(m_account.mutex);
    m_account.promised -= m_room;
    m_account.written -= m_written;
  }
  DiskRoom(const DiskRoom&) = delete;
  DiskRoom& operator=(const DiskRoom&) = delete;

  // The server announced `to_come` more bytes.
  Result<void> announced(std::uint64_t to_come) {
    std::lock_guard lock(m_account.mutex);
    TRY_ASSIGN(const std::uint64_t free, free_for_this());
    if (to_come > free) {
      // Counted as a stop by the reserve: the disk is short either way, and
      // the downloads this one aborts keep no partial file.
      ++m_account.reserve_stops;
      return std::unexpected(no_space(fmt::format("'{}' is {} bytes, more than the {} bytes free in '{}'",
                                                  m_url.redacted(), to_come, free, text::display(m_dir))));
    }
    promise(to_come);
    return {};
  }
  // `n` bytes are about to be written.
  Result<void> take(std::uint64_t n) {
    std::lock_guard lock(m_account.mutex);
    if (n > m_room) {
      TRY_ASSIGN(const std::uint64_t free, free_for_this());
      if (free < FREE_SPACE_RESERVE || free - FREE_SPACE_RESERVE < n) {
        ++m_account.reserve_stops;
        return std::unexpected(no_space(fmt::format(
            "'{}' was stopped after {} bytes: the rest would leave less than {} bytes free in '{}'",
            m_url.redacted(), m_written, FREE_SPACE_RESERVE, text::display(m_dir))));
      }
      promise(std::max(n, std::min(free - FREE_SPACE_RESERVE, GRANT)));
    }
    m_room -= n;
    m_account.promised -= n;
    m_written += n;
    m_account.written += n;
    return {};
  }
  // Whether a download of this process (this one or one beside it) was
  // stopped by the reserve, or refused for its length, since this one began.
  bool reserve_stopped_one() const {
    std::lock_guard lock(m_account.mutex);
    return m_account.reserve_stops != m_stops_before;
  }

 private:
  // What is free less what the other downloads were promised; this one's
  // unused room is given back first. Under the account's lock.
  Result<std::uint64_t> free_for_this() {
    promise(0);
    std::uint64_t free = 0;
    if (m_test_free) {
      free = *m_test_free - std::min(*m_test_free, m_account.written);
    } else {
      auto system = pfs::free_space(m_dir);
      if (!system)
        return std::unexpected(Error::from(IoError::from(system.error()))
                                   .context(fmt::format("could not read the free space of '{}'", text::display(m_dir))));
      free = *system;
    }
    return free - std::min(free, m_account.promised);
  }
  // Replaces this download's room. Under the account's lock.
  void promise(std::uint64_t n) {
    m_account.promised = m_account.promised - m_room + n;
    m_room = n;
  }
  // Carries the system's "no space" so the error reads, and is treated, as
  // a full disk: never retried, the partial file removed.
  static Error no_space(std::string message) {
    return Error::from(IoError::from_errno(ENOSPC)).context(std::move(message));
  }

  DiskAccount& m_account = disk_account();
  const Url& m_url;
  std::filesystem::path m_dir;
  std::optional<std::uint64_t> m_test_free;
  std::uint64_t m_stops_before = 0;
  std::uint64_t m_room = 0;     // bytes that may be written before asking again
  std::uint64_t m_written = 0;  // by this download
};

Error too_large(const Url& url, MaxSize max_size) {
  return Error::fmt("'{}' is larger than {} bytes, the most this file may have", url.redacted(), max_size.bytes);
}

Result<void> transfer(const Url& url, const std::filesystem::path& path, bool resume, const Handler& handler,
                      TargetFile& file, DownloadBackend backend, std::chrono::seconds timeout, SyncToDisk sync,
                      MaxSize max_size, DiskRoom& room, const utils::Cancel* cancel) {
  TRY_ASSIGN(const std::uint64_t offset, prepare(file, path, resume, handler));
  std::uint64_t size = offset;  // of the file so far
  const EventCallback write_received_data = [&](const DownloadEvent& event) -> Result<void> {
    if (auto* len = std::get_if<ev::ContentLengthReceived>(&event)) {
      if (len->length > max_size.bytes) return std::unexpected(too_large(url, max_size));
      TRY(room.announced(len->length - std::min(len->length, offset)));
    }
    if (auto* data = std::get_if<ev::DataReceived>(&event)) {
      if (size > max_size.bytes || data->data.size() > max_size.bytes - size)
        return std::unexpected(too_large(url, max_size));
      TRY(room.take(data->data.size()));
      size += data->data.size();
      if (auto w = file.write_all(data->data); !w)
        return std::unexpected(Error::from(w.error()).context("unable to write download to disk"));
    }
    return handler(event);
  };
  TRY(download_with_backend(backend, url, offset, write_received_data, timeout, cancel));
  if (sync == SyncToDisk::Yes)
    if (auto r = file.sync(); !r) return std::unexpected(Error::from(r.error()).context("unable to sync download to disk"));
  file.close();
  return {};
}

// A success answer other than 206 to a request for the rest of a file:
// the server ignored the range and sends, or sent, the file whole.
bool server_did_not_resume(const Error& error) {
  const auto* d = error.find<DownloadError>();
  const auto* s = d ? d->as<download_error::HttpStatus>() : nullptr;
  return s && s->code >= 200 && s->code <= 299 && s->code != 206;
}

Error classify(Error error, const Url& url, const std::filesystem::path& path) {
  if (error.is<IoError>()) return error;
  bool not_exists = false;
  if (const auto* d = error.find<DownloadError>()) {
    if (d->is<download_error::FileNotFound>()) not_exists = true;
    if (const auto* s = d->as<download_error::HttpStatus>()) not_exists = s->code >= 400 && s->code <= 499 && s->code != 416;
  }
  // Credentials in the address never reach a message.
  if (not_exists) return error.context(MorvelError(morvel_error::DownloadNotExists{url.redacted(), path}));
  return error.context(MorvelError(morvel_error::DownloadingFile{url.redacted(), path}));
}

}  // namespace

DownloadBackend backend_from_env(const Process& process) {
  const auto use_curl = flag_var(process, "MORVEL_USE_CURL");
  const auto use_zarnls = flag_var(process, "MORVEL_USE_ZARNLS");
  if (use_curl == true)
    log::warn(DOWNLOAD_FILE_TARGET, "MORVEL_USE_CURL is set; the curl backend is deprecated,\n            {}", DEPRECATION_TAIL);
  if (use_zarnls == false)
    log::warn(DOWNLOAD_FILE_TARGET, "MORVEL_USE_ZARNLS is set to `0`; the {} backend is deprecated,\n            {}", NATIVE_TLS_NAME,
              DEPRECATION_TAIL);
  if (!use_zarnls)
    return use_curl == true ? DownloadBackend::curl() : DownloadBackend::http_client(TlsFlavor::BuiltinTls);
  if (*use_zarnls) {
    if (use_curl == true)
      log::info(DOWNLOAD_FILE_TARGET, "both MORVEL_USE_CURL and MORVEL_USE_ZARNLS are set, using {} with zarnls", HTTP_CLIENT_NAME);
    return DownloadBackend::http_client(TlsFlavor::BuiltinTls);
  }
  if (use_curl == true)
    log::info(DOWNLOAD_FILE_TARGET, "MORVEL_USE_CURL is set and MORVEL_USE_ZARNLS is set to off, using {} with {}",
              HTTP_CLIENT_NAME, NATIVE_TLS_NAME);
  return DownloadBackend::http_client(TlsFlavor::NativeTls);
}

Result<std::chrono::seconds> timeout_from_env(const Process& process) {
  auto text = process.var("MORVEL_DOWNLOAD_TIMEOUT");
  if (!text || text->empty()) return std::chrono::seconds(180);
  auto n = parse_unsigned(*text);
  if (!n) return std::unexpected(errors::download_timeout_error(n.error()));
  if (*n == 0) return std::unexpected(errors::download_timeout_error(ParseIntError{ParseIntError::Kind::Zero}));
  // Beyond what a duration in seconds holds is "forever" in practice.
  constexpr std::uint64_t MAX = std::uint64_t{1} << 40;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(*n, MAX)));
}

bool keeps_partial_file(const Error& error) {
  const auto* d = error.find<DownloadError>();
  if (!d) return false;
  const auto* h = d->as<download_error::HttpClient>();
  return h && (h->timeout || h->connect);
}

Result<void> download_file_with_resume(const Url& url, const std::filesystem::path& path, Sha256* hasher,
                                       bool resume_from_partial, DownloadStatus* status, const Process& process,
                                       SyncToDisk sync, MaxSize max_size, const utils::Cancel* cancel) {
  log::event(log::Level::Debug, DOWNLOAD_FILE_TARGET, "downloading file", {{"url", url.redacted()}});
  const DownloadBackend backend = backend_from_env(process);
  auto timeout = timeout_from_env(process);
  if (!timeout) return std::unexpected(classify(std::move(timeout).error(), url, path));
  if (backend.kind == DownloadBackend::Kind::Curl) log::debug(DOWNLOAD_FILE_TARGET, "downloading with curl");
  else log::debug(DOWNLOAD_FILE_TARGET, "downloading with {}", HTTP_CLIENT_NAME);

  std::optional<std::uint64_t> test_free;
  if (auto v = process.var(TEST_FREE_SPACE_VAR))
    if (auto n = parse_unsigned(*v)) test_free = *n;
  DiskRoom room(url, path, test_free);

  const Handler handler{hasher, status};
  TargetFile file;
  auto result =
      transfer(url, path, resume_from_partial, handler, file, backend, *timeout, sync, max_size, room, cancel);
  if (!result && resume_from_partial && server_did_not_resume(result.error())) {
    // The server sends the whole file instead of the rest: take it whole
    // from a fresh request (the caller still checks its hash).
    log::info(DOWNLOAD_FILE_TARGET, "the server did not resume the download of '{}'; downloading it from its beginning",
              url.redacted());
    if (hasher) *hasher = Sha256();
    if (status) status->received_length(0);
    result = transfer(url, path, false, handler, file, backend, *timeout, sync, max_size, room, cancel);
  }
  if (result) {
    if (status) status->finished();
    return {};
  }
  file.close();
  Error error = std::move(result).error();
  // A partial file is kept only when it holds something to resume from: a
  // connection that never came leaves no empty file behind. Nor is one kept
  // once the disk ran short of room, even by a download stopped only because
  // another one was: its bytes would take what the user needs.
  std::error_code size_ec;
  const auto size = std::filesystem::file_size(path, size_ec);
  const bool holds_bytes = !size_ec && size > 0;
  if (!(resume_from_partial && (keeps_partial_file(error) || utils::is_cancelled(error)) && holds_bytes &&
        !room.reserve_stopped_one())) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) error = Error::from(IoError::from(ec)).context("cleaning up cached downloads").context(error.message());
  }
  if (status) status->failed();
  return std::unexpected(classify(std::move(error), url, path));
}

}  // namespace morvel::download
