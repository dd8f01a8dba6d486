"""The module takes the interpreter lock only through the exit gate
(platform/python/interpreter_lock.*): that is what keeps a thread from taking
it once the interpreter finalises (CPython 3.11 would end the thread with
pthread_exit inside the module) and what checks that no task step takes it
(a fork waits for every running step while it holds the lock). The blocking
pool's thread states, in the asyncio bridge, take it inside the gate. Any
other call that takes the lock bypasses both rules."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
TAKES_THE_LOCK = re.compile(r"\b(PyEval_RestoreThread|PyEval_AcquireThread|PyEval_AcquireLock|PyGILState_Ensure|"
                            r"Py_END_ALLOW_THREADS|Py_BLOCK_THREADS)\b")
THROUGH_THE_GATE = {"platform/python/interpreter_lock.hpp", "platform/python/interpreter_lock.cpp",
                    "platform/runtime/asyncio.cpp"}


def module_sources():
    """The module's C++ sources: every component's, without test and fuzz code."""
    for folder in sorted(ROOT.iterdir()):
        if not folder.is_dir() or folder.name.startswith(("build", ".")) or folder.name in {"tests", "bench"}:
            continue
        for path in sorted(folder.rglob("*.[ch]pp")):
            relative = path.relative_to(ROOT)
            if not {"tests", "fuzz"} & set(relative.parts):
                yield relative.as_posix(), path


def test_the_lock_is_taken_only_through_the_exit_gate():
    sources = dict(module_sources())
    assert THROUGH_THE_GATE <= sources.keys()
    bypasses = [f"{name}:{number}: {line.strip()}" for name, path in sources.items() if name not in THROUGH_THE_GATE
                for number, line in enumerate(path.read_text().splitlines(), 1) if TAKES_THE_LOCK.search(line)]
    assert bypasses == []
