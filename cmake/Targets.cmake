# The kinds of target that a folder can declare. A target sees only the headers of what it links.

enable_testing()
include(GoogleTest)

add_custom_target(benchmarks)
add_custom_target(fuzzers)
# Every generated source, for the static checks.
add_custom_target(generated)

# Every program and library the build links is refused (removed, and the link fails) when the loader could
# not start it for its read-only-after-relocation range: tools/check_relro.py.
foreach(rule CMAKE_CXX_LINK_EXECUTABLE CMAKE_CXX_CREATE_SHARED_LIBRARY CMAKE_CXX_CREATE_SHARED_MODULE)
  set(${rule} "${${rule}} && ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/check_relro.py <TARGET>")
endforeach()

# A static library's symbols never become exports of whatever links it.
set(XERA_HIDE_ARCHIVES LINKER:--exclude-libs,ALL)

function(xera_folder path)
  add_subdirectory(${path} ${CMAKE_BINARY_DIR}/obj/${path})
endfunction()

# xera_library(name [SHARED] [SOURCES files...] [PUBLIC libraries...] [PRIVATE libraries...])
# Static unless SHARED, header-only without SOURCES. The folder's include/ is its public interface.
function(xera_library name)
  cmake_parse_arguments(arg "SHARED" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT arg_SOURCES)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
    set(scope INTERFACE)
  else()
    if(arg_SHARED)
      add_library(${name} SHARED ${arg_SOURCES})
      target_link_options(${name} PRIVATE ${XERA_HIDE_ARCHIVES})
    else()
      add_library(${name} STATIC ${arg_SOURCES})
    endif()
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    set(scope PUBLIC)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} ${scope} include)
  endif()
endfunction()

# xera_health_library(name ...) takes xera_library's arguments: a static library that is also built into
# libxerahealthlib and sees lib/public/. Unit tests and stand-ins link these; the Python modules, and any
# program that links a library which does, link `xerahealthlib` alone, so that its state exists once.
function(xera_health_library name)
  xera_library(${name} ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/lib/public)
  set_property(GLOBAL APPEND PROPERTY XERA_HEALTH_LIBRARIES ${name})
endfunction()

function(xera_finish_health_library)
  get_property(members GLOBAL PROPERTY XERA_HEALTH_LIBRARIES)
  if(members)
    list(TRANSFORM members REPLACE ".+" "$<TARGET_OBJECTS:\\0>" OUTPUT_VARIABLE objects)
    xera_library(xerahealthlib SHARED SOURCES ${objects} PUBLIC xerabase PRIVATE ${members})
    set(exports ${PROJECT_SOURCE_DIR}/cmake/c_exports.map)
    target_link_options(xerahealthlib PRIVATE LINKER:--version-script=${exports})
    set_property(TARGET xerahealthlib APPEND PROPERTY LINK_DEPENDS ${exports})
    target_include_directories(xerahealthlib INTERFACE ${PROJECT_SOURCE_DIR}/lib/public
                               $<TARGET_PROPERTY:xera_status,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endfunction()

# xera_python_module(name SOURCES files... LIBRARIES libraries...): importable from build/python/.
function(xera_python_module name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE Python3::Module ${arg_LIBRARIES})
  target_link_options(${name} PRIVATE ${XERA_HIDE_ARCHIVES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python)
endfunction()

# xera_program(name SOURCES files... LIBRARIES libraries...): an executable in build/bin/.
function(xera_program name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  if(NOT XERA_FUZZ)
    target_link_options(${name} PRIVATE ${XERA_HIDE_ARCHIVES})
  endif()
endfunction()

# xera_test(name SOURCES ... LIBRARIES ...): GoogleTest cases. CTest runs each in a process of its own.
function(xera_test name)
  xera_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE test_main)
  # Test bodies are not worth optimising, and GoogleTest's macros make that slow.
  target_compile_options(${name} PRIVATE -O0)
  gtest_discover_tests(${name} TEST_PREFIX ${name}: NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# xera_benchmark(name SOURCES ... LIBRARIES ...): built and run by `make bench`. Name it *_bench.
function(xera_benchmark name)
  xera_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE bench_main)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(benchmarks ${name})
endfunction()

# Where the fuzz targets' seed inputs (<target>/, a file each) and dictionaries (<target>.dict) go.
set(XERA_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/seeds)

# xera_fuzzer(name SOURCES ... LIBRARIES ... [SEEDS folder] [DICTIONARY file]): built and run by `make fuzz`.
# Name it *_fuzz. SEEDS and DICTIONARY, in the source folder, are its seed inputs and dictionary.
function(xera_fuzzer name)
  cmake_parse_arguments(arg "" "SEEDS;DICTIONARY" "SOURCES;LIBRARIES" ${ARGN})
  xera_program(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES})
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  if(NOT XERA_FUZZ)
    return()
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(steps)
  set(inputs)
  if(arg_SEEDS)
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${arg_SEEDS})
    file(GLOB seeds CONFIGURE_DEPENDS ${folder}/*)
    list(APPEND inputs ${seeds})
    list(APPEND steps COMMAND ${CMAKE_COMMAND} -E rm -rf ${XERA_FUZZ_SEEDS}/${name}
         COMMAND ${CMAKE_COMMAND} -E copy_directory ${folder} ${XERA_FUZZ_SEEDS}/${name})
  endif()
  if(arg_DICTIONARY)
    set(dictionary ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DICTIONARY})
    list(APPEND inputs ${dictionary})
    list(APPEND steps COMMAND ${CMAKE_COMMAND} -E copy ${dictionary} ${XERA_FUZZ_SEEDS}/${name}.dict)
  endif()
  if(steps)
    set(stamp ${XERA_FUZZ_SEEDS}/.${name}.stamp)
    add_custom_command(OUTPUT ${stamp} ${steps} COMMAND ${CMAKE_COMMAND} -E touch ${stamp} DEPENDS ${inputs}
                       COMMENT "Copying the seeds of ${name}" VERBATIM)
    add_custom_target(${name}_seeds DEPENDS ${stamp})
    add_dependencies(fuzzers ${name}_seeds)
  endif()
endfunction()

# xera_fuzz_seeds(name SOURCES ... LIBRARIES ...): a program that the fuzz build runs as `name FOLDER` once
# built, to write the seed inputs and dictionaries of fuzz targets into FOLDER as xera_fuzzer places them,
# where they are made from what the program links (the type records, say) rather than kept as files.
function(xera_fuzz_seeds name)
  xera_program(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  if(XERA_FUZZ)
    set(stamp ${XERA_FUZZ_SEEDS}/.${name}.stamp)
    # The program writes and ends; what it keeps for its whole life is no leak.
    add_custom_command(OUTPUT ${stamp}
                       COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${name}>
                               ${XERA_FUZZ_SEEDS}
                       COMMAND ${CMAKE_COMMAND} -E touch ${stamp} DEPENDS ${name}
                       COMMENT "Writing fuzz seeds with ${name}" VERBATIM)
    add_custom_target(${name}_run DEPENDS ${stamp})
    add_dependencies(fuzzers ${name}_run)
  endif()
endfunction()

# xera_type_library(name [OBJECT] LIBRARY file [PUBLIC libraries...]): a shared library whose sources
# tools/apigen writes from the library file and its schemas into build/generated/<name>/. With OBJECT, a
# binding that is compiled into the one program or module that links it: its objects go straight into
# that target, so the loaders, which nothing names, are not left out as an archive's would be.
function(xera_type_library name)
  cmake_parse_arguments(arg "OBJECT" "LIBRARY" "PUBLIC" ${ARGN})
  set(generator ${PROJECT_SOURCE_DIR}/tools/apigen/apigen.py)
  set(library ${CMAKE_CURRENT_SOURCE_DIR}/${arg_LIBRARY})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${generator} --library ${library} --list
                  OUTPUT_VARIABLE listing ERROR_VARIABLE refusal RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${refusal}")
  endif()
  string(REGEX MATCH "inputs=([^\n]*)" _ "${listing}")
  set(inputs ${CMAKE_MATCH_1})
  string(REGEX MATCH "patterns=([^\n]*)" _ "${listing}")
  set(patterns ${CMAKE_MATCH_1})
  string(REGEX MATCH "outputs=([^\n]*)" _ "${listing}")
  set(outputs ${CMAKE_MATCH_1})
  # A schema file that appears, or a changed library file, needs a new configuration.
  file(GLOB matched CONFIGURE_DEPENDS ${patterns})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
  file(GLOB tooling CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/apigen/*.py
       ${PROJECT_SOURCE_DIR}/tools/apigen/templates/*.j2)

  set(out ${CMAKE_BINARY_DIR}/generated/${name})
  list(TRANSFORM outputs PREPEND ${out}/)
  set(stamp ${out}/.stamp)
  # Unchanged sources keep their times, so only what a schema change touches recompiles.
  add_custom_command(OUTPUT ${stamp} BYPRODUCTS ${outputs}
                     COMMAND ${Python3_EXECUTABLE} ${generator} --library ${library} --out ${out}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${inputs} ${tooling}
                     COMMENT "Generating the types of ${name}" VERBATIM)
  add_custom_target(${name}_sources DEPENDS ${stamp})
  add_dependencies(generated ${name}_sources)

  list(FILTER outputs INCLUDE REGEX "\\.cpp$")
  if(arg_OBJECT)
    add_library(${name} OBJECT ${outputs})
  else()
    add_library(${name} SHARED ${outputs})
    target_link_options(${name} PRIVATE ${XERA_HIDE_ARCHIVES})
  endif()
  add_dependencies(${name} ${name}_sources)
  target_include_directories(${name} PUBLIC ${out})
  target_link_libraries(${name} PUBLIC quelo ${arg_PUBLIC})
endfunction()
