# Install rules and the Debian packages, included from the top-level CMakeLists.txt after the
# k4z-verify and k4z-batch targets, the library's install rules and the version exist.
#
#   cmake --install BUILD [--prefix P]    everything below, under P
#   cpack -G DEB --config BUILD/CPackConfig.cmake
#     k4z-verify_0.2.0~alpha_ARCH.deb      the commands (component "program"):
#                                          /usr/bin/k4z-verify, /usr/bin/k4z-batch, their
#                                          man pages, README.md, copyright, changelog.gz,
#                                          the lintian overrides
#     k4z-verify-dev_0.2.0~alpha_ARCH.deb  for building against it (component "library"):
#                                          libk4z_core.a, <k4z/*.h>, the CMake and pkg-config
#                                          packages, /usr/share/k4z-verify/{conformance,schema}
#
# The commands and the development files are two packages, as Debian splits them: the commands
# are all that a CI job that gates on bundles needs (about 1.2 MB), while the headers, the
# library and the 6 MB of conformance vectors serve those who build against the library or check
# another implementation of the format.
#
# Reproducible: two builds of one commit give byte-identical packages. Every date comes from
# SOURCE_DATE_EPOCH (the environment's, else the last commit's), which CPack uses for the
# archive members' times; compressed files are written by gzip -n (no name, no time).

include(GNUInstallDirs)

set(K4Z_PACKAGE_NAME k4z-verify)
set(K4Z_PACKAGE_MAINTAINER "k4z-verify maintainers <maintainers@k4z-verify.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(K4Z_PROGRAM_COMPONENT program)
set(K4Z_LIBRARY_COMPONENT library)  # The component of the library's own install rules.
# Directories carry the command's name, not the CMake project's (k4z_verify).
set(K4Z_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${K4Z_PACKAGE_NAME}")
set(K4Z_INSTALL_DEV_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${K4Z_PACKAGE_NAME}-dev")
set(K4Z_INSTALL_DATADIR "${CMAKE_INSTALL_DATAROOTDIR}/${K4Z_PACKAGE_NAME}")
set(K4Z_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

# --- the date of this source ---------------------------------------------------------------------
# The time of the last commit, unless the environment fixes one; CPack reads it from the
# environment as well, so it is stored in CPackConfig.cmake below.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(K4Z_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE K4Z_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      set(K4Z_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()
if(NOT K4Z_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "k4z: neither SOURCE_DATE_EPOCH nor a git checkout gives a date: the man page "
                 "and the packages take today's, and two builds differ")
  string(TIMESTAMP K4Z_SOURCE_DATE_EPOCH "%s" UTC)
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${K4Z_SOURCE_DATE_EPOCH}")
string(TIMESTAMP K4Z_MAN_DATE "%B %Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

# --- generated files -----------------------------------------------------------------------------
find_program(K4Z_GZIP gzip REQUIRED)

# The programs, installed alike: the executable, stripped as below, and its man page.
set(K4Z_PROGRAMS k4z-verify k4z-batch)

# The man pages' title lines name the package version and the month of this source.
foreach(program IN LISTS K4Z_PROGRAMS)
  configure_file("${PROJECT_SOURCE_DIR}/man/${program}.1" "${K4Z_GENERATED_DIR}/man/${program}.1"
                 @ONLY)
endforeach()

# The copyright file of the commands: this project's notice and, when the executables are
# static, those of the runtime libraries linked into them.
set(K4Z_STATIC_LINKED OFF)
if(K4Z_STATIC_EXECUTABLE AND NOT K4Z_SANITIZE AND NOT K4Z_BUILD_FUZZ)
  set(K4Z_STATIC_LINKED ON)
endif()
set(copyright_parts "${PROJECT_SOURCE_DIR}/packaging/debian/copyright")
if(K4Z_STATIC_LINKED)
  list(APPEND copyright_parts "${PROJECT_SOURCE_DIR}/packaging/debian/copyright.static-runtimes")
endif()
set(copyright_text "")
foreach(part IN LISTS copyright_parts)
  file(READ "${part}" part_text)
  string(APPEND copyright_text "\n${part_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${part}")
endforeach()
string(SUBSTRING "${copyright_text}" 1 -1 copyright_text)
set(program_copyright "${K4Z_GENERATED_DIR}/doc/program/copyright")
set(old_copyright_text "")
if(EXISTS "${program_copyright}")
  file(READ "${program_copyright}" old_copyright_text)
endif()
if(NOT old_copyright_text STREQUAL copyright_text)
  file(WRITE "${program_copyright}" "${copyright_text}")
endif()

# The packages' changelog: CHANGELOG.md in Debian's format, which lintian and the Debian tools
# read from a native package.
add_custom_command(
  OUTPUT "${K4Z_GENERATED_DIR}/doc/changelog"
  COMMAND "${CMAKE_COMMAND}" "-DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md"
          "-DOUTPUT=${K4Z_GENERATED_DIR}/doc/changelog" "-DPACKAGE=${K4Z_PACKAGE_NAME}"
          "-DVERSION=${K4Z_PACKAGE_VERSION}" "-DMAINTAINER=${K4Z_PACKAGE_MAINTAINER}"
          "-DSOURCE_DATE_EPOCH=${K4Z_SOURCE_DATE_EPOCH}"
          -P "${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake"
  VERBATIM)

# Compressed as Debian ships them, byte for byte the same on every build.
set(K4Z_GZIPPED_FILES "${K4Z_GENERATED_DIR}/doc/changelog" "${K4Z_GENERATED_DIR}/doc/changelog.gz")
foreach(program IN LISTS K4Z_PROGRAMS)
  list(APPEND K4Z_GZIPPED_FILES "${K4Z_GENERATED_DIR}/man/${program}.1"
              "${K4Z_GENERATED_DIR}/man/${program}.1.gz")
endforeach()
set(gzipped_outputs "")
set(pairs ${K4Z_GZIPPED_FILES})
while(pairs)
  list(POP_FRONT pairs input output)
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${K4Z_GZIP}" -9 -n -c "${input}" > "${output}"
                     DEPENDS "${input}" VERBATIM)
  list(APPEND gzipped_outputs "${output}")
endwhile()
add_custom_target(k4z_packaged_docs ALL DEPENDS ${gzipped_outputs})

# --- the commands --------------------------------------------------------------------------------
foreach(program IN LISTS K4Z_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
          COMPONENT ${K4Z_PROGRAM_COMPONENT})
  # A stripped install (CPack's, cmake --install --strip) also drops the compilers' .comment
  # notes, as Debian's strip does.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(installed_program "\$ENV{DESTDIR}${CMAKE_INSTALL_BINDIR}/${program}")
  else()
    set(installed_program
        "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}")
  endif()
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"${installed_program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${K4Z_PROGRAM_COMPONENT})
  endif()
  install(FILES "${K4Z_GENERATED_DIR}/man/${program}.1.gz"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT ${K4Z_PROGRAM_COMPONENT})
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${program_copyright}"
              "${K4Z_GENERATED_DIR}/doc/changelog.gz"
        DESTINATION "${K4Z_INSTALL_DOCDIR}" COMPONENT ${K4Z_PROGRAM_COMPONENT})
if(K4Z_STATIC_LINKED)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/k4z-verify.lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME k4z-verify
          COMPONENT ${K4Z_PROGRAM_COMPONENT})
endif()

# --- the development files -----------------------------------------------------------------------
# A stripped install drops the static library's debugging data and compiler notes, as Debian's
# strip does, keeping the archive deterministic.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(installed_library "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:k4z_core>")
else()
  set(installed_library
      "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:k4z_core>")
endif()
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                              --remove-section=.note --enable-deterministic-archives
                              \"${installed_library}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${K4Z_LIBRARY_COMPONENT})
endif()
# The library, its headers, and its CMake and pkg-config packages come with their own install
# rules (cmake/library.cmake, cmake/version.cmake, cmake/pkgconfig.cmake). Here: the notices, and
# the conformance vectors with their runner and the JSON Schemas with their validator, so that an
# implementation can be checked against an installed copy:
#   sh /usr/share/k4z-verify/conformance/run.sh VERIFIER
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright"
              "${K4Z_GENERATED_DIR}/doc/changelog.gz"
        DESTINATION "${K4Z_INSTALL_DEV_DOCDIR}" COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/k4z-verify-dev.lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME k4z-verify-dev
        COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/conformance/vectors"
        DESTINATION "${K4Z_INSTALL_DATADIR}/conformance" COMPONENT ${K4Z_LIBRARY_COMPONENT})
# Documentation goes to the docs directory, as Debian keeps it.
install(FILES "${PROJECT_SOURCE_DIR}/conformance/README.md" DESTINATION "${K4Z_INSTALL_DEV_DOCDIR}"
        RENAME README.conformance.md COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(PROGRAMS "${PROJECT_SOURCE_DIR}/conformance/run.sh"
        DESTINATION "${K4Z_INSTALL_DATADIR}/conformance" COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/schema/bundle.schema.json"
              "${PROJECT_SOURCE_DIR}/schema/forensic.schema.json"
        DESTINATION "${K4Z_INSTALL_DATADIR}/schema" COMPONENT ${K4Z_LIBRARY_COMPONENT})
# Not executable: it needs python3-jsonschema, which the package does not pull in for a tool
# that few of its users run (python3 /usr/share/k4z-verify/schema/validate.py ...).
install(FILES "${PROJECT_SOURCE_DIR}/schema/validate.py"
        DESTINATION "${K4Z_INSTALL_DATADIR}/schema" COMPONENT ${K4Z_LIBRARY_COMPONENT})

# --- CPack ---------------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME "${K4Z_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${K4Z_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "k4z-verify")
set(CPACK_PACKAGE_CONTACT "${K4Z_PACKAGE_MAINTAINER}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before each package's own synopsis.
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
# Only the two components: nothing that another directory might install.
set(CPACK_COMPONENTS_ALL ${K4Z_PROGRAM_COMPONENT} ${K4Z_LIBRARY_COMPONENT})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
# The install step runs with CMAKE_INSTALL_PREFIX=/usr and the staging root in DESTDIR, so that
# what is filled in at install time (the pkg-config prefix) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack dates the archive members from this variable of its environment.
set(CPACK_K4Z_SOURCE_DATE_EPOCH "${K4Z_SOURCE_DATE_EPOCH}")
set(CPACK_K4Z_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack-project-config.cmake")
find_program(K4Z_DPKG dpkg)
if(NOT DEFINED CPACK_GENERATOR)
  if(K4Z_DPKG)
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${K4Z_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${K4Z_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both packages come from this one source, as their changelog says.
set(CPACK_DEBIAN_PACKAGE_SOURCE "${K4Z_PACKAGE_NAME}")
if(K4Z_DPKG)
  execute_process(COMMAND "${K4Z_DPKG}" --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME "${K4Z_PACKAGE_NAME}")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
# The first line is the synopsis, the rest the extended description.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "offline verifier for evidence bundles
k4z-verify reads one evidence bundle, a JSON document that records an
automated decision with the evidence around it. It judges the bundle's
eight evidence controls, and the locks of the federal cryptographic
profile, and prints a summary, a Markdown report or a JSON document.
The exit status gives the overall verdict. The verifier contacts nothing;
its output depends only on the bundle and the chosen mode.
.
k4z-batch verifies many bundles in one process, on several threads, with
the same output per bundle, one exit status for the whole batch, and
JUnit and Markdown reports for CI.")
# Static executables depend on nothing. Otherwise the programs need the C and C++ runtimes
# only (libstdc++6 brings libgcc-s1): dpkg-shlibdeps (package dpkg-dev) works out the exact
# versions; without it the runtimes are named unversioned.
find_program(K4Z_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(K4Z_STATIC_LINKED)
  # Nothing to depend on.
elseif(K4Z_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

# The shared library of the C interface, and its package libk4z0.
include(${CMAKE_CURRENT_LIST_DIR}/libk4z0.cmake)
# The Python package on it, python3-k4z.
include(${CMAKE_CURRENT_LIST_DIR}/python3-k4z.cmake)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "${K4Z_PACKAGE_NAME}-dev")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "offline verifier for evidence bundles - development files
The k4z library verifies evidence bundles in-process, as the k4z-verify
command does: bundle bytes and a rendering mode in; the rendering, the
result of each control and the exit status out.
.
This package holds the static library, built as position-independent
code, its C++ headers, a CMake package (find_package(k4z), target
k4z::core) and a pkg-config file (k4z); and, for the shared library of
libk4z0, the C header <k4z/k4z.h>, the link libk4z.so and a pkg-config file
(k4z-c). It also holds the conformance
vectors with their runner and the JSON Schemas of bundles and forensic
documents, under /usr/share/k4z-verify, for checking any implementation
of the bundle format.")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
