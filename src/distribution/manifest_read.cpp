// Reading a channel manifest. The document is the server's; every table is
// read by the same rules: unknown keys are skipped with their values, a
// missing required key is "missing field `x`", a value of the wrong type is
// "invalid type: ..., expected ...". After the tables are read, the manifest
// is checked as a whole (components must name packages with an entry for
// their target, renames must point at packages) so that the planning code can
// rely on it.

#include <array>

#include "distribution/manifest.hpp"
#include "distribution/toml_read.hpp"
#include "errors/constructors.hpp"

namespace morvel::dist {

namespace {

// Reads a table of same-typed values in document order, so the first bad value in the document is
// the one reported, and one bad value fails the whole map.
template <class T, class ReadValue>
Result<std::map<std::string, T>> read_map(const toml::node& n, ReadValue&& read_value) {
  const toml::table* t = TRY(toml_read::read_table(n, "a map"));
  std::map<std::string, T> out;
  for (auto [key, value] : toml_read::in_document_order(*t)) {
    T v = TRY(read_value(*value));
    out.emplace(std::string(key), std::move(v));
  }
  return out;
}

// Every item must be a component table; one bad item fails the whole list.
Result<std::vector<Component>> read_components(const toml::node& n) {
  const toml::array* a = TRY(toml_read::read_array(n));
  std::vector<Component> out;
  for (const auto& item : *a) out.push_back(TRY(Component::deserialize(item)));
  return out;
}

Result<std::vector<std::string>> read_strings(const toml::node& n) {
  const toml::array* a = TRY(toml_read::read_array(n));
  std::vector<std::string> out;
  for (const auto& item : *a) out.push_back(TRY(toml_read::read_string(item)));
  return out;
}

// One target table, turned straight into the model's form.
Result<TargetedPackage> read_target(const toml::node& n) {
  // Unknown keys are skipped. Only available is required, and the archive fields are kept only
  // when it is true.
  const toml::table* t = TRY(toml_read::read_table(n, "struct Target"));
  std::optional<bool> available;
  std::optional<std::string> url, hash, xz_url, xz_hash, zst_url, zst_hash;
  std::vector<Component> components, extensions;
  for (auto [key, value] : toml_read::in_document_order(*t)) {
    if (key == "available") available = TRY(toml_read::read_bool(*value));
    else if (key == "url") url = TRY(toml_read::read_string(*value));
    else if (key == "hash") hash = TRY(toml_read::read_string(*value));
    else if (key == "xz_url") xz_url = TRY(toml_read::read_string(*value));
    else if (key == "xz_hash") xz_hash = TRY(toml_read::read_string(*value));
    else if (key == "zst_url") zst_url = TRY(toml_read::read_string(*value));
    else if (key == "zst_hash") zst_hash = TRY(toml_read::read_string(*value));
    else if (key == "components") components = TRY(read_components(*value));
    else if (key == "extensions") extensions = TRY(read_components(*value));
  }
  if (!available) return std::unexpected(toml_read::missing_field("available"));

  TargetedPackage tp;
  tp.components = std::move(components);
  // Extensions follow the components and are forced to is_extension true, whatever their own table
  // says, which gives the order TargetedPackage documents.
  for (auto& e : extensions) {
    e.is_extension = true;
    tp.components.push_back(std::move(e));
  }
  // With available false there are no archives, so TargetedPackage::available() is false even when
  // addresses are present; available true with no complete address-hash pair likewise gives none.
  if (*available) {
    // An address without its hash (or the reverse) is of no use and is dropped.
    if (zst_url && zst_hash) tp.bins.push_back({*zst_url, *zst_hash, BinaryCompression::ZStd});
    if (xz_url && xz_hash) tp.bins.push_back({*xz_url, *xz_hash, BinaryCompression::XZ});
    if (url && hash) tp.bins.push_back({*url, *hash, BinaryCompression::GZip});
  }
  return tp;
}

Result<Package> read_package(const toml::node& n) {
  const toml::table* t = TRY(toml_read::read_table(n, "struct Package"));
  std::optional<std::string> version;
  std::optional<std::map<std::string, TargetedPackage>> targets;
  for (auto [key, value] : toml_read::in_document_order(*t)) {
    if (key == "version") version = TRY(toml_read::read_string(*value));
    else if (key == "target") targets = TRY(read_map<TargetedPackage>(*value, read_target));
  }
  // These checks run after the loop, so a missing field is reported only when every value that is
  // present read correctly.
  if (!version) return std::unexpected(toml_read::missing_field("version"));
  if (!targets) return std::unexpected(toml_read::missing_field("target"));
  // from_map decides here whether the package is a wildcard.
  return Package{std::move(*version), PackageTargetSet::from_map(std::move(*targets))};
}

Result<Renamed> read_renamed(const toml::node& n) {
  const toml::table* t = TRY(toml_read::read_table(n, "struct Renamed"));
  std::optional<std::string> to;
  for (auto [key, value] : toml_read::in_document_order(*t))
    if (key == "to") to = TRY(toml_read::read_string(*value));
  // Any other keys in a rename table are ignored; to is required.
  if (!to) return std::unexpected(toml_read::missing_field("to"));
  return Renamed{std::move(*to)};
}

Result<std::map<Profile, std::vector<std::string>>> read_profiles(const toml::node& n) {
  const toml::table* t = TRY(toml_read::read_table(n, "a map"));
  std::map<Profile, std::vector<std::string>> out;
  for (auto [key, value] : toml_read::in_document_order(*t)) {
    // Unlike unknown keys elsewhere, an unrecognised profile name is an error, carrying the
    // message profile_visit_str gives.
    auto profile = toolchain::profile_visit_str(key);
    if (!profile) return std::unexpected(Error::msg(std::move(profile).error()));
    out[*profile] = TRY(read_strings(*value));
  }
  return out;
}

Result<void> read_version(const toml::node& n) {
  // Only the text "2" is accepted; any other version fails, and so does a number given in place of
  // a string.
  static constexpr std::array<std::string_view, 1> ACCEPTED = {"2"};
  std::string v = TRY(toml_read::read_string(n));
  if (v != "2") return std::unexpected(errors::unknown_variant_error(v, ACCEPTED));
  return {};
}

Result<Manifest> read_manifest(const toml::table& doc) {
  Manifest m;
  bool have_version = false, have_date = false;
  // manifest-version and date are required; pkg, renames, reverse-renames and profiles stay empty
  // when absent.
  for (auto [key, value] : toml_read::in_document_order(doc)) {
    if (key == "manifest-version") {
      TRY(read_version(*value));
      have_version = true;
    } else if (key == "date") {
      m.date = TRY(toml_read::read_string(*value));
      have_date = true;
    } else if (key == "pkg") {
      m.packages = TRY(read_map<Package>(*value, read_package));
    } else if (key == "renames") {
      m.renames = TRY(read_map<Renamed>(*value, read_renamed));
    } else if (key == "reverse-renames") {
      // Read as given; Manifest::parse then adds an entry for every rename, overwriting one read
      // here for the same new name.
      m.reverse_renames = TRY(read_map<std::string>(*value, toml_read::read_string));
    } else if (key == "profiles") {
      m.profiles = TRY(read_profiles(*value));
    }
  }
  if (!have_version) return std::unexpected(toml_read::missing_field("manifest-version"));
  if (!have_date) return std::unexpected(toml_read::missing_field("date"));
  return m;
}

}  // namespace

Result<Component> Component::deserialize(const toml::node& n) {
  const toml::table* t = TRY(toml_read::read_table(n, "struct Component"));
  std::optional<std::string> pkg, target;
  bool is_extension = false;
  for (auto [key, value] : toml_read::in_document_order(*t)) {
    if (key == "pkg") pkg = TRY(toml_read::read_string(*value));
    else if (key == "target") target = TRY(toml_read::read_string(*value));
    else if (key == "is_extension") is_extension = TRY(toml_read::read_bool(*value));
  }
  if (!pkg) return std::unexpected(toml_read::missing_field("pkg"));
  // target is required; the text "*" means any target and leaves the tuple unset, and is_extension
  // defaults to false.
  if (!target) return std::unexpected(toml_read::missing_field("target"));
  Component c{std::move(*pkg), std::nullopt, is_extension};
  if (*target != "*") c.target = TargetTuple(std::move(*target));
  return c;
}

Result<Manifest> Manifest::parse(std::string_view text) {
  Result<toml::table> doc = toml_read::parse_document(text);
  // Syntax and table errors share the "error parsing manifest" context; the consistency checks
  // below return their errors without it.
  Result<Manifest> read = doc ? read_manifest(*doc) : std::unexpected(doc.error());
  if (!read) return std::unexpected(read.error().context("error parsing manifest"));
  Manifest m = std::move(*read);

  // Reverse renames are rebuilt from renames, so short_name works even when the document omits
  // reverse-renames; when two old names point to the same new name, the later key in map order
  // wins.
  for (const auto& [old_name, renamed] : m.renames) m.reverse_renames[renamed.to] = old_name;

  // Every entry of every package, wildcard or per target, must have each of its components resolve
  // to a package entry for that component's target; the first failure stops the parse.
  for (const auto& [name, pkg] : m.packages) {
    if (const auto* w = std::get_if<PackageTargetSet::Wildcard>(&pkg.targets.value)) {
      TRY(m.check_component_packages(w->package));
    } else {
      for (const auto& [target, tp] : std::get<PackageTargetSet::Targeted>(pkg.targets.value))
        TRY(m.check_component_packages(tp));
    }
  }
  // A rename must lead to an existing package, so for a parsed manifest apply_rename only yields
  // packages the manifest holds.
  for (const auto& [old_name, renamed] : m.renames) {
    if (!m.packages.contains(renamed.to))
      return std::unexpected(
          Error::fmt("server sent a broken manifest: missing package for the target of a rename {}", renamed.to));
  }
  return m;
}

}  // namespace morvel::dist
