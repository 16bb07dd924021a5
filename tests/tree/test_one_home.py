"""Values the C++ code defines and a file it cannot include must repeat:
each copy agrees with its one definition."""

import os
import re
from pathlib import Path

ROOT = Path(os.environ.get("FOTOLOOM_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def one(pattern, path):
    found = re.findall(pattern, (ROOT / path).read_text(encoding="utf-8"), re.MULTILINE)
    assert len(found) == 1, f"{path}: {len(found)} matches of {pattern}"
    return found[0]


def test_the_nsis_grace_is_the_one_running_copies_get():
    cxx = one(r"running_copy_quit_grace\{(\d+)\}", "shell/win32/include/shell/win32/backend.hpp")
    nsis = one(r"^!define GRACE (\d+)\s*$", "packaging/windows/fotoloom.nsi")
    assert nsis == cxx, f"the NSIS script gives running copies {nsis} s, the program {cxx} s"
