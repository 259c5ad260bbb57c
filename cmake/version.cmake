# The version, read from its one source (cmake/version-source.cmake) into PROJECT_VERSION and
# K4Z_PRERELEASE, spelled once per ecosystem:
#
#   K4Z_VERSION         0.2.0-alpha   <k4z/version.h>, k4z-batch --version, the CMake and
#                                     pkg-config packages, the tarball; by hand, checked by the
#                                     versions test: the man pages and web/package.json
#   K4Z_DEBIAN_VERSION  0.2.0~alpha   the Debian packages and their changelog
#
# The program's own version text in its outputs ("k4z-verify v0.2-alpha-preview") is part of
# the output contract and is not derived from this.
if(K4Z_PRERELEASE)
  set(K4Z_VERSION "${PROJECT_VERSION}-${K4Z_PRERELEASE}")
  set(K4Z_DEBIAN_VERSION "${PROJECT_VERSION}~${K4Z_PRERELEASE}")
else()
  set(K4Z_VERSION "${PROJECT_VERSION}")
  set(K4Z_DEBIAN_VERSION "${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${K4Z_VERSION_SOURCE}")

include(GNUInstallDirs)

# Generated into the build tree (never the source tree, so that include/k4z holds only what is
# written by hand) and installed beside the other public headers.
set(K4Z_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated/include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.h.in"
               "${K4Z_GENERATED_INCLUDE_DIR}/k4z/version.h" @ONLY)
target_include_directories(k4z_core PUBLIC $<BUILD_INTERFACE:${K4Z_GENERATED_INCLUDE_DIR}>)
install(FILES "${K4Z_GENERATED_INCLUDE_DIR}/k4z/version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/k4z" COMPONENT library)
