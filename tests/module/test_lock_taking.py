"""Rules of the module's sources that keep a thread from being ended inside the
module when the interpreter finalises (platform/python/exit_gate.hpp):

- The module takes the interpreter lock only in platform/python/interpreter_lock.*,
  through the exit gate: that is what parks a thread instead of letting CPython
  3.11 end it with pthread_exit inside the module, and what checks that no task
  step takes it (a fork waits for every running step while it holds the lock).
  Any other call that takes the lock bypasses both.
- The forced unwind of such a pthread_exit passes through every catch-all of the
  module, or ends there in a park: one that kept it would end the process
  (glibc aborts when a forced unwind is not rethrown)."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TAKES_THE_LOCK = re.compile(r"\b(PyEval_RestoreThread|PyEval_AcquireThread|PyEval_AcquireLock|PyGILState_Ensure|"
                            r"PyThreadState_Swap|Py_END_ALLOW_THREADS|Py_BLOCK_THREADS)\b")
THROUGH_THE_GATE = {"platform/python/interpreter_lock.hpp", "platform/python/interpreter_lock.cpp"}
SOURCE_SUFFIXES = {".c", ".h", ".cpp", ".hpp", ".inc"}
USES_PYTHON = re.compile(r"\bPy[A-Z_]\w*\(")
CATCH_ALL = re.compile(r"^(\s*)\} catch \(\.\.\.\) \{")
# The first statement of a catch-all that lets a forced unwind go on, or ends it in a park.
PASSES_OR_PARKS = ("if (handling_forced_unwind()) throw;", "if (handling_forced_unwind()) park_for_good();",
                   "park_for_good();")


def module_sources():
    """The module's C and C++ sources and headers: every component's, without test and fuzz code."""
    for folder in sorted(ROOT.iterdir()):
        if not folder.is_dir() or folder.name.startswith(("build", ".")) or folder.name in {"tests", "bench"}:
            continue
        for path in sorted(folder.rglob("*")):
            relative = path.relative_to(ROOT)
            if path.suffix in SOURCE_SUFFIXES and path.is_file() and not {"tests", "fuzz"} & set(relative.parts):
                yield relative.as_posix(), path


def catch_alls_that_keep_forced_unwinds(lines):
    """Line numbers of `catch (...)` clauses that neither rethrow a forced
    unwind nor park on it first. A try that only rethrows a stored
    exception_ptr is exempt: such a pointer never holds a forced unwind."""
    kept = []
    for number, line in enumerate(lines):
        match = CATCH_ALL.match(line)
        if not match:
            continue
        start = next(at for at in range(number - 1, -1, -1) if lines[at].startswith(match.group(1) + "try {"))
        rethrows_stored = lines[start + 1].strip().startswith("std::rethrow_exception(")
        if lines[number + 1].strip().replace("py::", "") not in PASSES_OR_PARKS and not rethrows_stored:
            kept.append(number + 1)
    return kept


def test_the_lock_is_taken_only_through_the_exit_gate():
    sources = dict(module_sources())
    assert THROUGH_THE_GATE <= sources.keys()
    assert "platform/python/cpython_finalizing.c" in sources
    bypasses = [f"{name}:{number}: {line.strip()}" for name, path in sources.items() if name not in THROUGH_THE_GATE
                for number, line in enumerate(path.read_text().splitlines(), 1) if TAKES_THE_LOCK.search(line)]
    assert bypasses == []


def test_catch_alls_around_python_pass_forced_unwinds():
    kept = [f"{name}:{number}" for name, path in module_sources() if USES_PYTHON.search(text := path.read_text())
            for number in catch_alls_that_keep_forced_unwinds(text.splitlines())]
    assert kept == []


def test_the_catch_all_check_sees_a_catch_all_that_keeps_one():
    kept = ["  try {", "    PyErr_Clear();", "  } catch (...) {", "    value = {};", "  }"]
    passed = ["  try {", "    PyErr_Clear();", "  } catch (...) {", "    if (handling_forced_unwind()) throw;",
              "    value = {};", "  }"]
    parked = ["  try {", "    Py_DECREF(object);", "  } catch (...) {  // C code only", "    park_for_good();", "  }"]
    stored = ["  try {", "    std::rethrow_exception(caught);", "  } catch (...) {", "    return false;", "  }"]
    assert catch_alls_that_keep_forced_unwinds(kept) == [3]
    assert catch_alls_that_keep_forced_unwinds(passed) == []
    assert catch_alls_that_keep_forced_unwinds(parked) == []
    assert catch_alls_that_keep_forced_unwinds(stored) == []
