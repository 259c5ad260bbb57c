# Position-independent code and the usual hardening of what ships (stack protector, fortified
# libc calls, read-only relocations bound at start-up), as Debian builds its packages. Included
# from the top-level CMakeLists.txt once k4z_core and the programs exist.

# The library is position-independent so that it can be linked into shared objects, and because
# a position-independent executable (static or not) needs every object it links to be. Without
# semantic interposition the library's own calls stay direct and inlinable, as in an executable.
# The programs' own libraries are built the same way, so that the program code is alike.
set_target_properties(k4z_core k4z_cli k4z_driver PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(k4z_core PRIVATE -fno-semantic-interposition)
target_compile_options(k4z_cli PRIVATE -fno-semantic-interposition)
target_compile_options(k4z_driver PRIVATE -fno-semantic-interposition)

# The sanitizers replace what the hardening adds and check more than it does.
if(K4Z_SANITIZE OR K4Z_BUILD_FUZZ)
  return()
endif()

# What ships: the programs, and the libraries compiled into them (k4z_batch holds k4z-batch's
# logic and is linked into executables only, so it is position-independent executable code).
set(hardened_programs k4z-verify k4z-batch)
set(hardened_program_libraries k4z_batch)

# The static executables are linked with -static-pie (CMakeLists.txt), which a -pie later on the
# link line would undo; dynamic ones get -pie from the target property.
foreach(target ${hardened_program_libraries})
  target_compile_options(${target} PRIVATE -fPIE)
endforeach()
if(K4Z_STATIC_EXECUTABLE)
  foreach(target ${hardened_programs})
    target_compile_options(${target} PRIVATE -fPIE)
  endforeach()
else()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(${hardened_programs} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

foreach(target k4z_core k4z_cli k4z_driver ${hardened_program_libraries} ${hardened_programs})
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  # Fortified calls need the optimiser, which a Debug build leaves off (glibc warns there).
  target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endforeach()
foreach(target ${hardened_programs})
  target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
endforeach()
