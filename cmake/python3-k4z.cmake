# The Python package as Debian's python3-k4z, included from cmake/packaging.cmake after
# cmake/libk4z0.cmake:
#   python3-k4z_0.2.0~alpha_all.deb   the package k4z (component "python") in
#                                     /usr/lib/python3/dist-packages/k4z, which loads the
#                                     system's libk4z.so.0 (libk4z0); its copyright, changelog
# Debian's python3 finds it with nothing installed by pip: python3 -c 'import k4z'.
set(K4Z_PYTHON_COMPONENT python)
set(K4Z_PYTHON_PACKAGE python3-k4z)
if(NOT TARGET k4z_shared)
  return()
endif()

set(K4Z_PYTHON_SOURCES __init__.py __init__.pyi _native.py dask.py py.typed)
list(TRANSFORM K4Z_PYTHON_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/python/k4z/")
install(FILES ${K4Z_PYTHON_SOURCES} DESTINATION "lib/python3/dist-packages/k4z"
        COMPONENT ${K4Z_PYTHON_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright"
              "${K4Z_GENERATED_DIR}/doc/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${K4Z_PYTHON_PACKAGE}"
        COMPONENT ${K4Z_PYTHON_COMPONENT})

list(APPEND CPACK_COMPONENTS_ALL ${K4Z_PYTHON_COMPONENT})
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${K4Z_PYTHON_PACKAGE})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# The library's symbols file keeps later versions compatible; an exact version would tie a
# package for all architectures to one build of one.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3:any, ${K4Z_SHARED_LIBRARY_PACKAGE} (>= ${K4Z_PACKAGE_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "offline verifier for evidence bundles - Python 3 package
The k4z package verifies evidence bundles in-process, exactly as the
k4z-verify command does: k4z.verify(data, mode) takes the bundle's bytes
or a path and gives the rendering, the exit status, the overall verdict,
each control's result and any input error. It calls the shared library
of libk4z0 and releases the GIL while a bundle is judged.
.
k4z.dask judges stores of bundles on a Dask cluster (with python3-dask
and python3-distributed), one record per bundle, as k4z-batch's JSON
Lines report writes it.")
