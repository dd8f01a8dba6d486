import shutil
import subprocess
import sys

import pytest

import vorn_agent._vorn_agent as top

SUBMODULES = ["frame", "harness", "core", "data", "tools", "inference", "coder", "eval", "acp_worker", "mcp"]


def test_top_module_shape():
    assert top.__doc__ == ""
    assert top.__all__ == SUBMODULES
    public = {name for name in vars(top) if not name.startswith("__")}
    assert public == set(SUBMODULES)
    for name in SUBMODULES:
        sub = getattr(top, name)
        assert type(sub).__name__ == "module"
        assert sub.__name__ == name
        assert isinstance(sub.__all__, list)


def test_submodules_are_not_registered_under_dotted_names():
    script = (
        "import sys, vorn_agent._vorn_agent as m\n"
        "assert not [k for k in sys.modules if k.startswith('vorn_agent._vorn_agent.')]\n"
        "try:\n"
        "    import vorn_agent._vorn_agent.frame\n"
        "except ModuleNotFoundError:\n"
        "    print('refused')\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "refused"


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_only_the_module_entry_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", top.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in out.stdout.splitlines()] == ["PyInit__vorn_agent"]
