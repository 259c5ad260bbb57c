# A pkg-config file for the library, k4z.pc, for builds that do not use CMake:
#   c++ main.cc $(pkg-config --cflags --libs k4z)
#
# Its Cflags carry -std=c++17, the standard the public headers need, so that a compiler whose
# default is older (clang 14: C++14) builds them. The last -std on a command line counts: a
# consumer of a later standard writes its own after the pkg-config flags.
#
# The prefix is the one of the install, known only when it runs (cmake --install --prefix P, or
# /usr for the Debian package), so the file is finished then: the template is filled now with
# everything else and a placeholder for the prefix, which the install step fills in.

set(K4Z_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(K4Z_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(K4Z_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
# The library is static, so what it needs itself goes on every consumer's link line (the C++
# runtime comes with the consumer's C++ compiler).
set(K4Z_PC_EXTRA_LIBS "")
if(K4Z_SANITIZE)
  set(K4Z_PC_EXTRA_LIBS " -fsanitize=address,undefined")
endif()

set(K4Z_PC_DIR "${PROJECT_BINARY_DIR}/generated/pkgconfig")
# k4z.pc for the C++ library; k4z-c.pc for the C interface in the shared library:
#   cc -std=c11 main.c $(pkg-config --cflags --libs k4z-c)
set(K4Z_PC_FILES k4z)
if(TARGET k4z_shared)
  list(APPEND K4Z_PC_FILES k4z-c)
endif()
foreach(pc IN LISTS K4Z_PC_FILES)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in" "${K4Z_PC_DIR}/${pc}.pc.in" @ONLY)
  install(CODE "configure_file(\"${K4Z_PC_DIR}/${pc}.pc.in\" \"${K4Z_PC_DIR}/${pc}.pc\" @ONLY)"
          COMPONENT library)
  install(FILES "${K4Z_PC_DIR}/${pc}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
          COMPONENT library)
endforeach()
