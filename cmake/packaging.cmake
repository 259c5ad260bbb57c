# Install rules and the source tarball, included from the top-level CMakeLists.txt after the
# k4z-verify and k4z-batch targets, the library's install rules and the version exist.
#
#   cmake --install BUILD [--prefix P]    everything below, under P: the commands (component
#                                         "program": bin/k4z-verify, bin/k4z-batch, their man
#                                         pages, README.md, copyright, changelog.gz) and the
#                                         files to build against (component "library":
#                                         libk4z_core.a, <k4z/*.h>, the link libk4z.so, the
#                                         CMake and pkg-config packages,
#                                         share/k4z-verify/{conformance,schema}) and the shared
#                                         library (component "shared_library": libk4z.so.0)
#   cpack -G TGZ --config BUILD/CPackConfig.cmake
#                                         the same as one tarball
#
# The Debian packages are built from debian/ (dpkg-buildpackage -us -uc -b), whose rules run
# this install into debian/tmp and split it as Debian splits them: the commands are all that a
# CI job that gates on bundles needs (about 1.2 MB), the shared library (libk4z0) is all that a
# program or the Python package (python3-k4z, from python/) loads, while the headers, the
# libraries to link and the 6 MB of conformance vectors serve those who build against the
# library or check another implementation of the format.
#
# Reproducible: every date comes from SOURCE_DATE_EPOCH (the environment's, which
# dpkg-buildpackage takes from debian/changelog, else the last commit's); compressed files are
# written by gzip -n (no name, no time).

include(GNUInstallDirs)

set(K4Z_PACKAGE_NAME k4z-verify)
# The maintainer the packages' changelog names is debian/control's.
file(STRINGS "${PROJECT_SOURCE_DIR}/debian/control" K4Z_PACKAGE_MAINTAINER REGEX "^Maintainer: "
     LIMIT_COUNT 1)
string(REGEX REPLACE "^Maintainer: " "" K4Z_PACKAGE_MAINTAINER "${K4Z_PACKAGE_MAINTAINER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/debian/control")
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
  message(STATUS "k4z: neither SOURCE_DATE_EPOCH nor a git checkout gives a date: the packages "
                 "take today's, and two builds differ")
  string(TIMESTAMP K4Z_SOURCE_DATE_EPOCH "%s" UTC)
endif()

# --- generated files -----------------------------------------------------------------------------
find_program(K4Z_GZIP gzip REQUIRED)

# The programs, installed alike: the executable, stripped as below, and its man page.
set(K4Z_PROGRAMS k4z-verify k4z-batch)

# The copyright file of the commands: this project's notice and, when the executables are
# static, those of the runtime libraries linked into them.
set(K4Z_STATIC_LINKED OFF)
if(K4Z_STATIC_EXECUTABLE AND NOT K4Z_SANITIZE AND NOT K4Z_BUILD_FUZZ)
  set(K4Z_STATIC_LINKED ON)
endif()
set(copyright_parts "${PROJECT_SOURCE_DIR}/debian/copyright")
if(K4Z_STATIC_LINKED)
  list(APPEND copyright_parts "${PROJECT_SOURCE_DIR}/debian/copyright.static-runtimes")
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
          "-DVERSION=${K4Z_DEBIAN_VERSION}" "-DMAINTAINER=${K4Z_PACKAGE_MAINTAINER}"
          "-DSOURCE_DATE_EPOCH=${K4Z_SOURCE_DATE_EPOCH}"
          -P "${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake"
  VERBATIM)

# Compressed as Debian ships them, byte for byte the same on every build.
set(K4Z_GZIPPED_FILES "${K4Z_GENERATED_DIR}/doc/changelog" "${K4Z_GENERATED_DIR}/doc/changelog.gz")
foreach(program IN LISTS K4Z_PROGRAMS)
  # The pages are finished in the source tree (man ./man/k4z-verify.1 reads them there).
  list(APPEND K4Z_GZIPPED_FILES "${PROJECT_SOURCE_DIR}/man/${program}.1"
              "${K4Z_GENERATED_DIR}/man/${program}.1.gz")
endforeach()
set(gzipped_outputs "")
set(pairs ${K4Z_GZIPPED_FILES})
while(pairs)
  list(POP_FRONT pairs input output)
  # A Makefile build runs the command before anything else has made the directory.
  cmake_path(GET output PARENT_PATH output_dir)
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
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

# --- the shared library of the C interface --------------------------------------------------------
# libk4z.so.0 and the file it names in component "shared_library" (the Debian package libk4z0);
# the link libk4z.so, which -lk4z finds, with the development files (k4z-verify-dev), as are
# <k4z/k4z.h> and k4z-c.pc.
set(K4Z_SHARED_LIBRARY_COMPONENT shared_library)
if(TARGET k4z_shared)
  install(TARGETS k4z_shared
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${K4Z_SHARED_LIBRARY_COMPONENT}
                  NAMELINK_COMPONENT ${K4Z_LIBRARY_COMPONENT})
  # A stripped install (the tarball's) also drops the compilers' .comment notes, as Debian's
  # strip does.
  if(CMAKE_OBJCOPY)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
      set(installed_shared "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}")
    else()
      set(installed_shared "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"${installed_shared}/libk4z.so.${PROJECT_VERSION}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${K4Z_SHARED_LIBRARY_COMPONENT})
  endif()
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
install(FILES "${PROJECT_SOURCE_DIR}/debian/copyright"
              "${K4Z_GENERATED_DIR}/doc/changelog.gz"
        DESTINATION "${K4Z_INSTALL_DEV_DOCDIR}" COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/conformance/vectors"
        DESTINATION "${K4Z_INSTALL_DATADIR}/conformance" COMPONENT ${K4Z_LIBRARY_COMPONENT})
# Documentation goes to the docs directory, as Debian keeps it.
install(FILES "${PROJECT_SOURCE_DIR}/conformance/README.md" DESTINATION "${K4Z_INSTALL_DEV_DOCDIR}"
        RENAME README.conformance.md COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(PROGRAMS "${PROJECT_SOURCE_DIR}/conformance/run.sh"
        DESTINATION "${K4Z_INSTALL_DATADIR}/conformance" COMPONENT ${K4Z_LIBRARY_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/schema/bundle.schema.json"
              "${PROJECT_SOURCE_DIR}/schema/forensic.schema.json"
              "${PROJECT_SOURCE_DIR}/schema/batch-record.schema.json"
        DESTINATION "${K4Z_INSTALL_DATADIR}/schema" COMPONENT ${K4Z_LIBRARY_COMPONENT})
# Not executable: it needs python3-jsonschema, which the package does not pull in for a tool
# that few of its users run (python3 /usr/share/k4z-verify/schema/validate.py ...).
install(FILES "${PROJECT_SOURCE_DIR}/schema/validate.py"
        DESTINATION "${K4Z_INSTALL_DATADIR}/schema" COMPONENT ${K4Z_LIBRARY_COMPONENT})

# --- CPack: the tarball ---------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME "${K4Z_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${K4Z_VERSION}")
set(CPACK_PACKAGE_VENDOR "k4z-verify")
set(CPACK_PACKAGE_CONTACT "${K4Z_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
# Only these components: nothing that another directory might install.
set(CPACK_COMPONENTS_ALL ${K4Z_PROGRAM_COMPONENT} ${K4Z_LIBRARY_COMPONENT})
if(TARGET k4z_shared)
  list(APPEND CPACK_COMPONENTS_ALL ${K4Z_SHARED_LIBRARY_COMPONENT})
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
# The tarball holds the install at its own prefix (usr/local/bin/k4z-verify ...), to be unpacked
# at /: what is filled in at install time (the pkg-config prefix) names that prefix, not CPack's
# staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# CPack dates the archive members from this variable of its environment.
set(CPACK_K4Z_SOURCE_DATE_EPOCH "${K4Z_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack-project-config.cmake")
set(CPACK_GENERATOR TGZ)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/" "/obj-[^/]*/")

include(CPack)
