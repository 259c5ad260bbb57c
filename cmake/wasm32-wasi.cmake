# Cross-compiles for WebAssembly (wasm32-wasi) with Debian's clang 14 and its WASI packages:
#   cmake -S wasm -B build-wasm && cmake --build build-wasm -j8
# wasm/CMakeLists.txt picks this file itself; pass --toolchain to use another one.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

# What each needed file comes from, so that a missing one is named by its package.
set(_k4z_missing "")
find_program(K4Z_WASM_CLANG NAMES clang-14)
find_program(K4Z_WASM_CLANGXX NAMES clang++-14)
find_program(K4Z_WASM_LD NAMES wasm-ld-14)
if(NOT K4Z_WASM_CLANG OR NOT K4Z_WASM_CLANGXX)
  list(APPEND _k4z_missing clang-14)
endif()
if(NOT K4Z_WASM_LD)
  list(APPEND _k4z_missing lld-14)
endif()
if(K4Z_WASM_CLANG)
  # clang answers with a bare name when it cannot find the file for the target.
  foreach(_k4z_need "libc.a:wasi-libc" "libc++.a:libc++-14-dev-wasm32"
                    "libc++abi.a:libc++-14-dev-wasm32")
    string(REPLACE ":" ";" _k4z_pair "${_k4z_need}")
    list(GET _k4z_pair 0 _k4z_file)
    list(GET _k4z_pair 1 _k4z_package)
    execute_process(COMMAND ${K4Z_WASM_CLANG} --target=wasm32-wasi -print-file-name=${_k4z_file}
                    OUTPUT_VARIABLE _k4z_found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_k4z_found}" OR NOT EXISTS "${_k4z_found}")
      list(APPEND _k4z_missing ${_k4z_package})
    endif()
  endforeach()
  execute_process(COMMAND ${K4Z_WASM_CLANG} --target=wasm32-wasi --rtlib=compiler-rt
                          -print-libgcc-file-name
                  OUTPUT_VARIABLE _k4z_builtins OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${_k4z_builtins}")
    list(APPEND _k4z_missing libclang-rt-14-dev-wasm32)
  endif()
endif()
if(_k4z_missing)
  list(REMOVE_DUPLICATES _k4z_missing)
  string(REPLACE ";" " " _k4z_missing "${_k4z_missing}")
  message(FATAL_ERROR "The WebAssembly build needs Debian's packages: ${_k4z_missing}\n"
                      "Install them with: apt-get install ${_k4z_missing}")
endif()

set(CMAKE_C_COMPILER ${K4Z_WASM_CLANG})
set(CMAKE_CXX_COMPILER ${K4Z_WASM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# The compiler checks cannot run a WebAssembly program; a static library proves enough.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
