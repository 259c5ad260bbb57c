"""The shared library libk4z.so.0 through ctypes: its C interface, <k4z/k4z.h>, as Python calls it.

ctypes releases the GIL for the length of every call into a CDLL, so threads judge bundles at
once; the library keeps no global state.
"""

from __future__ import annotations

import ctypes
import os

# What the library is loaded from, first found first: K4Z_LIBRARY (a path), the copy installed
# inside this package, then the system's (Debian: libk4z0).
LIBRARY_NAME = "libk4z.so.0"


def _load() -> ctypes.CDLL:
    explicit = os.environ.get("K4Z_LIBRARY")
    if explicit:
        return ctypes.CDLL(explicit)
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if os.path.exists(bundled):
        return ctypes.CDLL(bundled)
    return ctypes.CDLL(LIBRARY_NAME)


lib = _load()

# The codes, modes, verdicts and input errors of <k4z/k4z.h>.
K4Z_OK = 0
K4Z_ERROR_BAD_MODE = 1
K4Z_ERROR_BAD_ARGUMENT = 2
K4Z_ERROR_OUT_OF_MEMORY = 3
MODES = {"summary": 0, "report": 1, "forensic": 2}
VERDICTS = {0: "PASS", 1: "PASS WITH WARNINGS", 2: "INCONCLUSIVE", 3: "FAIL"}
INPUT_ERRORS = {1: "unreadable", 2: "not-utf8", 3: "not-json"}

_result_p = ctypes.c_void_p
_size_p = ctypes.POINTER(ctypes.c_size_t)


def _declare(name: str, restype: object, *argtypes: object) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("k4z_version", ctypes.c_char_p)
_declare("k4z_verify", ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,
         ctypes.POINTER(_result_p))
_declare("k4z_verify_path", ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_result_p))
_declare("k4z_result_free", None, _result_p)
_declare("k4z_result_status", ctypes.c_int, _result_p)
_declare("k4z_result_output", ctypes.c_void_p, _result_p, _size_p)
_declare("k4z_result_error_line", ctypes.c_char_p, _result_p)
_declare("k4z_result_error_kind", ctypes.c_int, _result_p)
_declare("k4z_result_error_description", ctypes.c_char_p, _result_p)
_declare("k4z_result_verdict", ctypes.c_int, _result_p)
_declare("k4z_result_control_count", ctypes.c_size_t, _result_p)
_declare("k4z_result_control_id", ctypes.c_char_p, _result_p, ctypes.c_size_t)
_declare("k4z_result_control_label", ctypes.c_char_p, _result_p, ctypes.c_size_t)
_declare("k4z_result_control_verdict", ctypes.c_int, _result_p, ctypes.c_size_t)
_declare("k4z_result_control_note", ctypes.c_void_p, _result_p, ctypes.c_size_t, _size_p)
