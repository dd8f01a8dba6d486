# BLAKE3 from the official C sources that Debian ships inside the blake3 crate
# (package librust-blake3-dev), compiled with their SIMD kernels and runtime CPU
# dispatch. Third-party code: built without our warnings-as-errors.

set(VORN_BLAKE3_C_DIR "" CACHE PATH "Folder holding the official BLAKE3 C sources (blake3.c, blake3_dispatch.c, ...)")
if(NOT VORN_BLAKE3_C_DIR)
  file(GLOB blake3_candidates LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
  list(FILTER blake3_candidates INCLUDE REGEX "/blake3-[0-9][^/]*/c$")
  if(blake3_candidates)
    # The folder is versioned (blake3-1.3.1/c); take the newest.
    list(SORT blake3_candidates COMPARE NATURAL ORDER DESCENDING)
    list(GET blake3_candidates 0 blake3_found)
    set(VORN_BLAKE3_C_DIR ${blake3_found} CACHE PATH "Folder holding the official BLAKE3 C sources" FORCE)
  endif()
endif()
if(NOT EXISTS ${VORN_BLAKE3_C_DIR}/blake3.c OR NOT EXISTS ${VORN_BLAKE3_C_DIR}/blake3_dispatch.c)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/install-deps) "
                      "or set VORN_BLAKE3_C_DIR to the c/ folder of the blake3 sources")
endif()
message(STATUS "BLAKE3 C sources: ${VORN_BLAKE3_C_DIR}")

set(blake3_sources
  ${VORN_BLAKE3_C_DIR}/blake3.c
  ${VORN_BLAKE3_C_DIR}/blake3_dispatch.c
  ${VORN_BLAKE3_C_DIR}/blake3_portable.c)
set(blake3_definitions)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32)
  list(APPEND blake3_sources
    ${VORN_BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
    ${VORN_BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
    ${VORN_BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
    ${VORN_BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  list(APPEND blake3_sources ${VORN_BLAKE3_C_DIR}/blake3_neon.c)
  list(APPEND blake3_definitions BLAKE3_USE_NEON=1)
else()
  list(APPEND blake3_definitions BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(vorn_blake3 STATIC ${blake3_sources})
target_include_directories(vorn_blake3 SYSTEM PUBLIC ${VORN_BLAKE3_C_DIR})
target_compile_definitions(vorn_blake3 PRIVATE ${blake3_definitions})
# Hashing is a hot path: optimise it even in debug configurations.
target_compile_options(vorn_blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:-O3>)
