"""Rules of the module's sources that keep a thread from being ended inside the
module when the interpreter finalises (platform/python/exit_gate.hpp):

- The module takes the interpreter lock only in platform/python/interpreter_lock.*,
  through the exit gate: that is what parks a thread instead of letting CPython
  3.11 end it with pthread_exit inside the module, and what checks that no task
  step takes it (a fork waits for every running step while it holds the lock).
  Any other call that takes the lock bypasses both.
- The forced unwind of such a pthread_exit passes through every catch-all of the
  module: one that kept it would end the process (glibc aborts when a forced
  unwind is not rethrown)."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TAKES_THE_LOCK = re.compile(r"\b(PyEval_RestoreThread|PyEval_AcquireThread|PyEval_AcquireLock|PyGILState_Ensure|"
                            r"PyThreadState_Swap|Py_END_ALLOW_THREADS|Py_BLOCK_THREADS)\b")
THROUGH_THE_GATE = {"platform/python/interpreter_lock.hpp", "platform/python/interpreter_lock.cpp"}
SOURCE_SUFFIXES = {".c", ".h", ".cpp", ".hpp", ".inc"}
USES_PYTHON = re.compile(r"\bPy[A-Z_]\w*\(")
CATCH_ALL = re.compile(r"^(\s*)\} catch \(\.\.\.\) \{")
PASSES_FORCED_UNWIND = "} catch (const abi::__forced_unwind&) {"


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
    """Line numbers of `catch (...)` clauses whose try has no earlier clause
    rethrowing abi::__forced_unwind. A try that only rethrows a stored
    exception_ptr is exempt: such a pointer never holds a forced unwind."""
    kept = []
    for number, line in enumerate(lines):
        match = CATCH_ALL.match(line)
        if not match:
            continue
        indent = match.group(1)
        start = next(at for at in range(number - 1, -1, -1) if lines[at].startswith(indent + "try {"))
        clauses = [lines[at].strip() for at in range(start, number) if lines[at].startswith(indent + "}")]
        rethrows_stored = lines[start + 1].strip().startswith("std::rethrow_exception(")
        if PASSES_FORCED_UNWIND not in clauses and not rethrows_stored:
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
    kept = ["  try {", "    PyErr_Clear();", "  } catch (...) {", "  }"]
    passed = ["  try {", "    PyErr_Clear();", "  } catch (const abi::__forced_unwind&) {", "    throw;",
              "  } catch (...) {", "  }"]
    stored = ["  try {", "    std::rethrow_exception(caught);", "  } catch (...) {", "  }"]
    assert catch_alls_that_keep_forced_unwinds(kept) == [3]
    assert catch_alls_that_keep_forced_unwinds(passed) == []
    assert catch_alls_that_keep_forced_unwinds(stored) == []
