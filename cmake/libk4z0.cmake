# The shared library's install rules and its Debian package, libk4z0, included from
# cmake/packaging.cmake before CPack is set up:
#   libk4z0_0.2.0~alpha_ARCH.deb   the runtime (component "shared_library"):
#                                  /usr/lib/MULTIARCH/libk4z.so.0 and the file it names, its
#                                  copyright and changelog; a symbols file and the ldconfig
#                                  trigger in its control archive
# The link libk4z.so, which -lk4z finds, and k4z-c.pc go into the -dev package with the header.
set(K4Z_SHARED_LIBRARY_COMPONENT shared_library)
set(K4Z_SHARED_LIBRARY_PACKAGE libk4z0)
if(NOT TARGET k4z_shared)
  return()
endif()

install(TARGETS k4z_shared
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${K4Z_SHARED_LIBRARY_COMPONENT}
                NAMELINK_COMPONENT ${K4Z_LIBRARY_COMPONENT})
# A stripped install (CPack's) also drops the compilers' .comment notes, as Debian's strip does.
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

# The library's notices: this project's, and those of the C++ runtime linked into it (the
# licence text is the one the static executables' copyright carries).
file(READ "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" notice)
file(READ "${PROJECT_SOURCE_DIR}/packaging/debian/copyright.libk4z0" runtime_files)
file(READ "${PROJECT_SOURCE_DIR}/packaging/debian/copyright.static-runtimes" runtimes)
string(FIND "${runtimes}" "License: GPL-3+ with GCC-Runtime-Library-3.1 exception" gcc_licence)
string(SUBSTRING "${runtimes}" ${gcc_licence} -1 gcc_licence)
set(library_copyright "${K4Z_GENERATED_DIR}/doc/${K4Z_SHARED_LIBRARY_PACKAGE}/copyright")
set(library_copyright_text "${notice}\n${runtime_files}\n${gcc_licence}")
set(old_text "")
if(EXISTS "${library_copyright}")
  file(READ "${library_copyright}" old_text)
endif()
if(NOT old_text STREQUAL library_copyright_text)
  file(WRITE "${library_copyright}" "${library_copyright_text}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/packaging/debian/copyright.libk4z0")
install(FILES "${library_copyright}" "${K4Z_GENERATED_DIR}/doc/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${K4Z_SHARED_LIBRARY_PACKAGE}"
        COMPONENT ${K4Z_SHARED_LIBRARY_COMPONENT})

# The control archive: which version of the package each symbol needs, and ldconfig run by a
# trigger once dpkg is done, as Debian's library packages do it.
set(control_dir "${K4Z_GENERATED_DIR}/deb/${K4Z_SHARED_LIBRARY_PACKAGE}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/libk4z0.symbols" "${control_dir}/symbols"
               COPYONLY)
file(WRITE "${control_dir}/shlibs"
     "libk4z 0 ${K4Z_SHARED_LIBRARY_PACKAGE} (>= ${K4Z_PACKAGE_VERSION})\n")
file(WRITE "${control_dir}/triggers" "activate-noawait ldconfig\n")

list(APPEND CPACK_COMPONENTS_ALL ${K4Z_SHARED_LIBRARY_COMPONENT})
# The development files are those of this very library.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS
    "${K4Z_SHARED_LIBRARY_PACKAGE} (= ${K4Z_PACKAGE_VERSION})")
set(CPACK_DEBIAN_SHARED_LIBRARY_PACKAGE_NAME ${K4Z_SHARED_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_SHARED_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SHARED_LIBRARY_PACKAGE_CONTROL_EXTRA
    "${control_dir}/shlibs" "${control_dir}/symbols" "${control_dir}/triggers")
set(CPACK_DEBIAN_SHARED_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SHARED_LIBRARY_DESCRIPTION
    "offline verifier for evidence bundles - shared library
The k4z library verifies evidence bundles in-process, as the k4z-verify
command does: bundle bytes, or a file's path, and a rendering mode in; the
rendering, the result of each control and the exit status out.
.
This package holds the shared library behind the C interface <k4z/k4z.h>,
which the Python package and programs in any language with a C foreign
function interface load. It needs nothing beside the C library.")
# Its dependency on the C library is worked out when the package is made (CPack's own
# dependency scan would also write maintainer scripts that run ldconfig, where the trigger
# above does that): cmake/cpack-project-config.cmake.
set(CPACK_K4Z_SHARED_LIBRARY "${PROJECT_BINARY_DIR}/libk4z.so.${PROJECT_VERSION}")
set(CPACK_K4Z_SHARED_LIBRARY_PACKAGE ${K4Z_SHARED_LIBRARY_PACKAGE})
set(CPACK_K4Z_DPKG_SHLIBDEPS "${K4Z_DPKG_SHLIBDEPS}")
set(CPACK_K4Z_SHLIBDEPS_DIR "${K4Z_GENERATED_DIR}/deb/shlibdeps")
