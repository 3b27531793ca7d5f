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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# pixfetch_add_library(<name> SOURCES <files...> [DEPS <pixfetch libs...>] [EXTERNAL <system libs...>])
# Builds the sources once as an object library <name>_obj, offers them as the
# static library <name> (which carries its dependencies for tests and tools),
# and records the objects for the bundled `pixfetch` library.
function(pixfetch_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;EXTERNAL" ${ARGN})
  add_library(${name}_obj OBJECT ${L_SOURCES})
  target_include_directories(${name}_obj PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_obj PUBLIC ${L_DEPS} ${L_EXTERNAL})
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_obj>)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_EXTERNAL})
  set_property(GLOBAL APPEND PROPERTY PIXFETCH_BUNDLE_OBJECTS ${name}_obj)
  set_property(GLOBAL APPEND PROPERTY PIXFETCH_BUNDLE_EXTERNAL ${L_EXTERNAL})
endfunction()
