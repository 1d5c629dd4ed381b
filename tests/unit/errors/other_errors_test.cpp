#include <gtest/gtest.h>

#include "support/failure.hpp"

#include "errors/addresses.hpp"
#include "errors/constructors.hpp"
#include "errors/debug_text.hpp"
#include "errors/deserialise.hpp"
#include "errors/dist_resolve_error.hpp"
#include "errors/download_error.hpp"
#include "errors/parse_int.hpp"
#include "errors/vs_install_error.hpp"

namespace morvel {
namespace {

TEST(DeserialiserTexts, AcceptedNamesByCount) {
  EXPECT_EQ(errors::unknown_variant_text("2", {"1"}), "unknown variant `2`, expected `1`");
  EXPECT_EQ(errors::unknown_variant_text("on", {"enable", "disable"}),
            "unknown variant `on`, expected `enable` or `disable`");
  EXPECT_EQ(errors::unknown_variant_text("full", {"minimal", "default", "complete"}),
            "unknown variant `full`, expected one of `minimal`, `default`, `complete`");
  EXPECT_EQ(errors::invalid_length_text(3, "a tuple of size 2"), "invalid length 3, expected a tuple of size 2");
}

TEST(DebugText, QuotingAndAlternateForm) {
  EXPECT_EQ(dbg::quote(std::string_view("a\"b\\c\td\x01\x7f\xff\0", 11)), R"("a\"b\\c\td\u{1}\u{7f}\xFF\0")");
  EXPECT_EQ(dbg::quote(std::string_view("\xc3\xa9")), "\"\xc3\xa9\"");

  auto v = dbg::record("Outer", {{"name", dbg::str("x")},
                                 {"items", dbg::list({dbg::raw("1"), dbg::option_str(std::string("y"))})},
                                 {"none", dbg::option_str(std::nullopt)},
                                 {"empty", dbg::list({})},
                                 {"unit", dbg::unit("Marker")}});
  EXPECT_EQ(v.render(), R"(Outer { name: "x", items: [1, Some("y")], none: None, empty: [], unit: Marker })");
  EXPECT_EQ(v.render_alternate(),
            "Outer {\n"
            "    name: \"x\",\n"
            "    items: [\n"
            "        1,\n"
            "        Some(\n"
            "            \"y\",\n"
            "        ),\n"
            "    ],\n"
            "    none: None,\n"
            "    empty: [],\n"
            "    unit: Marker,\n"
            "}");
}

TEST(OtherErrors, Messages) {
  struct Case {
    std::string name, got, want;
  };
  const Case cases[] = {
      {"http status", DownloadError{download_error::HttpStatus{404}}.message(),
       "http request returned an unsuccessful status code: 404"},
      {"file not found", DownloadError{download_error::FileNotFound{}}.message(), "file not found"},
      {"io is transparent", DownloadError{download_error::IoError{IoError::from_errno(ECONNRESET)}}.message(),
       "Connection reset by peer (os error 104)"},
      {"vs known code", VsInstallError{1602}.message(), "operation was canceled (exit code 1602)"},
      {"vs negative code", VsInstallError{-1073720687}.message(), "connectivity failure (exit code -1073720687)"},
      {"vs unknown code", VsInstallError{5006}.message(), "error installing Visual Studio (exit code 5006)"},
      {"vs debug", VsInstallError{3010}.debug(), "VsInstallError(3010)"},
      {"no release", DistResolveError{dist_resolve_error::MissingReleaseForToolchain{"1.8.0"}}.message(), "no release found for '1.8.0'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(OtherErrors, ComponentsMissingAdviceByChannel) {
  const std::vector<ComponentRef> two{{"zarn-std", "wasm32-unknown-unknown"}, {"tolsk", std::nullopt}};
  const std::string head =
      "some components are unavailable for download for channel '{}': 'zarn-std' for target "
      "'wasm32-unknown-unknown', 'tolsk'\n";
  auto with = [&](std::string_view t) { return fmt::format(fmt::runtime(head), t); };

  EXPECT_EQ(components_missing_msg(two, {}, "1.70.0-x86_64-unknown-linux-gnu"), with("1.70.0-x86_64-unknown-linux-gnu"));

  const std::string nightly = components_missing_msg(two, {}, "nightly-x86_64-unknown-linux-gnu");
  EXPECT_EQ(nightly, with("nightly-x86_64-unknown-linux-gnu") +
                         "note: sometimes not all components are available in any given nightly\n"
                         "help: if you don't need these components, you could try a minimal installation with:\n"
                         "help:     morvel toolchain add nightly-x86_64-unknown-linux-gnu --profile minimal\n"
                         "help: if you require these components, please install and use the latest successfully "
                         "built version,\nhelp: which you can find at <" +
                         std::string(addresses::COMPONENTS_HISTORY) +
                         ">\nhelp: after determining the correct date, install it with a command such as:\n"
                         "help:     morvel toolchain install nightly-2018-12-27\n"
                         "help: then you can use the toolchain with commands such as:\n"
                         "help:     brollo +nightly-2018-12-27 build");

  const std::string stable = DistResolveError{dist_resolve_error::ToolchainComponentsMissing{{two[1]}, {}, "stable-x"}}.message();
  EXPECT_TRUE(stable.starts_with("component 'tolsk' is unavailable for download for channel 'stable-x'\n"
                                 "One or many components listed above"));
  EXPECT_NE(stable.find("<" + std::string(addresses::PREVIOUS_COMPONENTS) + ">.\n"), std::string::npos);
  EXPECT_TRUE(stable.ends_with("    morvel component remove --toolchain stable-x <COMPONENT>...\n"
                               "    morvel target remove --toolchain stable-x <TARGET>...\n\n"
                               "After that, you should be able to continue with the update as usual."));
}

TEST(ErrorConstructors, TextsAndCauses) {
  EXPECT_EQ(errors::unknown_target_error("mips").to_string(),
            "target 'mips' not found in channel.  Perhaps check " + std::string(addresses::PLATFORM_SUPPORT) +
                " for available targets");
  EXPECT_EQ(errors::package_not_found_error("zarn").to_string(), "package not found: 'zarn'");
  EXPECT_EQ(errors::host_without_os_error("x86_64").to_string(),
            "Provided host 'x86_64' did not specify an operating system");
  EXPECT_EQ(errors::io_threads_error(ParseIntError{ParseIntError::Kind::InvalidDigit}).to_alternate_string(),
            "invalid value in MORVEL_IO_THREADS -- must be a natural number greater than zero: "
            "invalid digit found in string");
  EXPECT_EQ(errors::vs_install_failed_error(VsInstallError{740}).to_alternate_string(),
            "failed to install Visual Studio: elevation required (exit code 740)");

  Error unnamed = errors::toolchain_not_selected_error(std::nullopt);
  ASSERT_NE(unnamed.find<MorvelError>(), nullptr);
  EXPECT_EQ(unnamed.find<MorvelError>()->as<morvel_error::ToolchainNotSelected>()->program, "Zarn");

  EXPECT_TRUE(errors::components_unsupported_error(true, "stable", "stable-x").find<MorvelError>()->is<morvel_error::ComponentsUnsupportedV1>());
  EXPECT_TRUE(errors::components_unsupported_error(false, "stable", "stable-x").find<MorvelError>()->is<morvel_error::MissingManifest>());
}

TEST(ParseUnsigned, CountsFromTheEnvironment) {
  using K = ParseIntError::Kind;
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
    K kind = K::Empty;
  };
  const Case cases[] = {
      {"8", 8},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"", std::nullopt, K::Empty},
      {"+", std::nullopt, K::InvalidDigit},
      {"++1", std::nullopt, K::InvalidDigit},
      {"-1", std::nullopt, K::InvalidDigit},
      {" 1", std::nullopt, K::InvalidDigit},
      {"18446744073709551616", std::nullopt, K::PosOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_unsigned(c.text);
    if (c.want) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, c.kind);
    }
  }
  EXPECT_EQ(test::failure(parse_unsigned("256", 255)).kind, K::PosOverflow);
  EXPECT_EQ(*parse_unsigned("255", 255), 255u);
}

}  // namespace
}  // namespace morvel
