"""Evidence bundles verified in-process, exactly as the k4z-verify command verifies them.

    >>> import k4z
    >>> result = k4z.verify(b'{"decisions": []}', mode="summary")
    >>> result.status, result.verdict
    (3, 'FAIL')

``verify`` takes the bundle's bytes (``bytes``, ``bytearray``, ``memoryview``, or a ``str`` as
its UTF-8) or a path (any ``os.PathLike``, read as the command reads a file). Its ``Result``
holds what the command would print on standard output (``output``) and the status it would end
with (``status``); a bundle that cannot be judged has ``output == ""`` and its standard error
line in ``error.line``. The GIL is released while a bundle is judged.
"""

from __future__ import annotations

import ctypes
import dataclasses
import json
import os
from typing import Any, Literal, Optional, Tuple, Union

from . import _native

__all__ = ["verify", "Result", "ControlResult", "InputError", "library_version", "__version__"]

__version__ = "0.2.0a0"

Mode = Literal["summary", "report", "forensic"]
Verdict = Literal["PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL"]
Bundle = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclasses.dataclass(frozen=True)
class ControlResult:
    """One control's outcome: ``id`` ("EC-1" to "EC-8", "FED" or "BUNDLE"), its ``label``
    ("Time-Bound Authority"), its ``verdict`` and its ``note``, which is ``None`` when the control
    has none (an empty note is ``""``; the renderings show them apart)."""

    id: str
    label: str
    verdict: Verdict
    note: Optional[str]


@dataclasses.dataclass(frozen=True)
class InputError:
    """Why a bundle could not be judged. ``kind`` is "unreadable" (the bytes could not be read or
    held), "not-utf8" or "not-json"; ``description`` says what went wrong ("trailing comma at line
    2 column 19"); ``line`` is the command's standard error line, line feed included."""

    kind: Literal["unreadable", "not-utf8", "not-json"]
    description: str
    line: str


@dataclasses.dataclass(frozen=True)
class Result:
    """The outcome of one verification.

    ``output`` is the rendering, exactly what ``k4z-verify`` prints on standard output (``""`` on
    an input error); ``status`` its exit status (0 PASS or PASS WITH WARNINGS, 1 INCONCLUSIVE,
    2 input error, 3 FAIL); ``verdict`` the overall verdict (``None`` on an input error);
    ``results`` the controls in list order; ``error`` the input error, if any; ``forensic`` the
    forensic document parsed (``json.loads(output)``) when the mode was "forensic" and the bundle
    was judged, else ``None``.
    """

    output: str
    status: int
    verdict: Optional[Verdict]
    results: Tuple[ControlResult, ...]
    error: Optional[InputError]
    forensic: Optional[Any] = dataclasses.field(default=None, compare=False, repr=False)


def library_version() -> str:
    """The version of the libk4z library loaded, e.g. "0.2.0-alpha"."""
    return _native.lib.k4z_version().decode()


def _mode_number(mode: str) -> int:
    number = _native.MODES.get(mode) if isinstance(mode, str) else None
    if number is None:
        raise ValueError(f"mode must be 'summary', 'report' or 'forensic', not {mode!r}")
    return number


def _text(pointer: Optional[int], size: int) -> str:
    return ctypes.string_at(pointer, size).decode() if pointer else ""


def _collect(result: int, mode: str) -> Result:
    lib = _native.lib
    size = ctypes.c_size_t()
    output = _text(lib.k4z_result_output(result, ctypes.byref(size)), size.value)
    controls = []
    for index in range(lib.k4z_result_control_count(result)):
        note = lib.k4z_result_control_note(result, index, ctypes.byref(size))
        controls.append(ControlResult(
            id=lib.k4z_result_control_id(result, index).decode(),
            label=lib.k4z_result_control_label(result, index).decode(),
            verdict=_native.VERDICTS[lib.k4z_result_control_verdict(result, index)],
            note=None if note is None else _text(note, size.value)))
    error = None
    line = lib.k4z_result_error_line(result)
    if line is not None:
        # An unreadable file's description is the system's text, which need not be UTF-8.
        error = InputError(kind=_native.INPUT_ERRORS[lib.k4z_result_error_kind(result)],
                           description=lib.k4z_result_error_description(result).decode(
                               errors="surrogateescape"),
                           line=line.decode(errors="surrogateescape"))
    verdict = lib.k4z_result_verdict(result)
    return Result(output=output, status=lib.k4z_result_status(result),
                  verdict=_native.VERDICTS.get(verdict), results=tuple(controls), error=error,
                  forensic=json.loads(output) if mode == "forensic" and error is None else None)


def _call(start: Any, mode: str) -> Result:
    result = ctypes.c_void_p()
    code = start(ctypes.byref(result))
    if code == _native.K4Z_ERROR_OUT_OF_MEMORY:
        raise MemoryError("no memory left for the result of a verification")
    if code != _native.K4Z_OK:
        raise RuntimeError(f"k4z: the library refused the call (code {code})")
    try:
        return _collect(result.value, mode)
    finally:
        _native.lib.k4z_result_free(result)


def verify(data: Bundle, mode: Mode = "report") -> Result:
    """Judges a bundle and renders it in ``mode`` ("summary", "report" or "forensic"), as
    ``k4z-verify --mode MODE`` does.

    ``data`` is the bundle's bytes (``bytes``, ``bytearray``, a ``memoryview`` of bytes), a
    ``str`` (judged as its UTF-8), or a path (``os.PathLike``, e.g. ``pathlib.Path``), which is
    read as the command reads a file: a path that cannot be read gives the command's error line
    in ``Result.error``, not an exception. A mode that is none of the three is a ``ValueError``.
    """
    number = _mode_number(mode)
    lib = _native.lib
    if isinstance(data, os.PathLike):
        path = os.fsencode(data)
        return _call(lambda out: lib.k4z_verify_path(path, number, out), mode)
    if isinstance(data, str):
        data = data.encode()
    if isinstance(data, bytes):
        return _call(lambda out: lib.k4z_verify(data, len(data), number, out), mode)
    if isinstance(data, (bytearray, memoryview)):
        view = memoryview(data)
        if view.readonly or not view.c_contiguous:
            raw = view.tobytes()
            return _call(lambda out: lib.k4z_verify(raw, len(raw), number, out), mode)
        view = view.cast("B")
        # The library only reads the bytes, in place.
        buffer = (ctypes.c_char * view.nbytes).from_buffer(view)
        return _call(lambda out: lib.k4z_verify(buffer, view.nbytes, number, out), mode)
    raise TypeError(f"a bundle is bytes, bytearray, memoryview, str or a path, not "
                    f"{type(data).__name__}")
