# Shared compile settings: every morvel target links this INTERFACE target.
add_library(morvel_warnings INTERFACE)
target_compile_options(morvel_warnings INTERFACE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor
  -Wno-missing-field-initializers)
if(MORVEL_WERROR)
  target_compile_options(morvel_warnings INTERFACE -Werror)
endif()
target_include_directories(morvel_warnings INTERFACE ${PROJECT_SOURCE_DIR}/src)
# fmt's engine is compiled once, in src/fmt, and linked statically, so that
# start-up loads no extra shared library. toml++ is only read with (our writers are our own emitters); its formatters
# would be the one user of libm, a shared library every proxy run would load.
target_compile_definitions(morvel_warnings INTERFACE TOML_ENABLE_FORMATTERS=0)
target_link_libraries(morvel_warnings INTERFACE morvel_fmt)
if(MORVEL_SANITIZE)
  target_compile_options(morvel_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The sanitizers' checks confuse g++'s flow analysis at -O1: it then warns
  # of uninitialised reads inside the standard library that cannot happen.
  target_compile_options(morvel_warnings INTERFACE -Wno-maybe-uninitialized)
  target_link_options(morvel_warnings INTERFACE -fsanitize=address,undefined)
endif()

# Declares one library per source directory with the morvel libraries it may use.
#   morvel_library(NAME morvel_utils SOURCES a.cpp b.cpp DEPS morvel_errors)
function(morvel_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS;SYSTEM" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  if(MORVEL_UNITY_BUILD)
    set_target_properties(${L_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_link_libraries(${L_NAME} PUBLIC morvel_warnings ${L_DEPS} ${L_SYSTEM})
endfunction()

# Every function and object in its own section, so the linker can drop what
# the executable never calls: a smaller image maps and relocates faster, and
# start-up is what every proxied tool call pays.
target_compile_options(morvel_warnings INTERFACE -ffunction-sections -fdata-sections)
