# The pattern engine of the workspace search: the `regex` crate, from the
# sources Debian installs (librust-regex-dev and the crates it needs), built
# offline by cargo into a static library behind the C interface of
# src/pattern_engine.h. Third-party code: built without our warnings and
# without the sanitizers (it is checked by its own test suite upstream).

set(VORN_CARGO_REGISTRY "/usr/share/cargo/registry" CACHE PATH
    "Folder of crate sources (Debian's librust-*-dev packages install them here)")
find_program(VORN_CARGO cargo HINTS "$ENV{CARGO_HOME}/bin" "$ENV{HOME}/.cargo/bin")
if(NOT VORN_CARGO)
  message(FATAL_ERROR "cargo not found: scripts/install-deps installs it, or set VORN_CARGO")
endif()
file(GLOB vorn_regex_sources LIST_DIRECTORIES true "${VORN_CARGO_REGISTRY}/regex-1.*")
if(NOT vorn_regex_sources)
  message(FATAL_ERROR "the regex crate sources are not in ${VORN_CARGO_REGISTRY}: install librust-regex-dev, "
                      "librust-aho-corasick-dev and librust-memchr-dev (scripts/install-deps)")
endif()

# Build trees that sit in the source tree (build/, build-sanitize/) share one
# cargo target folder, so the engine is compiled once per checkout.
get_filename_component(vorn_binary_parent "${CMAKE_BINARY_DIR}" DIRECTORY)
if(vorn_binary_parent STREQUAL PROJECT_SOURCE_DIR)
  set(vorn_cargo_target_default "${PROJECT_SOURCE_DIR}/build-cargo")
else()
  set(vorn_cargo_target_default "${CMAKE_BINARY_DIR}/cargo")
endif()
set(VORN_CARGO_TARGET_DIR "${vorn_cargo_target_default}" CACHE PATH "Cargo's target folder for the pattern engine")

set(vorn_engine_dir "${CMAKE_CURRENT_SOURCE_DIR}/pattern-engine")
set(vorn_engine_library "${VORN_CARGO_TARGET_DIR}/release/libvorn_pattern_engine.a")
add_custom_command(
  OUTPUT "${vorn_engine_library}"
  COMMAND "${CMAKE_COMMAND}" -E env "CARGO_TARGET_DIR=${VORN_CARGO_TARGET_DIR}"
          "${VORN_CARGO}" build --release --offline --locked --quiet
          --manifest-path "${vorn_engine_dir}/Cargo.toml"
          --config "source.crates-io.replace-with=\"vorn-local-sources\""
          --config "source.vorn-local-sources.directory=\"${VORN_CARGO_REGISTRY}\""
  DEPENDS "${vorn_engine_dir}/Cargo.toml" "${vorn_engine_dir}/Cargo.lock" "${vorn_engine_dir}/src/lib.rs"
  COMMENT "Building the pattern engine (regex crate) with cargo"
  VERBATIM)
add_custom_target(vorn_pattern_engine_build DEPENDS "${vorn_engine_library}")

add_library(vorn_pattern_engine STATIC IMPORTED GLOBAL)
set_target_properties(vorn_pattern_engine PROPERTIES IMPORTED_LOCATION "${vorn_engine_library}")
# What the Rust standard library inside the archive links against.
target_link_libraries(vorn_pattern_engine INTERFACE Threads::Threads ${CMAKE_DL_LIBS} m rt util gcc_s)
add_dependencies(vorn_pattern_engine vorn_pattern_engine_build)
