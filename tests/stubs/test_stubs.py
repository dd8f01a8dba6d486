"""The type stubs that ship beside the extension module: they match the module as built
(stubtest), describe every public member, and let mypy check code that uses the package:
correct uses pass and run, wrong calls are reported."""
import ast
import os
import pathlib
import re
import site
import subprocess
import sys

import pytest

import vorn_agent
import vorn_agent._vorn_agent as native

PACKAGE = pathlib.Path(vorn_agent.__file__).resolve().parent
STUBS = PACKAGE / "_vorn_agent"
HERE = pathlib.Path(__file__).resolve().parent

# stubtest imports every module it has a stub for; the submodules are attributes of the
# extension, not importable names, so the runner enters them in sys.modules first.
STUBTEST = """
import sys
import vorn_agent._vorn_agent as native
for name in native.__all__:
    sys.modules[native.__name__ + "." + name] = getattr(native, name)
from mypy.stubtest import main
sys.exit(main())
"""


def python(*arguments, cwd):
    """Runs the test's interpreter with the package under test importable and visible to mypy."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(PACKAGE.parent),
                                                                     os.environ.get("PYTHONPATH")])))
    # An installed package is found through the interpreter's site-packages; mypy refuses
    # those on MYPYPATH.
    if str(PACKAGE.parent) not in site.getsitepackages():
        env["MYPYPATH"] = str(PACKAGE.parent)
    return subprocess.run([sys.executable, *arguments], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300)


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    cache = tmp_path_factory.mktemp("mypy-cache")

    def check(path):
        return python("-m", "mypy", "--strict", "--cache-dir", str(cache), str(path), cwd=cache)
    return check


def test_the_package_carries_its_stubs():
    assert (PACKAGE / "py.typed").is_file()
    assert sorted(path.stem for path in STUBS.glob("*.pyi")) == sorted(["__init__", *native.__all__])


def test_the_stubs_match_the_built_module(tmp_path):
    done = python("-c", STUBTEST, native.__name__, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_package_stub_matches_the_package(tmp_path):
    done = python("-c", STUBTEST, vorn_agent.__name__, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_correct_uses_pass_mypy_and_hold_at_run_time(mypy, tmp_path):
    checked = mypy(HERE / "usage.py")
    assert checked.returncode == 0, checked.stdout + checked.stderr
    ran = python(str(HERE / "usage.py"), cwd=tmp_path)
    assert ran.returncode == 0, ran.stdout + ran.stderr


def test_mypy_reports_every_planted_wrong_call(mypy):
    source = (HERE / "wrong_calls.py").read_text()
    expected = {(number, code) for number, line in enumerate(source.splitlines(), 1)
                for code in re.findall(r"# expect: ([a-z-]+)", line)}
    assert len(expected) > 20
    checked = mypy(HERE / "wrong_calls.py")
    reported = {(int(number), code) for number, code in
                re.findall(r"^[^:\n]*wrong_calls\.py:(\d+): error: .*\[([a-z-]+)\]$", checked.stdout, re.M)}
    assert reported == expected, checked.stdout


def undocumented(body, scope):
    """The public names defined in `body` (a module or class body) without a docstring."""
    missing = []
    for index, node in enumerate(body):
        following = body[index + 1] if index + 1 < len(body) else None
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            if ast.get_docstring(node) is None:
                missing.append(f"{scope}{node.name}")
            if isinstance(node, ast.ClassDef):
                missing += undocumented(node.body, f"{scope}{node.name}.")
        elif isinstance(node, ast.AnnAssign) and not node.target.id.startswith("_"):
            if not (isinstance(following, ast.Expr) and isinstance(following.value, ast.Constant)):
                missing.append(f"{scope}{node.target.id}")
    return missing


@pytest.mark.parametrize("stub", sorted(STUBS.glob("*.pyi")), ids=lambda path: path.stem)
def test_every_member_has_a_description(stub):
    tree = ast.parse(stub.read_text())
    assert ast.get_docstring(tree)
    assert undocumented(tree.body, "") == []
