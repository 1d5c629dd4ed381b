# Third-party libraries, all from Debian packages (scripts/deps installs them).
# Each library's static archive is found here and linked by the morvel
# library that uses it; the release executable is fully static, so nothing is
# ever loaded at run time (see ARCHITECTURE.md on downloads).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(morvel_require_header header package)
  find_path(_found_${package} ${header})
  if(NOT _found_${package})
    message(FATAL_ERROR "missing ${header}: install the Debian package ${package} (run scripts/deps)")
  endif()
endfunction()

morvel_require_header(fmt/format.h libfmt-dev)
morvel_require_header(toml++/toml.h libtomlplusplus-dev)
morvel_require_header(asio.hpp libasio-dev)
morvel_require_header(re2/re2.h libre2-dev)
morvel_require_header(curl/curl.h libcurl4-openssl-dev)
morvel_require_header(zstd.h libzstd-dev)
morvel_require_header(lzma.h liblzma-dev)
morvel_require_header(zlib.h zlib1g-dev)
morvel_require_header(openssl/evp.h libssl-dev)
morvel_require_header(cmark.h libcmark-dev)

function(morvel_static_lib var name package)
  find_library(${var} NAMES lib${name}.a)
  if(NOT ${var})
    message(FATAL_ERROR "missing lib${name}.a: install the Debian package ${package} (run scripts/deps)")
  endif()
endfunction()
morvel_static_lib(MORVEL_RE2_A re2 libre2-dev)
morvel_static_lib(MORVEL_ZSTD_A zstd libzstd-dev)
morvel_static_lib(MORVEL_LZMA_A lzma liblzma-dev)
morvel_static_lib(MORVEL_Z_A z zlib1g-dev)
morvel_static_lib(MORVEL_CRYPTO_A crypto libssl-dev)
morvel_static_lib(MORVEL_CMARK_A cmark libcmark-dev)
