"""The parent's side of the host tests: the model server's process, a
task-limited cgroup, and child interpreters run under a timeout, so that a
hang fails instead of hanging the suite."""
import contextlib
import json
import os
import pathlib
import signal
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CHILD_TIMEOUT = 60


@contextlib.contextmanager
def model_server(*flags):
    """Starts model_server.py in a process of its own; yields its base URL."""
    server = subprocess.Popen([sys.executable, str(HERE / "model_server.py"), *flags], stdout=subprocess.PIPE,
                              text=True)
    try:
        port = int(server.stdout.readline())
        yield f"http://127.0.0.1:{port}"
    finally:
        server.kill()
        server.wait()
        server.stdout.close()


# The pids controller's hierarchy: version 1's own, or version 2's where the controller is enabled.
PIDS_HIERARCHIES = ["/sys/fs/cgroup/pids", "/sys/fs/cgroup", "/sys/fs/cgroup/unified"]


@contextlib.contextmanager
def task_limited_group(limit):
    """A fresh cgroup whose pids.max is `limit`, removed afterwards (a child
    moves itself in by writing its pid to cgroup.procs); None where no pids
    hierarchy is writable."""
    name = f"vorn-host-{os.getpid()}-{limit}"
    for hierarchy in map(pathlib.Path, PIDS_HIERARCHIES):
        if not (hierarchy / "cgroup.procs").is_file():  # not a cgroup hierarchy
            continue
        group = hierarchy / name
        try:
            group.mkdir()
        except OSError:
            continue
        try:
            if (group / "pids.max").is_file():
                (group / "pids.max").write_text(str(limit))
                yield str(group)
                return
        finally:
            group.rmdir()
    yield None


def preload_library(file_name):
    """A preloadable test library (a seam) from the build's test-modules
    folder on the path (VORN_TEST_MODULES names another); None when absent."""
    folders = [os.environ["VORN_TEST_MODULES"]] if "VORN_TEST_MODULES" in os.environ else sys.path
    for folder in folders:
        candidate = pathlib.Path(folder) / file_name
        if candidate.is_file():
            return str(candidate)
    return None


THREAD_FAULT = "libvorn_thread_fault.so"
ATFORK_FAULT = "libvorn_atfork_fault.so"


def thread_fault_library():
    """The thread-start seam; None when absent."""
    return preload_library(THREAD_FAULT)


def child_environment(preload=False, env=None):
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join([str(HERE), *sys.path]),
                   # Retries of a failed transfer come at once.
                   "VORN_HTTP_BACKOFF_BASE_MS": "0"}
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "OLLAMA_HOST"):
        environment.pop(name, None)
    if preload:
        environment["LD_PRELOAD"] = preload_library(THREAD_FAULT if preload is True else preload)
    environment.update(env or {})
    return environment


class ChildFailed(AssertionError):
    pass


def run_child(script, *args, preload=False, env=None, timeout=CHILD_TIMEOUT):
    """Runs `script` in a fresh interpreter (`sys.argv[1:]` are `args`) in a
    session of its own, with the thread-start seam preloaded when `preload` is
    True, or the test library it names (ATFORK_FAULT); kills the session (its
    forked children with it) when it outlives `timeout`. Returns (exit status,
    its JSON lines, standard error)."""
    child = subprocess.Popen([sys.executable, "-c", script, *map(str, args)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_environment(preload, env),
                             start_new_session=True)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        out, err = child.communicate()
        raise ChildFailed(f"the child hung for {timeout} s\nstdout:\n{out}\nstderr:\n{err}") from None
    lines = [json.loads(line) for line in out.splitlines() if line.startswith(("[", "{"))]
    return child.returncode, lines, err


def run_child_cleanly(script, *args, **options):
    """run_child for a child that must exit with status 0; gives its JSON lines."""
    status, lines, err = run_child(script, *args, **options)
    if status != 0:
        raise ChildFailed(f"the child ended with status {status}\nstderr:\n{err}")
    return lines
