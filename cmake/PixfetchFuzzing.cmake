# Coverage-guided fuzz targets (libFuzzer) and the replay of their committed
# corpora.
#
# With -DPIXFETCH_FUZZ=ON (Clang only) the whole tree is compiled with the
# fuzzer's coverage hooks and ASan/UBSan, and each target becomes a libFuzzer
# program; scripts/fuzz.sh builds and runs them. In every other build each
# target's entry point is linked into a GoogleTest program that feeds it
# every file of the target's committed corpus once, so a gcc build replays
# what the fuzzers found worth keeping.
option(PIXFETCH_FUZZ "Build the libFuzzer targets (needs Clang; configure with CC=clang CXX=clang++)" OFF)

if(PIXFETCH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PIXFETCH_FUZZ needs Clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(pixfetch_fuzzers)
endif()

# pixfetch_add_fuzzer(NAME <target> TEST <ReplayTestName> LABEL <label>
#                     SOURCES <files...> LIBS <targets...> CORPUS <dir> [DICT <file>])
function(pixfetch_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;TEST;LABEL;CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  set(dict "")
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE)
  endif()
  if(PIXFETCH_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(pixfetch_fuzzers ${F_NAME})
    set_property(GLOBAL APPEND PROPERTY PIXFETCH_FUZZ_MANIFEST
                 "${F_NAME} $<TARGET_FILE:${F_NAME}> ${corpus} ${dict}")
  elseif(PIXFETCH_BUILD_TESTS)
    pixfetch_add_test(NAME ${F_NAME}_replay LABEL ${F_LABEL}
      SOURCES ${PROJECT_SOURCE_DIR}/hardening/tests/fuzz_corpus_replay_test.cpp ${F_SOURCES}
      LIBS ${F_LIBS})
    target_compile_definitions(${F_NAME}_replay PRIVATE
      PIXFETCH_FUZZ_CORPUS="${corpus}" PIXFETCH_FUZZ_TEST=${F_TEST})
  endif()
endfunction()

# Writes fuzzers.txt into the build tree: one line per target with its name,
# program, corpus and dictionary, for scripts/fuzz.sh.
function(pixfetch_write_fuzz_manifest)
  if(NOT PIXFETCH_FUZZ)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY PIXFETCH_FUZZ_MANIFEST)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()
