import os
import pathlib

import pytest

import vorn_agent._vorn_agent as top

coder = top.coder

SYSTEM_PROMPT = (
    "You are a coding assistant editing files. For each file you change, emit ONLY the complete updated file "
    "contents. Do not include diffs, code fences, prose, or explanations. Start each file with a single line:  "
    "FILE: <relative path>\nThen the verbatim updated file contents, followed by a line containing only END-FILE. "
    "Output the COMPLETE file body only; do NOT repeat the FILE: line inside the body, and do NOT emit a unified "
    "diff. If you do not change a file, do not emit it. Do not invent files that don't exist."
)
USER_HEAD = "Files in the workspace (verbatim contents):\n"


def test_members_and_constants():
    assert coder.__all__ == [
        "Emission", "CoderPrompt", "normalize_emission", "build_prompt", "scan_workspace_for_files",
        "whole_files_emission", "CoderError", "DEFAULT_CONTEXT_CAP_CHARS", "WHOLE_FILE_SYSTEM_PROMPT",
    ]
    assert coder.DEFAULT_CONTEXT_CAP_CHARS == 32000 and type(coder.DEFAULT_CONTEXT_CAP_CHARS) is int
    assert coder.WHOLE_FILE_SYSTEM_PROMPT == SYSTEM_PROMPT
    assert len(coder.WHOLE_FILE_SYSTEM_PROMPT.encode()) == 514
    for cls in (coder.Emission, coder.CoderPrompt):
        assert cls.__module__ == "vorn_agent._vorn_agent.coder"
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert coder.normalize_emission.__text_signature__ == "(raw)"
    assert coder.normalize_emission.__doc__.endswith("Parse a raw model reply into an [`Emission`].")
    assert coder.build_prompt.__text_signature__ == "(workspace, task)"
    assert coder.scan_workspace_for_files.__text_signature__ == "(workspace, task)"
    assert coder.whole_files_emission.__text_signature__ == "(files)"
    assert coder.Emission.kind.__doc__ == 'One of "whole_files", "unified_diff" or "prose".'
    assert coder.CoderPrompt.__doc__ == (
        "Built prompt: `system` + `user` strings ready for inference, plus\nthe list of files actually injected."
    )


def test_coder_error_type():
    err = coder.CoderError
    assert issubclass(err, Exception)
    assert err.__name__ == "PyCoderError" and err.__module__ == "_vorn_agent"
    assert err.__doc__ is None


@pytest.mark.parametrize(
    "raw, kind, payload, shown",
    [
        ("", "prose", "", "Emission.prose(0 chars)"),
        ("é", "prose", "é", "Emission.prose(2 chars)"),
        ("```python", "prose", "python", "Emission.prose(6 chars)"),
        ("```rust\nFILE: a.rs\nfn a(){}\nEND-FILE\nFILE: b.rs\nx\nEND-FILE\nFILE: a.rs\nfn b(){}\n```",
         "whole_files", {"a.rs": "fn b(){}", "b.rs": "x"}, "Emission.whole_files(2 files)"),
        ("--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n", "unified_diff",
         "--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b", "Emission.unified_diff(37 chars)"),
        ("+++ b/x\n--- a/x\n@@ -1 +1 @@", "prose", "+++ b/x\n--- a/x\n@@ -1 +1 @@", "Emission.prose(27 chars)"),
    ],
)
def test_normalize_emission(raw, kind, payload, shown):
    e = coder.normalize_emission(raw)
    assert e.kind == kind
    assert repr(e) == shown
    assert (e.is_whole_files(), e.is_unified_diff(), e.is_prose()) == (
        kind == "whole_files", kind == "unified_diff", kind == "prose")
    accessors = {"whole_files": e.as_whole_files, "unified_diff": e.as_unified_diff, "prose": e.as_prose}
    for name, accessor in accessors.items():
        assert accessor() == (payload if name == kind else None)
    if kind == "whole_files":
        assert list(e.as_whole_files()) == sorted(payload)
        assert e.as_whole_files() is not e.as_whole_files()


def test_normalize_emission_wants_str():
    with pytest.raises(TypeError, match="raw"):
        coder.normalize_emission(b"x")
    assert coder.normalize_emission(raw="x").as_prose() == "x"


class StrDict(dict):
    pass


def test_whole_files_emission():
    empty = coder.whole_files_emission({})
    assert empty.kind == "whole_files" and empty.as_whole_files() == {}
    assert repr(empty) == "Emission.whole_files(0 files)"
    e = coder.whole_files_emission(StrDict({"b": "x\n", "a/b": " y ", "B": ""}))
    assert list(e.as_whole_files().items()) == [("B", ""), ("a/b", " y "), ("b", "x\n")]
    for bad in ([("a", "b")], {"a": 1}, {1: "a"}, "a", None):
        with pytest.raises(TypeError):
            coder.whole_files_emission(bad)


@pytest.fixture
def workspace(tmp_path):
    for rel in ["src/main.rs", "src/lib.rs", "README.md", ".git/x.rs", "target/y.rs", "node_modules/z.js",
                "notes.txt", "Makefile"]:
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"// {rel}\n")
    return tmp_path


def test_scan_and_build_select_by_the_task(workspace):
    assert coder.scan_workspace_for_files(workspace, "fix a crash in main") == ["src/main.rs"]
    assert coder.scan_workspace_for_files(str(workspace), "zzz") == ["README.md", "src/lib.rs", "src/main.rs"]
    prompt = coder.build_prompt(workspace=os.fsencode(workspace), task="fix a crash in main\n")
    assert prompt.system == SYSTEM_PROMPT
    assert prompt.included_files == ["src/main.rs"]
    assert prompt.user == "Task:\nfix a crash in main\n\n" + USER_HEAD + "FILE: src/main.rs\n// src/main.rs\n\nEND-FILE\n\n"
    assert repr(prompt) == f"CoderPrompt(system=514 chars, user={len(prompt.user.encode())} chars, included=1)"
    assert prompt.included_files is not prompt.included_files


@pytest.mark.parametrize("size, included", [(31978, ["x.md"]), (31979, [])])
def test_build_prompt_cap(tmp_path, size, included):
    (tmp_path / "x.md").write_text("a" * size)
    prompt = coder.build_prompt(pathlib.Path(tmp_path), "t")
    assert prompt.included_files == included
    if not included:
        assert prompt.user == "Task:\nt\n\n" + USER_HEAD


def test_build_prompt_errors(tmp_path):
    missing = tmp_path / "missing"
    with pytest.raises(coder.CoderError) as info:
        coder.build_prompt(missing, "t")
    assert info.value.args == (f"workspace error: read_dir {missing}: No such file or directory (os error 2)",)
    (tmp_path / "bad.rs").write_bytes(b"\xff")
    with pytest.raises(coder.CoderError, match="^workspace error: read .*bad.rs: stream did not contain valid UTF-8$"):
        coder.scan_workspace_for_files(tmp_path, "t") and coder.build_prompt(tmp_path, "t")
    # Cut at its NUL byte the path would name tmp_path, which holds a source file.
    with pytest.raises(coder.CoderError) as info:
        coder.scan_workspace_for_files(str(tmp_path) + "\0/other", "t")
    assert str(info.value) == f"workspace error: read_dir {tmp_path}\0/other: Invalid argument (os error 22)"
    for args in [(1, "t"), (tmp_path, 1), (tmp_path,)]:
        with pytest.raises(TypeError):
            coder.build_prompt(*args)
