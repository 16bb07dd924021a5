"""The table of where a platform lives (shell/include/shell/README.md) is
true: every file of the product that branches on the platform is named in
it, and every file it names exists. A branch added anywhere else, or a
table entry left behind by a move, fails here."""

import fnmatch
import os
import re
import subprocess
from pathlib import Path

ROOT = Path(os.environ.get("FOTOLOOM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TABLE = ROOT / "shell/include/shell/README.md"

# Where the product lives; the suites, benchmarks and fuzz targets may
# branch as they need.
PRODUCT = ("CMakeLists.txt", "cmake/", "shell/", "src/", "tray-base/")
SOURCE = re.compile(r"\.(cpp|hpp|h|c|in|S)$")
C_BRANCH = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__APPLE__|__unix__|__MINGW\w*)\b")
CMAKE_BRANCH = re.compile(r"^\s*(if|elseif)\s*\(.*\b(WIN32|UNIX|APPLE|LINUX|MINGW|CMAKE_SYSTEM_NAME)\b")


def product_files():
    listed = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True, check=True)
    for name in listed.stdout.splitlines():
        if name.startswith(PRODUCT) and (ROOT / name).is_file():
            yield name


def branches(name):
    pattern = CMAKE_BRANCH if name.endswith(("CMakeLists.txt", ".cmake")) else C_BRANCH
    if pattern is C_BRANCH and not SOURCE.search(name):
        return False
    text = (ROOT / name).read_text(encoding="utf-8", errors="replace")
    return any(pattern.search(line) for line in text.splitlines())


def table_entries():
    text = TABLE.read_text(encoding="utf-8")
    section = text[text.index("# Where a platform lives"):]
    # Paths: a backticked word with a folder in it, or the top CMakeLists.txt.
    words = re.findall(r"`([^`\s]+)`", section)
    return sorted({w for w in words if ("/" in w and not w.startswith("/")) or w == "CMakeLists.txt"})


def named(name, entries):
    for entry in entries:
        if entry.endswith("/") and name.startswith(entry):
            return True
        if fnmatch.fnmatchcase(name, entry):
            return True
    return False


def test_every_platform_branch_is_in_the_table():
    entries = table_entries()
    missing = [name for name in product_files() if branches(name) and not named(name, entries)]
    assert not missing, "branch on the platform in files the table does not name: " + ", ".join(missing)


def test_every_file_the_table_names_exists():
    files = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True,
                           check=True).stdout.splitlines()
    gone = [entry for entry in table_entries() if not any(named(name, [entry]) for name in files)]
    assert not gone, "the table names what does not exist: " + ", ".join(gone)
