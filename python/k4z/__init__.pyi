import os
from dataclasses import dataclass
from typing import Any, Literal, Optional, Tuple, Union

__version__: str

Mode = Literal["summary", "report", "forensic"]
Verdict = Literal["PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL"]
Bundle = Union[bytes, bytearray, memoryview, str, os.PathLike[str], os.PathLike[bytes]]

@dataclass(frozen=True)
class ControlResult:
    id: str
    label: str
    verdict: Verdict
    note: Optional[str]

@dataclass(frozen=True)
class InputError:
    kind: Literal["unreadable", "not-utf8", "not-json"]
    description: str
    line: str

@dataclass(frozen=True)
class Result:
    output: str
    status: int
    verdict: Optional[Verdict]
    results: Tuple[ControlResult, ...]
    error: Optional[InputError]
    forensic: Optional[Any] = ...

def verify(data: Bundle, mode: Mode = "report") -> Result: ...
def library_version() -> str: ...
