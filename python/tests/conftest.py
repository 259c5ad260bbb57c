"""What the tests compare with: the built k4z-verify (K4Z_VERIFY) and the conformance vectors
(K4Z_VECTORS); ctest sets both, and K4Z_LIBRARY, the library under test."""

import os
import pathlib
import subprocess
from typing import NamedTuple

import pytest


class Run(NamedTuple):
    stdout: bytes
    stderr: bytes
    status: int


@pytest.fixture(scope="session")
def verifier() -> str:
    path = os.environ.get("K4Z_VERIFY")
    if not path:
        pytest.fail("K4Z_VERIFY names no k4z-verify to compare with")
    return path


@pytest.fixture(scope="session")
def run_command(verifier):
    def run(path: os.PathLike, mode: str) -> Run:
        done = subprocess.run([verifier, "--mode", mode, os.fspath(path)], capture_output=True,
                              stdin=subprocess.DEVNULL)
        return Run(done.stdout, done.stderr, done.returncode)
    return run


def vectors_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("K4Z_VECTORS", pathlib.Path(__file__).parents[2] /
                                       "conformance" / "vectors"))


def vector_inputs():
    """Every conformance vector's input.json: the corpus of bundles, good and bad."""
    return sorted(vectors_dir().glob("*/input.json"))
