#include "toolchain/target_tuple.hpp"

#include <array>

#include <fmt/format.h>

#include "platform/host.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel::toolchain {
namespace {

// The known words. Order matters: they are tried in this order and the first
// one that lets the whole text match wins.
constexpr std::array<std::string_view, 83> ARCHITECTURES = {
    "aarch64", "aarch64_be", "aarch64v8r", "amdgcn", "arm", "arm64_32", "arm64e", "arm64ec",
    "armeb", "armebv7r", "armv4t", "armv5te", "armv6", "armv6k", "armv7", "armv7a", "armv7k",
    "armv7r", "armv7s", "armv8r", "avr", "bpfeb", "bpfel", "csky", "hexagon", "i386", "i586",
    "i686", "loongarch32", "loongarch64", "m68k", "mips", "mips64", "mips64el", "mipsel",
    "mipsisa32r6", "mipsisa32r6el", "mipsisa64r6", "mipsisa64r6el", "msp430", "nvptx64", "powerpc",
    "powerpc64", "powerpc64le", "riscv32", "riscv32e", "riscv32em", "riscv32emc", "riscv32gc",
    "riscv32i", "riscv32im", "riscv32ima", "riscv32imac", "riscv32imafc", "riscv32imc",
    "riscv32imfc", "riscv64", "riscv64a23", "riscv64gc", "riscv64im", "riscv64imac", "s390x",
    "sparc", "sparc64", "sparcv9", "thumbv4t", "thumbv5te", "thumbv6", "thumbv6m", "thumbv7a",
    "thumbv7em", "thumbv7m", "thumbv7neon", "thumbv7r", "thumbv8m.base", "thumbv8m.main",
    "thumbv8r", "wasm32", "wasm32v1", "wasm64", "x86_64", "x86_64h", "xtensa",
};

constexpr std::array<std::string_view, 75> OPERATING_SYSTEMS = {
    "amd-amdhsa", "apple-darwin", "apple-ios", "apple-tvos", "apple-visionos", "apple-watchos",
    "esp-espidf", "esp32-espidf", "esp32-none", "esp32s2-espidf", "esp32s2-none", "esp32s3-espidf",
    "esp32s3-none", "fortanix-unknown", "ibm-aix", "kmc-solid_asp3", "linux", "lynx-lynxos178",
    "mti-none", "nintendo-3ds", "nintendo-switch", "none", "nuttx-eabi", "nuttx-eabihf",
    "nvidia-cuda", "oe-linux", "openwrt-linux", "pc-cygwin", "pc-nto", "pc-qnx", "pc-solaris",
    "pc-windows", "risc0-zkvm", "rtems-eabihf", "sony-ps3", "sony-psp", "sony-psx", "sony-vita",
    "sun-solaris", "unikraft-linux", "unknown-dragonfly", "unknown-emscripten", "unknown-freebsd",
    "unknown-fuchsia", "unknown-haiku", "unknown-helenos", "unknown-hermit", "unknown-hurd",
    "unknown-illumos", "unknown-l4re", "unknown-linux", "unknown-managarm", "unknown-motor",
    "unknown-netbsd", "unknown-none", "unknown-nto", "unknown-nuttx", "unknown-openbsd",
    "unknown-qnx", "unknown-qurt", "unknown-redox", "unknown-teeos", "unknown-trusty",
    "unknown-uefi", "unknown-unknown", "unknown-xous", "uwp-windows", "vex-v5", "wali-linux",
    "wasip1", "wasip1-threads", "wasip2", "wasip3", "win7-windows", "wrs-vxworks",
};

constexpr std::array<std::string_view, 42> ENVIRONMENTS = {
    "android", "androideabi", "eabi", "eabihf", "elf", "freestanding", "gnu", "gnu_ilp32",
    "gnuabi64", "gnuabiv2", "gnuabiv2hf", "gnuasan", "gnueabi", "gnueabihf", "gnuelfv2", "gnullvm",
    "gnumsan", "gnuspe", "gnutsan", "gnux32", "macabi", "mlibc", "msvc", "musl", "muslabi64",
    "musleabi", "musleabihf", "muslspe", "newlibeabihf", "none", "ohos", "pauthtest", "qnx700",
    "qnx710", "qnx710_iosock", "sgx", "sim", "softfloat", "spe", "uclibc", "uclibceabi",
    "uclibceabihf",
};

constexpr std::size_t NO_MATCH = std::string_view::npos;

// Where `word` ends when it starts at `pos`, or NO_MATCH. Matching follows
// the tuple pattern's own rules, where '.' (in "thumbv8m.base") stands for
// any one character other than a line feed. The text is valid UTF-8.
std::size_t match_word(std::string_view text, std::size_t pos, std::string_view word) {
  for (char w : word) {
    if (pos >= text.size()) return NO_MATCH;
    if (w == '.') {
      if (text[pos] == '\n') return NO_MATCH;
      const auto lead = static_cast<unsigned char>(text[pos]);
      pos += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    } else {
      if (text[pos] != w) return NO_MATCH;
      ++pos;
    }
  }
  return pos;
}

struct GroupSpan {
  std::size_t begin = 0, end = 0;
};

// The pattern "^(?:-(ARCH))?(?:-(OS))?(?:-(ENV))?$" matched by backtracking:
// each optional part is tried present before absent, its words in list
// order, and the first combination that reaches the end of the text wins.
// This is the regular expression's leftmost-first choice of groups, without
// compiling a 200-word automaton on every run of a proxy.
bool match_from(std::string_view text, std::size_t pos, std::size_t part, std::optional<GroupSpan> (&groups)[3]) {
  if (part == 3) return pos == text.size();
  static constexpr std::span<const std::string_view> lists[3] = {ARCHITECTURES, OPERATING_SYSTEMS, ENVIRONMENTS};
  if (pos < text.size() && text[pos] == '-') {
    for (auto word : lists[part]) {
      std::size_t end = match_word(text, pos + 1, word);
      if (end == NO_MATCH) continue;
      groups[part] = GroupSpan{pos + 1, end};
      if (match_from(text, end, part + 1, groups)) return true;
    }
  }
  groups[part].reset();
  return match_from(text, pos, part + 1, groups);
}

}  // namespace

std::span<const std::string_view> architectures() { return ARCHITECTURES; }
std::span<const std::string_view> operating_systems() { return OPERATING_SYSTEMS; }
std::span<const std::string_view> environments() { return ENVIRONMENTS; }

std::optional<PartialTargetTuple> PartialTargetTuple::parse(std::string_view text) {
  if (text.empty()) return PartialTargetTuple{};
  // The words are ASCII: bytes that are not UTF-8 can never be part of a match.
  if (!::morvel::text::is_valid_utf8(text)) return std::nullopt;
  const std::string dashed = fmt::format("-{}", text);
  std::optional<GroupSpan> groups[3];
  if (!match_from(dashed, 0, 0, groups)) return std::nullopt;
  auto part = [&](const std::optional<GroupSpan>& g) -> std::optional<std::string> {
    if (!g) return std::nullopt;
    return dashed.substr(g->begin, g->end - g->begin);
  };
  return PartialTargetTuple{part(groups[0]), part(groups[1]), part(groups[2])};
}

std::string PartialTargetTuple::debug() const {
  return fmt::format("PartialTargetTuple {{ arch: {}, os: {}, env: {} }}", ::morvel::dbg::option_str(arch).render(),
                     ::morvel::dbg::option_str(os).render(), ::morvel::dbg::option_str(env).render());
}

std::optional<TargetTuple> TargetTuple::host_override(const Process& process) {
  for (std::string_view var : {"MORVEL_OVERRIDE_HOST_TUPLE", "MORVEL_OVERRIDE_HOST_TRIPLE"}) {
    if (auto v = process.non_empty_var(var)) return TargetTuple(std::move(*v));
  }
  return std::nullopt;
}

std::optional<TargetTuple> TargetTuple::from_host(const Process& process) {
  if (auto given = host_override(process)) return given;
  if (auto native = platform::native_host_tuple()) return TargetTuple(std::move(*native));
  return std::nullopt;
}

TargetTuple TargetTuple::host_or_fallback(const Process& process) {
  return from_host(process).value_or(TargetTuple(std::string(platform::FALLBACK_HOST_TUPLE)));
}

std::string TargetTuple::debug() const { return fmt::format("TargetTuple({})", ::morvel::text::debug_quote(text)); }

}  // namespace morvel::toolchain
