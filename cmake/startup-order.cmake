# On a small bundle, most of k4z-verify's time is the kernel starting it, and much of that is
# mapping pages of its code as the run first touches them. The run enters about two hundred
# functions, from the C library's start code to the renderer, spread over most of the 900 KB of
# code; mapping costs the most when the file sits in the page cache in 4 KiB pages, as the file a
# linker or `cmake --install` writes does. lld places the functions that cmake/startup-symbols.txt
# lists (bench/startup_symbols.py writes it) first and together, so that a run maps a few pages
# of code rather than most of them: up to 9 % of a run on a typical bundle (bench/run.sh). The
# libraries and main are compiled one section per function, so that each of their functions can
# move on its own. Without lld the program links as before; the output bytes are the same.
# Included from the top-level CMakeLists.txt once the programs exist.

if(K4Z_SANITIZE OR K4Z_BUILD_FUZZ)
  return()
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" K4Z_HAVE_LLD)
if(NOT K4Z_HAVE_LLD)
  message(STATUS "lld not found: k4z-verify links without its start-up order")
  return()
endif()

set(K4Z_STARTUP_SYMBOLS "${PROJECT_SOURCE_DIR}/cmake/startup-symbols.txt")
target_compile_options(k4z_core PRIVATE -ffunction-sections)
target_compile_options(k4z_cli PRIVATE -ffunction-sections)
target_compile_options(k4z_driver PRIVATE -ffunction-sections)
target_compile_options(k4z-verify PRIVATE -ffunction-sections)
target_link_options(k4z-verify PRIVATE -fuse-ld=lld
                    "LINKER:--symbol-ordering-file=${K4Z_STARTUP_SYMBOLS}"
                    LINKER:--no-warn-symbol-ordering)
set_property(TARGET k4z-verify APPEND PROPERTY LINK_DEPENDS "${K4Z_STARTUP_SYMBOLS}")
