set(XERA_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize takes them")
option(XERA_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
# GNU ld (bfd) links every program and library. It derives the range that the loader makes read-only after
# relocation (PT_GNU_RELRO) from the loaded segment that holds those sections, and leaves the range out where
# none does, so the loader can always protect it. With mold 1.10 a test program's range once began a page
# below its mapped memory, and it could not start. Every link is checked all the same (see Targets.cmake).
add_link_options(-fuse-ld=bfd)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports overlapping copies in plain std::string concatenations.
  add_compile_options(-Wno-restrict)
endif()

if(XERA_SANITIZE)
  add_compile_options(-fsanitize=${XERA_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_definitions(XERA_SANITIZED)
  add_link_options(-fsanitize=${XERA_SANITIZE})
endif()
if(XERA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_program(CCACHE ccache)
if(CCACHE)
  # Paths relative to the checkout let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()
