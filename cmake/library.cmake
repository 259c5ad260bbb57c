# Installs the library with its public headers and a CMake package, so that another program can
# find_package(k4z) and link k4z::core.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(k4z_core PROPERTIES EXPORT_NAME core)
# The public headers need C++17 (std::optional, std::string_view); a consumer gets at least that
# whatever its compiler defaults to, and keeps a later standard it asks for itself.
target_compile_features(k4z_core INTERFACE cxx_std_17)
# Consumers write #include <k4z/verify.h>.
target_include_directories(k4z_core INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS k4z_core EXPORT k4zTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
# The public headers, and nothing from src/.
install(DIRECTORY include/k4z/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/k4z COMPONENT library)

install(EXPORT k4zTargets NAMESPACE k4z::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/k4z COMPONENT library)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/k4zConfig.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/k4zTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/k4zConfigVersion.cmake
  VERSION ${K4Z_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/k4zConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/k4zConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/k4z COMPONENT library)
