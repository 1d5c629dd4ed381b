/*
 * Renders a DownloadError for users and for debug output. Both methods test the alternatives in
 * declaration order and end with std::get of CurlError, the one alternative left after the five
 * tests, so a new alternative needs its own test before that final line.
 */
#include "errors/download_error.hpp"

#include "errors/debug_text.hpp"

namespace morvel {

std::string DownloadError::message() const {
  if (auto* e = as<download_error::HttpStatus>()) return fmt::format("http request returned an unsuccessful status code: {}", e->code);
  if (is<download_error::FileNotFound>()) return "file not found";
  if (auto* e = as<download_error::Message>()) return e->text;
  if (auto* e = as<download_error::IoError>()) return e->error.message();
  if (auto* e = as<download_error::HttpClient>()) return e->message;
  // Reached only for CurlError; its description is the whole message, with no code added.
  return std::get<download_error::CurlError>(kind).description;
}

std::string DownloadError::debug() const {
  if (auto* e = as<download_error::HttpStatus>()) return fmt::format("HttpStatus({})", e->code);
  if (is<download_error::FileNotFound>()) return "FileNotFound";
  if (auto* e = as<download_error::Message>()) return dbg::tuple("Message", {dbg::str(e->text)}).render();
  if (auto* e = as<download_error::IoError>()) return fmt::format("IoError({})", e->error.debug());
  if (auto* e = as<download_error::HttpClient>()) return dbg::tuple("HttpClient", {dbg::str(e->message)}).render();
  const auto& c = std::get<download_error::CurlError>(kind);
  // The libcurl code is shown unquoted inside a CurlCode record, and the description quoted.
  return dbg::tuple("CurlError", {dbg::record("CurlCode", {{"code", dbg::raw(std::to_string(c.code))},
                                                           {"description", dbg::str(c.description)}})})
      .render();
}

}  // namespace morvel
