# Install rules and the Debian package, included from the top-level CMakeLists.txt after the
# k4z-verify target exists.
#
#   cmake --install BUILD [--prefix P]    P/bin/k4z-verify, P/share/man/man1/k4z-verify.1,
#                                         P/share/doc/k4z-verify/{README.md,LICENSE}
#   cpack -G DEB --config BUILD/CPackConfig.cmake
#                                         k4z-verify_0.2.0~alpha_ARCH.deb, installed under /usr

include(GNUInstallDirs)

set(K4Z_PACKAGE_NAME k4z-verify)
# Debian orders "~" before everything, so 0.2.0~alpha sorts before the final 0.2.0.
set(K4Z_PACKAGE_VERSION "${PROJECT_VERSION}~alpha")
set(K4Z_PACKAGE_MAINTAINER "k4z-verify maintainers <maintainers@k4z-verify.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
# The docs directory carries the command's name, not the CMake project's (k4z_verify).
set(K4Z_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${K4Z_PACKAGE_NAME}")

# One component, so that the package holds these files and nothing that another directory might
# install.
set(K4Z_COMPONENT k4z)
install(TARGETS k4z-verify RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${K4Z_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/man/k4z-verify.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT ${K4Z_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${K4Z_INSTALL_DOCDIR}" COMPONENT ${K4Z_COMPONENT})

set(CPACK_PACKAGE_NAME "${K4Z_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${K4Z_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "k4z-verify")
set(CPACK_PACKAGE_CONTACT "${K4Z_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline verifier for evidence bundles")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${K4Z_COMPONENT};/")
find_program(K4Z_DPKG dpkg)
if(NOT DEFINED CPACK_GENERATOR)
  if(K4Z_DPKG)
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_DEBIAN_PACKAGE_NAME "${K4Z_PACKAGE_NAME}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${K4Z_PACKAGE_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${K4Z_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY first, as the synopsis; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "k4z-verify reads one evidence bundle, a JSON document that records an
automated decision with the evidence around it. It judges the bundle's
eight evidence controls, and the locks of the federal cryptographic
profile, and prints a summary, a Markdown report or a JSON document.
The exit status gives the overall verdict. The verifier contacts nothing;
its output depends only on the bundle and the chosen mode.")
if(K4Z_DPKG)
  execute_process(COMMAND "${K4Z_DPKG}" --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# A static executable depends on nothing. Otherwise the program needs the C and C++ runtimes
# only (libstdc++6 brings libgcc-s1): dpkg-shlibdeps (package dpkg-dev) works out the exact
# versions; without it the runtimes are named unversioned.
find_program(K4Z_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(K4Z_STATIC_EXECUTABLE AND NOT K4Z_SANITIZE)
  # Nothing to depend on.
elseif(K4Z_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
