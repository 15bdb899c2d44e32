# Each component is a static library built from src/, with public headers in include/,
# and one test binary built from tests/ (when it has any). A component that is also a
# program keeps its entry in src/main/main.cpp.
set(VESK_WARNINGS -Wall -Wextra)
# The test command (scripts/test.sh, which CI runs) turns this on, so that a new warning
# stops CI.
if(VESK_WERROR)
  list(APPEND VESK_WARNINGS -Werror)
endif()

# GCC 12 takes a memcpy inside libstdc++ 12's own std::string code (where a literal and a
# string are joined with +) for one whose source and destination may overlap, and warns
# -Wrestrict from the library's header: a false alarm of that compiler, in code that is
# not ours. The files where it fires have that one warning off, under GCC alone.
function(vesk_no_restrict_warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()

function(vesk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  # A program's entry lives in src/main/ and stays out of the library, so that test
  # binaries can bring their own main.
  list(FILTER _src EXCLUDE REGEX "/src/main/")
  if(_src)
    add_library(${name} STATIC ${_src})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  endif()
  vesk_component_tests(${name} ${ARG_TEST_DEPS})
  vesk_component_fuzzers(${name})
endfunction()

function(vesk_component_tests name)
  if(NOT VESK_TESTS)
    return()
  endif()
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name}_tests ${_tests})
  target_link_libraries(${name}_tests PRIVATE ${name} ${ARGN} vesk_testing
    GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name}_tests PRIVATE ${VESK_WARNINGS})
  target_compile_definitions(${name}_tests PRIVATE
    VESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VESK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VESK_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Every fuzz/*.cpp of a component is a target named after its file, linked with the
# component. Under VESK_FUZZ (clang) it is a libFuzzer program, which scripts/fuzz.sh runs;
# in the test build it has the test kit's seed driver for its entry instead, and a test,
# <target>.seeds, runs it once over each of its seed inputs under that build's sanitizers.
function(vesk_component_fuzzers name)
  if(NOT VESK_FUZZ AND NOT VESK_TESTS)
    return()
  endif()
  file(GLOB _fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(_f ${_fuzzers})
    get_filename_component(_stem ${_f} NAME_WE)
    add_executable(${_stem} ${_f})
    target_link_libraries(${_stem} PRIVATE ${name})
    target_compile_options(${_stem} PRIVATE ${VESK_WARNINGS})
    if(VESK_FUZZ)
      target_compile_options(${_stem} PRIVATE -fsanitize=fuzzer)
      target_link_options(${_stem} PRIVATE -fsanitize=fuzzer)
    else()
      target_link_libraries(${_stem} PRIVATE vesk_fuzz_seed_driver)
    endif()
    vesk_fuzz_seeds(${_stem})
  endforeach()
endfunction()

# The seed inputs of the fuzz target `stem`: the files of the component's
# fuzz/seeds/<stem>/, copied into ${PROJECT_BINARY_DIR}/fuzz-seeds/<stem>/, where a
# component may add inputs it makes at build time by making the target <stem>_seeds depend
# on them. The seed test runs over that directory, and scripts/fuzz.sh starts its corpus
# from it.
function(vesk_fuzz_seeds stem)
  set(_dir ${PROJECT_BINARY_DIR}/fuzz-seeds/${stem})
  file(GLOB _seeds CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${stem}/*)
  # Afresh at each configure, so that a seed removed from the tree is gone here too.
  file(REMOVE_RECURSE ${_dir})
  file(MAKE_DIRECTORY ${_dir})
  foreach(_seed ${_seeds})
    get_filename_component(_name ${_seed} NAME)
    configure_file(${_seed} ${_dir}/${_name} COPYONLY)
  endforeach()
  add_custom_target(${stem}_seeds ALL)
  if(VESK_TESTS AND NOT VESK_FUZZ)
    add_test(NAME ${stem}.seeds COMMAND ${stem} ${_dir})
  endif()
endfunction()
