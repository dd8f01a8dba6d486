"""The evaluation cases travel inside the package, beside the extension module, so the
default cases directory works wherever the package is built or installed."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import vorn_agent
from vorn_agent._vorn_agent import eval as evaluation

PACKAGE = pathlib.Path(vorn_agent.__file__).resolve().parent
BUNDLED = ["python-answer", "rust-add"]

LOAD_DEFAULT_CASES = """
from vorn_agent._vorn_agent import eval as evaluation
directory = evaluation.TestCase.default_cases_dir()
print(directory)
print([case.name for case in evaluation.TestCase.load_all(directory)])
"""


def test_the_default_cases_are_those_beside_the_module():
    default = evaluation.TestCase.default_cases_dir()
    assert pathlib.Path(default) == PACKAGE / "cases"
    assert [case.name for case in evaluation.TestCase.load_all(default)] == BUNDLED


def cache_entry(cache, name):
    return re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.M)[1]


def test_an_installed_package_finds_its_own_cases(tmp_path):
    build = PACKAGE.parent.parent
    if not (build / "CMakeCache.txt").is_file():
        pytest.skip("the package under test is installed, not a build tree")
    cache = (build / "CMakeCache.txt").read_text()
    # Lay the package out as a wheel does: the build's install rules, then the
    # package's own Python files.
    site = tmp_path / "site"
    subprocess.run([cache_entry(cache, "CMAKE_COMMAND"), "--install", str(build), "--prefix", str(site)],
                   check=True, capture_output=True)
    shutil.copytree(pathlib.Path(cache_entry(cache, "CMAKE_HOME_DIRECTORY")) / "python" / "vorn_agent",
                    site / "vorn_agent", dirs_exist_ok=True)
    env = dict(os.environ, PYTHONPATH=str(site))
    loaded = subprocess.run([sys.executable, "-c", LOAD_DEFAULT_CASES], cwd=tmp_path, env=env, check=True,
                            capture_output=True, text=True)
    assert loaded.stdout == f"{site / 'vorn_agent' / 'cases'}\n{BUNDLED}\n"
