"""apply_patch and edit: the tolerant unified-diff applier."""
import os
import shutil
import subprocess
import sys

import pytest

from vorn_agent._vorn_agent import tools

MISMATCH = ("context mismatch: hunk near line {} does not match the file (no location found within 64 lines even "
            "with whitespace tolerance); first expected context/remove line was '{}'")


def lines(count):
    return "".join(f"line {i}\n" for i in range(1, count + 1))


def test_a_creation_diff_creates_the_file_and_its_directory(tmp_path):
    tools.apply_patch("--- /dev/null\n+++ b/dir/new.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n", str(tmp_path))
    assert (tmp_path / "dir/new.txt").read_bytes() == b"x\ny\n"


@pytest.mark.parametrize("header, path", [("+++ b/keep", "keep"), ("+++ plain", "plain"), ("+++ a/kept", "a/kept")])
def test_target_paths(tmp_path, header, path):
    tools.apply_patch(f"--- x\n{header}\n@@ -0,0 +1 @@\n+z\n", tmp_path)
    assert (tmp_path / path).read_text() == "z\n"


@pytest.mark.parametrize("drift, applies", [(64, True), (65, False)])
def test_placement_window(tmp_path, drift, applies):
    (tmp_path / "f").write_text(lines(200))
    diff = f"--- a/f\n+++ b/f\n@@ -10,1 +10,1 @@\n-line {10 + drift}\n+changed\n"
    if applies:
        tools.apply_patch(diff, str(tmp_path))
        assert (tmp_path / "f").read_text() == lines(200).replace(f"line {10 + drift}\n", "changed\n")
    else:
        with pytest.raises(tools.ToolsError) as caught:
            tools.apply_patch(diff, str(tmp_path))
        assert caught.value.args == (MISMATCH.format(10, f"line {10 + drift}"),)
        assert (tmp_path / "f").read_text() == lines(200)


def test_out_of_order_hunks_overlap(tmp_path):
    (tmp_path / "f").write_text(lines(20))
    diff = "--- a/f\n+++ b/f\n@@ -15 +15 @@\n-line 15\n+x\n@@ -2 +2 @@\n-line 2\n+y\n"
    with pytest.raises(tools.ToolsError) as caught:
        tools.apply_patch(diff, str(tmp_path))
    assert caught.value.args == (
        "context mismatch: hunk near line 2 resolves to line 2 which overlaps an already-applied hunk",)


def test_nothing_is_written_when_a_later_file_patch_fails(tmp_path):
    (tmp_path / "one").write_text("a\n")
    (tmp_path / "two").write_text("b\n")
    diff = ("--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+A\n"
            "--- a/two\n+++ b/two\n@@ -1 +1 @@\n-nothing like it\n+B\n")
    with pytest.raises(tools.ToolsError, match="does not match the file"):
        tools.apply_patch(diff, str(tmp_path))
    assert (tmp_path / "one").read_text() == "a\n"


@pytest.mark.skipif(shutil.which("git") is None, reason="needs git")
def test_the_output_of_git_diff_applies(tmp_path):
    repo, copy = tmp_path / "repo", tmp_path / "copy"
    repo.mkdir()
    originals = {"one.txt": lines(30), "src/two.sql": "select 1;\n-- old comment\nselect 2;\n"}
    for name, text in originals.items():
        (repo / name).parent.mkdir(parents=True, exist_ok=True)
        (repo / name).write_text(text)
    git = ["git", "-C", str(repo), "-c", "user.email=t@t", "-c", "user.name=t"]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "."], check=True)
    subprocess.run(git + ["commit", "-qm", "base"], check=True)
    shutil.copytree(repo, copy, ignore=shutil.ignore_patterns(".git"))
    (repo / "one.txt").write_text(lines(30).replace("line 3\n", "three\n").replace("line 28\n", ""))
    (repo / "src/two.sql").write_text("select 1;\nselect 2;\n")
    diff = subprocess.run(git + ["diff"], check=True, capture_output=True, text=True).stdout
    assert diff.count("diff --git") == 2 and "\n--- old comment\n" in diff
    tools.apply_patch(diff, str(copy))
    for name in originals:
        assert (copy / name).read_text() == (repo / name).read_text()


def test_two_file_patches_for_one_path_apply_in_sequence(tmp_path):
    (tmp_path / "f").write_text("a\nb\n")
    diff = ("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+A\n"
            "--- a/f\n+++ b/./f\n@@ -2 +2 @@\n-b\n+B\n")
    tools.apply_patch(diff, str(tmp_path))
    assert (tmp_path / "f").read_text() == "A\nB\n"


@pytest.mark.parametrize("old, hunk, new", [
    (b"a\r\nb\r\n", "@@ -2 +2 @@\n-b\n+c\n", b"a\nc\n"),
    (b"a\nb", "@@ -2 +2 @@\n-b\n+c\n\\ No newline at end of file\n", b"a\nc"),
    (b"only\n", "@@ -1 +0,0 @@\n-only\n", b"\n"),
    (b"1\n2\n3\n", "@@ -3,0 +3 @@\n+new\n", b"1\n2\nnew\n3\n"),
    (b"  keep  \nx\n", "@@ -1,2 +1,2 @@\n keep\n-x\n+y\n", b"  keep  \ny\n"),
])
def test_line_ends_and_tolerance(tmp_path, old, hunk, new):
    (tmp_path / "f").write_bytes(old)
    tools.apply_patch("--- a/f\n+++ b/f\n" + hunk, str(tmp_path))
    assert (tmp_path / "f").read_bytes() == new


@pytest.mark.parametrize("diff, message", [
    ("no diff here", "no file patches found in diff"),
    ("--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n", "cannot determine target path from: +++ /dev/null"),
    ("--- a/f\n+++ b/f\n@@ -1 @@\n-x\n", "malformed hunk header: @@ -1 @@"),
    ("--- a/f\n+++ b/f\n@@ -1,x +1 @@\n-x\n", "invalid digit found in string"),
    ("--- a/f\n+++ b/../f\n@@ -0,0 +1 @@\n+x\n",
     "refusing to write '../f': path escapes the workspace (absolute or `..` component)"),
])
def test_diff_errors(tmp_path, diff, message):
    with pytest.raises(tools.ToolsError) as caught:
        tools.apply_patch(diff, str(tmp_path))
    assert caught.value.args == (message,)


DIFF_FOR_LIB = "--- a/src/lib.rs\n+++ b/src/lib.rs\n@@ -0,0 +1 @@\n+fn x() {}\n"


def test_edit_applies_relative_to_the_directory_of_its_path(tmp_path, monkeypatch):
    ws = tmp_path / "ws"
    (ws / "src").mkdir(parents=True)
    (ws / "src/lib.rs").write_text("original\n")
    tools.edit(str(ws / "src/lib.rs"), DIFF_FOR_LIB)
    assert (ws / "src/src/lib.rs").read_text() == "fn x() {}\n"
    assert (ws / "src/lib.rs").read_text() == "original\n"

    monkeypatch.chdir(ws)
    tools.edit("lib.rs", DIFF_FOR_LIB)
    assert (ws / "src/lib.rs").read_text() == "fn x() {}\noriginal\n"
    other = tmp_path / "other"
    other.mkdir()
    monkeypatch.chdir(other)
    tools.edit("/", DIFF_FOR_LIB)
    assert (other / "src/lib.rs").read_text() == "fn x() {}\n"


@pytest.mark.parametrize("value", ["FUZZY", "", "diffy", "fuzzy"])
def test_any_applier_setting_still_applies(tmp_path, value):
    # The setting is read at every call; a child process keeps this one's environment clean.
    script = (
        "import sys\n"
        "from vorn_agent._vorn_agent import tools\n"
        "tools.apply_patch('--- /dev/null\\n+++ b/f\\n@@ -0,0 +1 @@\\n+x\\n', sys.argv[1])\n"
    )
    env = {**os.environ, "VORN_PATCH_APPLIER": value, "PYTHONPATH": os.pathsep.join(sys.path)}
    subprocess.run([sys.executable, "-c", script, str(tmp_path)], check=True, env=env, timeout=60)
    assert (tmp_path / "f").read_text() == "x\n"
