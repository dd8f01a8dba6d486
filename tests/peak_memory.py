"""How far one call raises the peak resident size of a fresh interpreter: the
tests that bound what a read costs run it alone in a child process, which
resets its peak first (a process started by fork and exec starts from its
parent's) and prints the rise of the peak over the resident size before the
call. Linux only (/proc/self/clear_refs)."""
import os
import subprocess
import sys

CHILD_HEAD = """
import sys
def kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
"""

CHILD_MEASURE = """
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS")
try:
    {call}
except {errors} as error:
    print(error, file=sys.stderr)
print((kib("VmHWM") - before) * 1024)
"""


def peak_rise(call, *args, setup="", errors="Exception", cwd=None, env=None):
    """Runs `setup` and then `call` (one statement; `sys.argv[1:]` are `args`)
    in a fresh interpreter that sees this one's modules. Returns how many
    bytes the call raised the peak resident size by, and the child's standard
    error, where the error of `errors` that the call ended in, if any, is
    printed. The child itself must exit cleanly."""
    script = CHILD_HEAD + setup + CHILD_MEASURE.replace("{call}", call).replace("{errors}", errors)
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                          timeout=120, cwd=cwd,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), **(env or {})})
    assert done.returncode == 0, done.stderr
    return int(done.stdout), done.stderr
