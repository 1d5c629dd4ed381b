#include "toolchain/target_tuple.hpp"

#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/host.hpp"
#include "toolchain/debug_text.hpp"
#include "toolchain/env.hpp"

namespace morvel::toolchain {
namespace {

// The known words. Order matters: the pattern tries the alternatives in this
// order and the first one that lets the whole text match wins.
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

std::string join(std::span<const std::string_view> words) {
  return fmt::format("{}", fmt::join(words, "|"));
}

// Compiled once on first use; RE2 objects are safe to share between threads.
const RE2& target_pattern() {
  static const RE2* const re = new RE2(fmt::format("^(?:-({}))?(?:-({}))?(?:-({}))?$",
                                                   join(ARCHITECTURES), join(OPERATING_SYSTEMS),
                                                   join(ENVIRONMENTS)));
  return *re;
}

std::optional<std::string> group(const re2::StringPiece& g) {
  if (g.data() == nullptr) return std::nullopt;
  return std::string(g.data(), g.size());
}

}  // namespace

std::span<const std::string_view> architectures() { return ARCHITECTURES; }
std::span<const std::string_view> operating_systems() { return OPERATING_SYSTEMS; }
std::span<const std::string_view> environments() { return ENVIRONMENTS; }

std::optional<PartialTargetTuple> PartialTargetTuple::parse(std::string_view text) {
  if (text.empty()) return PartialTargetTuple{};
  const std::string dashed = fmt::format("-{}", text);
  re2::StringPiece groups[4];
  const RE2& re = target_pattern();
  if (!re.Match(dashed, 0, dashed.size(), RE2::ANCHOR_BOTH, groups, 4)) return std::nullopt;
  return PartialTargetTuple{group(groups[1]), group(groups[2]), group(groups[3])};
}

std::string PartialTargetTuple::debug() const {
  return fmt::format("PartialTargetTuple {{ arch: {}, os: {}, env: {} }}", detail::debug_optional_text(arch),
                     detail::debug_optional_text(os), detail::debug_optional_text(env));
}

std::optional<TargetTuple> TargetTuple::from_host() {
  for (const char* var : {"MORVEL_OVERRIDE_HOST_TUPLE", "MORVEL_OVERRIDE_HOST_TRIPLE"}) {
    if (auto v = detail::non_empty_env(var)) return TargetTuple(std::move(*v));
  }
  if (auto native = platform::native_host_tuple()) return TargetTuple(std::move(*native));
  return std::nullopt;
}

std::string TargetTuple::debug() const { return fmt::format("TargetTuple({})", detail::debug_quote(text)); }

}  // namespace morvel::toolchain
