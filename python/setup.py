"""Builds the k4z package with the shared library libk4z.so.0 inside it.

The library comes from K4Z_SHARED_LIBRARY (a path) or, by default, the build tree beside this
directory (../build/libk4z.so.0). Without either the package is built without it and loads the
system's (Debian: libk4z0) instead.
"""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))


def shared_library():
    explicit = os.environ.get("K4Z_SHARED_LIBRARY")
    if explicit:
        if not os.path.isfile(explicit):
            raise SystemExit(f"K4Z_SHARED_LIBRARY={explicit} is not a file")
        return explicit
    default = os.path.join(HERE, os.pardir, "build", "libk4z.so.0")
    return default if os.path.isfile(default) else None


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        library = shared_library()
        if library:
            target = os.path.join(self.build_lib, "k4z", "libk4z.so.0")
            # The file itself, not the link of the same name.
            shutil.copyfile(os.path.realpath(library), target)


class PlatformDistribution(Distribution):
    # A wheel that holds a native library is for this platform only.
    def has_ext_modules(self):
        return shared_library() is not None


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=PlatformDistribution)
