# What `cmake --install` puts under the prefix: the network library
# libpixfetch.a with its public headers under include/pixfetch/<folder>/, the
# socket library it loads at run time, the programs, a CMake package
# (find_package(Pixfetch) gives Pixfetch::pixfetch) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(PIXFETCH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pixfetch)

install(TARGETS pixfetch EXPORT PixfetchTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Beside the static library, where the installed programs' run path and the
# run path the package gives its users lead.
install(TARGETS pixws2 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

foreach(folder IN LISTS PIXFETCH_NET_FOLDERS)
  install(DIRECTORY ${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixfetch/${folder}
    FILES_MATCHING PATTERN "*.h"
    PATTERN tests EXCLUDE
    PATTERN fuzz EXCLUDE
    PATTERN gui EXCLUDE)
endforeach()

foreach(program pixget pixfetch-viewer)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pixfetch)

install(EXPORT PixfetchTargets NAMESPACE Pixfetch:: DESTINATION ${PIXFETCH_CMAKE_DIR})
configure_package_config_file(cmake/PixfetchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PixfetchConfig.cmake
  INSTALL_DESTINATION ${PIXFETCH_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PixfetchConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PixfetchConfig.cmake ${PROJECT_BINARY_DIR}/PixfetchConfigVersion.cmake
  DESTINATION ${PIXFETCH_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so the installed
# tree can be moved.
set(PIXFETCH_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PIXFETCH_PC_TO_PREFIX "/${PIXFETCH_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" PIXFETCH_PC_TO_PREFIX "${PIXFETCH_PC_TO_PREFIX}")
set(PIXFETCH_PC_EXTRA_LIBS "")
if(PIXFETCH_SANITIZE)
  set(PIXFETCH_PC_EXTRA_LIBS " -fsanitize=address,undefined -Wl,--disable-new-dtags")
endif()
configure_file(cmake/pixfetch.pc.in ${PROJECT_BINARY_DIR}/pixfetch.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pixfetch.pc DESTINATION ${PIXFETCH_PKGCONFIG_DIR})
