# libFuzzer targets. They need clang++ and its libFuzzer runtime; the native
# preset compiles with g++, so clang++ is invoked directly. A probe at
# configure time makes sure the runtime links before any target is added.
#
#   qm_fuzz_test(NAME SEEDS script DICT file MAX_LEN n SOURCES ...
#                [INCLUDES ...] [DEPENDS ...])
# builds NAME from SOURCES and the PPF library (QM_PPF_SOURCES, from
# ppf/CMakeLists.txt) and adds the test NAME: 20 s of fuzzing from the
# seeds SEEDS writes, with the dictionary DICT, inputs up to MAX_LEN bytes
# (tests/unit/fuzz_run.sh).
set(QM_FUZZ_RUN ${CMAKE_CURRENT_LIST_DIR}/fuzz_run.sh)
find_program(QM_CLANGXX NAMES clang++ clang++-14)
set(QM_FUZZ_CXX "")
if(QM_CLANGXX)
  set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${QM_CLANGXX} -fsanitize=fuzzer,address probe.cpp -o probe
                  WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE probe_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(QM_FUZZ_CXX ${QM_CLANGXX})
  else()
    message(STATUS "${QM_CLANGXX} cannot link libFuzzer; no fuzz tests")
  endif()
else()
  message(STATUS "clang++ with libFuzzer not found; no fuzz tests")
endif()

function(qm_fuzz_test name)
  cmake_parse_arguments(F "" "SEEDS;DICT;MAX_LEN" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  if(NOT QM_FUZZ_CXX)
    return()
  endif()
  list(APPEND F_SOURCES ${QM_PPF_SOURCES})
  list(APPEND F_DEPENDS ${QM_PPF_HEADERS})
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name})
  list(TRANSFORM F_INCLUDES PREPEND -I OUTPUT_VARIABLE include_flags)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${QM_FUZZ_CXX} -std=c++17 -g -O1
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -pthread
            ${include_flags} ${F_SOURCES} -o ${exe}
    DEPENDS ${F_SOURCES} ${F_DEPENDS}
    COMMENT "Building the fuzz target ${name} with ${QM_FUZZ_CXX}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  add_test(NAME ${name}
           COMMAND bash ${QM_FUZZ_RUN} ${exe} ${CMAKE_CURRENT_BINARY_DIR}/${name}_work 20
                   ${F_SEEDS} ${F_DICT} ${F_MAX_LEN})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
