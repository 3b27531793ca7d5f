# pixfetch_add_test(NAME <exe> LABEL <label> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>])
# Builds one GoogleTest program and registers each of its tests with CTest,
# labelled with the folder it tests.
if(PIXFETCH_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(pixfetch_add_test)
  if(NOT PIXFETCH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY PIXFETCH_TEST_SOURCES ${abs})
  endforeach()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# pixfetch_add_test_helper(NAME <exe> SOURCES <files...> [LIBS <targets...>])
# Builds a program that tests start (not a test itself), only when tests are
# built; its files count as listed for the tests-folder check.
function(pixfetch_add_test_helper)
  if(NOT PIXFETCH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(H "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${H_NAME} ${H_SOURCES})
  foreach(src IN LISTS H_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY PIXFETCH_TEST_SOURCES ${abs})
  endforeach()
  target_link_libraries(${H_NAME} PRIVATE ${H_LIBS})
endfunction()

# pixfetch_add_library(<name> SOURCES <files...> [DEPS <pixfetch libs...>] [EXTERNAL <system libs...>]
#                      [BUILD_TREE_DEFINITIONS <definitions...>])
# Builds the sources once as an object library <name>_obj, offers them as the
# static library <name> (which carries its dependencies for tests and tools),
# and records the objects for the bundled `pixfetch` library.
# BUILD_TREE_DEFINITIONS are compiled into <name> only, never into the
# bundle, which is installed: the sources are then built a second time for
# <name> with them (<name>_tree_obj).
function(pixfetch_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;EXTERNAL;BUILD_TREE_DEFINITIONS" ${ARGN})
  add_library(${name}_obj OBJECT ${L_SOURCES})
  target_include_directories(${name}_obj PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_obj PUBLIC ${L_DEPS} ${L_EXTERNAL})
  set(folder_objects ${name}_obj)
  if(L_BUILD_TREE_DEFINITIONS)
    add_library(${name}_tree_obj OBJECT ${L_SOURCES})
    target_include_directories(${name}_tree_obj PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_tree_obj PUBLIC ${L_DEPS} ${L_EXTERNAL})
    target_compile_definitions(${name}_tree_obj PRIVATE ${L_BUILD_TREE_DEFINITIONS})
    set(folder_objects ${name}_tree_obj)
  endif()
  add_library(${name} STATIC $<TARGET_OBJECTS:${folder_objects}>)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_EXTERNAL})
  set_property(GLOBAL APPEND PROPERTY PIXFETCH_BUNDLE_OBJECTS ${name}_obj)
  set_property(GLOBAL APPEND PROPERTY PIXFETCH_BUNDLE_EXTERNAL ${L_EXTERNAL})
endfunction()

# Every source file in a tests/ folder must belong to a test program: test
# programs list their files by name, and a file that none lists would
# otherwise be left out without a word.
function(pixfetch_check_test_sources)
  if(NOT PIXFETCH_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE present ${PROJECT_SOURCE_DIR}/*/tests/*.cpp)
  list(FILTER present EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/build")
  if(NOT PIXFETCH_BUILD_GUI)
    list(FILTER present EXCLUDE REGEX "/(app|tools|platform/gui)/tests/")
  endif()
  get_property(listed GLOBAL PROPERTY PIXFETCH_TEST_SOURCES)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed)
      message(FATAL_ERROR "${file} is in a tests folder but no test program lists it")
    endif()
  endforeach()
endfunction()
