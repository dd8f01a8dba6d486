"""Every Python example of docs/guide.md runs as the complete script it claims to be."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import vorn_agent
import vorn_agent._vorn_agent as native

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "guide.md"


def examples():
    """(heading of the section, source) for each fenced python block, in order."""
    found, heading = [], None
    for part in re.split(r"^(## .*|```python\n(?:.*\n)*?```)$", GUIDE.read_text(), flags=re.M):
        if part.startswith("## "):
            heading = part[3:]
        elif part.startswith("```python\n"):
            found.append((heading, part[len("```python\n"):-len("```")]))
    return found


def test_every_submodule_has_an_example():
    headings = {heading.split(":")[0] for heading, _ in examples()}
    assert set(native.__all__) <= headings


@pytest.mark.parametrize("source", [source for _, source in examples()],
                         ids=[f"{index}-{heading}" for index, (heading, _) in enumerate(examples())])
def test_the_example_runs(source, tmp_path):
    script = tmp_path / "example.py"
    script.write_text(source)
    package = str(pathlib.Path(vorn_agent.__file__).resolve().parent.parent)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
    ran = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert ran.returncode == 0, ran.stdout + ran.stderr
