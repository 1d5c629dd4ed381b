# Third-party libraries, all from Debian packages (scripts/deps installs them).
# Start-up cost matters: the release executable is linked statically, libcurl
# included (see below); nothing of libcurl runs on the proxy road.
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
morvel_static_lib(MORVEL_SSL_A ssl libssl-dev)
morvel_static_lib(MORVEL_CARES_A cares libc-ares-dev)
morvel_static_lib(MORVEL_NGHTTP2_A nghttp2 libnghttp2-dev)

# OpenSSL for code of our own (the tests' TLS server): the static archives in
# a static build, so that one copy of OpenSSL is linked, the same that
# libcurl uses.
add_library(morvel_openssl INTERFACE)
if(MORVEL_STATIC)
  target_link_libraries(morvel_openssl INTERFACE ${MORVEL_SSL_A} ${MORVEL_CRYPTO_A} Threads::Threads)
else()
  find_package(OpenSSL REQUIRED)
  target_link_libraries(morvel_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
endif()

# libcurl. A static executable cannot dlopen it safely, and Debian's own
# libcurl.a needs Kerberos and other libraries Debian ships only shared; so a
# static build links a libcurl built by scripts/curl from Debian's curl source
# with OpenSSL, c-ares, nghttp2, zlib and zstd only (cached in .cache/curl,
# built once). Otherwise the system's shared libcurl is used, as a
# distribution packager would link it.
add_library(morvel_curl INTERFACE)
if(MORVEL_STATIC)
  set(MORVEL_CURL_CACHE "${PROJECT_SOURCE_DIR}/.cache/curl" CACHE PATH "Where scripts/curl keeps the static libcurl")
  message(STATUS "static libcurl: scripts/curl (a few minutes the first time)")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/curl" "${MORVEL_CURL_CACHE}"
    OUTPUT_VARIABLE _curl_out RESULT_VARIABLE _curl_rc)
  if(NOT _curl_rc EQUAL 0)
    message(FATAL_ERROR "scripts/curl could not build the static libcurl (see above)")
  endif()
  string(STRIP "${_curl_out}" _curl_out)
  string(REGEX REPLACE ".*\n" "" MORVEL_CURL_PREFIX "${_curl_out}")
  message(STATUS "static libcurl: ${MORVEL_CURL_PREFIX}")
  target_include_directories(morvel_curl SYSTEM BEFORE INTERFACE "${MORVEL_CURL_PREFIX}/include")
  target_compile_definitions(morvel_curl INTERFACE CURL_STATICLIB)
  target_link_libraries(morvel_curl INTERFACE "${MORVEL_CURL_PREFIX}/lib/libcurl.a"
    ${MORVEL_CARES_A} ${MORVEL_NGHTTP2_A} ${MORVEL_ZSTD_A} ${MORVEL_Z_A} ${MORVEL_SSL_A} ${MORVEL_CRYPTO_A}
    Threads::Threads)
else()
  pkg_check_modules(MORVEL_LIBCURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(morvel_curl INTERFACE PkgConfig::MORVEL_LIBCURL)
endif()
