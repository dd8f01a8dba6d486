"""A path with a NUL byte names, to the system, the path cut short at that
byte: every submodule that takes a path refuses one before anything is opened
or created, each with its own error text, rather than use the other file."""
import os
import subprocess

import pytest

import vorn_agent._vorn_agent as top

NUL_TEXT = "file name contained an unexpected NUL byte"
CASE_TOML = """name = "demo"
description = "d"
language = "rust"
prompt = "p"
evaluators = []
[mock_response]
content = "c"
"""


@pytest.fixture
def place(tmp_path):
    """A directory holding what the cut-short paths would name: a run store
    with a released run, a valid case, a configuration, a CSV file, a
    database loaded from it and a git repository with an uncommitted change."""
    store = tmp_path / "store"
    session = top.harness.Session(directory=str(store))
    head = session.head()
    del session
    (tmp_path / "case" / "workspace").mkdir(parents=True)
    (tmp_path / "case" / "case.toml").write_text(CASE_TOML)
    (tmp_path / "cases").mkdir()
    (tmp_path / "config.toml").write_text("")
    (tmp_path / "x.csv").write_text("a\n1\n")
    top.data.load_csv_to_sqlite(str(tmp_path / "x.csv"), str(tmp_path / "n.db"), "t")
    (tmp_path / "ws" / "repo").mkdir(parents=True)
    repo = tmp_path / "ws" / "repo"
    env = {"PATH": os.environ["PATH"], "HOME": str(tmp_path), "GIT_CONFIG_NOSYSTEM": "1"}
    for args in (["init", "-q"], ["-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "0"]):
        subprocess.run(["git", *args], cwd=repo, env=env, check=True)
    (repo / "f.txt").write_text("one\n")
    subprocess.run(["git", "add", "f.txt"], cwd=repo, env=env, check=True)
    subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "1"], cwd=repo, env=env,
                   check=True)
    (repo / "f.txt").write_text("two\n")
    return tmp_path, head


def nul(path, tail="x"):
    return f"{path}\0{tail}"


# (what, call(directory, head), exception type, its text for the directory)
CASES = [
    ("harness.Session", lambda d, h: top.harness.Session("{}", nul(d / "fresh")),
     ValueError, lambda d: f"frame storage: {NUL_TEXT}"),
    ("harness.Session.restore", lambda d, h: top.harness.Session.restore(nul(d / "store"), h, "local-session"),
     ValueError, lambda d: f"frame storage: {NUL_TEXT}"),
    ("harness.Session.restore_with_config",
     lambda d, h: top.harness.Session.restore_with_config(nul(d / "store"), h, "{}"),
     ValueError, lambda d: f"frame storage: {NUL_TEXT}"),
    ("eval.TestCase.load_dir", lambda d, h: top.eval.TestCase.load_dir(nul(d / "case", "/case.toml")),
     RuntimeError, lambda d: f"load_dir: {NUL_TEXT}"),
    ("eval.TestCase.load_dir of a file", lambda d, h: top.eval.TestCase.load_dir(nul("/etc/passwd")),
     RuntimeError, lambda d: f"load_dir: {NUL_TEXT}"),
    ("eval.TestCase.load_all", lambda d, h: top.eval.TestCase.load_all(nul(d / "cases")),
     RuntimeError, lambda d: f"load_all: {NUL_TEXT}"),
    ("core.Config.load", lambda d, h: top.core.Config.load(nul(d / "config.toml")),
     top.core.VornError, lambda d: f"io error: {NUL_TEXT}"),
    ("data.load_csv_to_sqlite csv", lambda d, h: top.data.load_csv_to_sqlite(nul(d / "x.csv", ""), str(d / "n.db"), "t"),
     top.data.DataError, lambda d: f"csv error: {NUL_TEXT}"),
    ("data.load_csv_to_sqlite db", lambda d, h: top.data.load_csv_to_sqlite(str(d / "x.csv"), nul(d, "/n.db"), "t"),
     top.data.DataError, lambda d: f"io error: {NUL_TEXT}"),
    ("data.query", lambda d, h: top.data.query(nul(d / "n.db", ""), "SELECT 1"),
     top.data.DataError, lambda d: f"sqlite error: nul byte found in provided data at position: {len(str(d / 'n.db'))}"),
    ("tools.read", lambda d, h: top.tools.read(nul(d / "config.toml", "")), ValueError, lambda d: "embedded null byte"),
    ("tools.apply_whole_files", lambda d, h: top.tools.apply_whole_files(nul(d / "ws"), {"f.txt": "x"}),
     ValueError, lambda d: "embedded null byte"),
    ("coder.build_prompt", lambda d, h: top.coder.build_prompt(nul(d / "ws"), "task"),
     top.coder.CoderError, lambda d: f"workspace error: read_dir {nul(d / 'ws')}: Invalid argument (os error 22)"),
]


@pytest.mark.parametrize("what, call, error, text", CASES, ids=[c[0] for c in CASES])
def test_a_path_with_a_nul_byte_is_refused_and_opens_nothing(place, what, call, error, text):
    directory, head = place
    before = sorted(p for p in directory.rglob("*") if ".git" not in p.parts)
    with pytest.raises(error) as raised:
        call(directory, head)
    assert str(raised.value) == text(directory)
    assert sorted(p for p in directory.rglob("*") if ".git" not in p.parts) == before
    # The run the cut-short store path names was not resumed: it restores normally.
    top.harness.Session.restore(str(directory / "store"), head, "local-session")


def test_diff_capture_runs_no_git_in_the_cut_short_directory(place):
    directory, _ = place
    assert top.acp_worker.capture_diff(str(directory / "ws" / "repo")).startswith("diff --git")
    assert top.acp_worker.capture_diff(nul(directory / "ws" / "repo")) == ""
