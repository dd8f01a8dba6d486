"""A call whose input sizes an allocation that cannot be made fails with its
submodule's ordinary error, "memory exhausted", and the interpreter goes on.
Each case runs in a subprocess whose address space is capped once the input
is built."""
import os
import subprocess
import sys
import textwrap

import pytest

CASES = {
    # A JSON array of numbers takes far more room parsed than as text.
    "harness": ("ValueError", """
        from vorn_agent._vorn_agent import harness
        session, text = harness.Session(), "[" + "0," * N + "0]"
        call = lambda: session.record_messages(text)
    """),
    # The lines of a diff are held while it is read.
    "tools": ("tools.ToolsError", """
        import tempfile
        from vorn_agent._vorn_agent import tools
        root, diff = tempfile.mkdtemp(), "--- a/f\\n+++ b/f\\n@@ -1,1 +1,1 @@\\n" + "+x\\n" * N
        call = lambda: tools.apply_patch(diff, root)
    """),
}

CAPPED_CALL = """
    import resource

    def address_space():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

    limit = address_space() + (300 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        call()
    except BaseException as e:
        print(type(e) is EXPECTED, str(e))
    else:
        print("no failure")
    print("still running", [1] * 3)
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc and caps RLIMIT_AS")
@pytest.mark.parametrize("case", sorted(CASES))
def test_an_allocation_sized_by_the_input_fails_as_an_ordinary_error(case):
    expected, setup = CASES[case]
    script = "N = 20_000_000\n" + textwrap.dedent(setup) + f"EXPECTED = {expected}\n" + textwrap.dedent(CAPPED_CALL)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=dict(os.environ),
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["True memory exhausted", "still running [1, 1, 1]"]
