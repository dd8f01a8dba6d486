import os
import pathlib
import shutil
import subprocess

import json

import pytest
from hypothesis import given, strategies as st

import vorn_agent._vorn_agent as top

acp = top.acp_worker
GIT = shutil.which("git")


def test_members_in_order():
    assert acp.__all__ == ["Session", "TaskReply", "is_empty_diff", "capture_diff"]
    assert acp.__name__ == "acp_worker"
    for name in ("Session", "TaskReply"):
        cls = getattr(acp, name)
        assert cls.__module__ == "vorn_agent._vorn_agent.acp_worker"
        assert cls.__name__ == name


def test_docstrings_and_signatures():
    assert acp.Session.__text_signature__ == "(workspace_path, coder_enabled=False, model_override=None)"
    assert acp.Session.__doc__.endswith("Per-session ACP state.")
    assert acp.TaskReply.__text_signature__ == "(model_id, content, diff, diff_applied, emission_shape=None)"
    assert acp.TaskReply.__doc__.endswith(
        "One ACP `prompt` reply. `model_id` is mandatory — the constructor\nraises if it's empty."
    )
    assert acp.is_empty_diff.__text_signature__ == "(diff)"
    assert acp.is_empty_diff.__doc__.endswith("True if `diff` is empty per the worker's definition.")
    assert acp.capture_diff.__text_signature__ == "(workspace)"
    assert acp.capture_diff.__doc__.endswith(
        "Capture `git diff --no-color` at `workspace`. Mirrors what the ACP\nworker does post-turn."
    )
    for cls, attributes in [(acp.Session, ["workspace_path", "coder_enabled", "model_override"]),
                            (acp.TaskReply, ["model_id", "content", "diff", "empty_diff", "diff_applied",
                                             "emission_shape"])]:
        for name in attributes:
            assert getattr(cls, name).__doc__ == "", name


class TestSession:
    def test_values_and_repr(self):
        s = acp.Session("/w")
        assert (s.workspace_path, s.coder_enabled, s.model_override) == ("/w", False, None)
        assert repr(s) == "Session(workspace_path='/w', coder_enabled=false, model_override=None)"

        s = acp.Session(pathlib.Path("/w/x"), True, "m")
        assert (s.workspace_path, s.coder_enabled, s.model_override) == ("/w/x", True, "m")

        s = acp.Session(workspace_path="it's", model_override='a"b\\\n\x01é\'')
        assert repr(s) == (
            "Session(workspace_path='it's', coder_enabled=false, "
            "model_override=Some(\"a\\\"b\\\\\\n\\u{1}é'\"))"
        )
        assert acp.Session("/w", model_override="").model_override == ""

    def test_undecodable_path_reads_back_with_replacement(self):
        s = acp.Session(os.fsdecode(b"/w/\xff"))
        assert s.workspace_path == "/w/\ufffd"

    @pytest.mark.parametrize(
        "args, kwargs, argument",
        [
            ((b"/w",), {}, "workspace_path"),
            ((1,), {}, None),
            (("/w", 1), {}, "coder_enabled"),
            (("/w", None), {}, "coder_enabled"),
            (("/w", False, 3), {}, "model_override"),
            ((), {}, None),
            (("/w",), {"other": 1}, None),
        ],
    )
    def test_wrong_arguments(self, args, kwargs, argument):
        with pytest.raises(TypeError) as info:
            acp.Session(*args, **kwargs)
        if argument:
            assert argument in str(info.value)

    def test_immutable_and_sealed(self):
        s = acp.Session("/w")
        with pytest.raises(AttributeError):
            s.coder_enabled = True
        with pytest.raises(AttributeError):
            s.extra = 1
        assert s.coder_enabled is False
        with pytest.raises(TypeError):
            type("Sub", (acp.Session,), {})


class TestTaskReply:
    def test_attributes_and_repr(self):
        r = acp.TaskReply("m", "c", "", False)
        assert (r.model_id, r.content, r.diff, r.empty_diff, r.diff_applied, r.emission_shape) == (
            "m", "c", "", True, False, None)
        assert repr(r) == "TaskReply(model_id='m', empty_diff=true, diff_applied=false, emission_shape=None)"
        r = acp.TaskReply(model_id="m", content="c", diff="+x", diff_applied=True, emission_shape="prose")
        assert r.empty_diff is False and r.emission_shape == "prose"
        assert repr(r).endswith('emission_shape=Some("prose"))')
        assert not hasattr(r, "raw_emission") and not hasattr(r, "metrics")

    @pytest.mark.parametrize("diff", ["", "\n", "  \n\t\r\n", "\u3000\u3000", "\u00a0"])
    def test_blank_diffs_are_empty(self, diff):
        assert acp.TaskReply("m", "c", diff, False).empty_diff is True

    def test_model_id_rules(self):
        with pytest.raises(RuntimeError, match="^TaskReply.model_id is mandatory and must not be empty$"):
            acp.TaskReply("", "c", "d", False)
        assert acp.TaskReply(" ", "c", "d", False).model_id == " "
        # A conversion failure is reported before the empty model id.
        with pytest.raises(TypeError):
            acp.TaskReply("", "c", "d", 1)

    @pytest.mark.parametrize(
        "args, argument",
        [
            (("m", "c", "d", 1), "diff_applied"),
            (("m", "c", "d", None), "diff_applied"),
            ((1, "c", "d", False), "model_id"),
            (("m", b"c", "d", False), "content"),
            (("m", "c", "d", False, 5), "emission_shape"),
            (("m", "c", "d"), None),
        ],
    )
    def test_wrong_arguments(self, args, argument):
        with pytest.raises(TypeError) as info:
            acp.TaskReply(*args)
        if argument:
            assert argument in str(info.value)

    def test_immutable_and_sealed(self):
        r = acp.TaskReply("m", "c", "d", False)
        with pytest.raises(AttributeError):
            r.diff = "x"
        with pytest.raises(AttributeError):
            r.extra = 1
        assert r.diff == "d"
        with pytest.raises(TypeError):
            type("Sub", (acp.TaskReply,), {})


class TestWireForm:
    def test_to_json_of_fresh_replies(self):
        assert acp.TaskReply("m", "c", "d", False).to_json() == (
            '{"model_id":"m","content":"c","diff":"d","empty_diff":false,"diff_applied":false}')
        assert acp.TaskReply("m", "é\n\"", "", True, "prose").to_json() == (
            '{"model_id":"m","content":"é\\n\\"","diff":"","empty_diff":true,"diff_applied":true,'
            '"emission_shape":"prose"}')

    def test_from_json_keeps_hidden_parts_and_drops_defaults(self):
        text = ('{"metrics":{"endpoint":"e","model_id":"m","elapsed_ms":5,"hallucinations":0,"cost_usd":null,'
                '"zzz":1},"diff_applied":true,"empty_diff":false,"diff":"","content":"c","model_id":""}')
        r = acp.TaskReply.from_json(text)
        assert (r.model_id, r.diff, r.empty_diff, r.diff_applied) == ("", "", False, True)
        assert r.to_json() == ('{"model_id":"","content":"c","diff":"","empty_diff":false,"diff_applied":true,'
                               '"metrics":{"elapsed_ms":5,"model_id":"m","endpoint":"e"}}')
        full = ('{"model_id":"m","content":"c","diff":"d","empty_diff":false,"diff_applied":false,'
                '"raw_emission":"```\\nx\\n```","metrics":{"elapsed_ms":1,"cost_usd":1e16,"model_id":"m",'
                '"endpoint":"e","hallucinations":3,"end_reason":"no_progress"}}')
        r = acp.TaskReply.from_json(s=full)
        assert r.to_json() == full
        assert repr(r) == "TaskReply(model_id='m', empty_diff=false, diff_applied=false, emission_shape=None)"
        assert acp.TaskReply.from_json('["m","c","d",true,false]').to_json() == (
            '{"model_id":"m","content":"c","diff":"d","empty_diff":true,"diff_applied":false}')

    @pytest.mark.parametrize(
        "text, message",
        [
            ('{"model_id":"m","content":"c"}', "decode: missing field `diff` at line 1 column 30"),
            ("{}", "decode: missing field `model_id` at line 1 column 2"),
            ("", "decode: EOF while parsing a value at line 1 column 0"),
            ('{"model_id":"m","content":"c","diff":"","empty_diff":true,"diff_applied":false} x',
             "decode: trailing characters at line 1 column 81"),
        ],
    )
    def test_from_json_errors(self, text, message):
        with pytest.raises(RuntimeError) as info:
            acp.TaskReply.from_json(text)
        assert str(info.value) == message

    @given(model_id=st.text(min_size=1), content=st.text(), diff=st.text(), applied=st.booleans(),
           shape=st.none() | st.text())
    def test_round_trip_and_standard_json(self, model_id, content, diff, applied, shape):
        r = acp.TaskReply(model_id, content, diff, applied, shape)
        text = r.to_json()
        expected = {"model_id": model_id, "content": content, "diff": diff, "empty_diff": r.empty_diff,
                    "diff_applied": applied}
        if shape is not None:
            expected["emission_shape"] = shape
        assert json.loads(text) == expected
        assert list(json.loads(text)) == list(expected)
        assert acp.TaskReply.from_json(text).to_json() == text

    def test_method_surface(self):
        assert acp.TaskReply.to_json.__text_signature__ == "($self)"
        assert acp.TaskReply.to_json.__doc__.endswith("Serialize to a JSON string (the ACP wire format).")
        assert acp.TaskReply.from_json.__text_signature__ == "($cls, s)"
        assert acp.TaskReply.from_json.__doc__.endswith(
            "Parse a JSON string in ACP wire format back into a `TaskReply`.")
        with pytest.raises(TypeError):
            acp.TaskReply.from_json(b"{}")


@pytest.mark.parametrize(
    "text, empty",
    [("", True), ("\n", True), ("\t \n", True), (" \t\r\n", True), ("\u00a0", True), ("\u3000", True),
     ("\u0085\u2028\u2029\u202f\u205f\u1680\u2000\u200a", True),
     ("\u200b", False), ("\ufeff", False), ("\x1f", False), ("x", False), (" x ", False)],
)
def test_is_empty_diff(text, empty):
    assert acp.is_empty_diff(text) is empty
    assert acp.is_empty_diff(diff=text) is empty


def test_is_empty_diff_wants_str():
    with pytest.raises(TypeError):
        acp.is_empty_diff(b"")


def git(cwd, *args):
    subprocess.run([GIT, *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture
def hostile_repo(tmp_path):
    """A repository with a modified tracked file whose own configuration asks
    for a pager, colour, an external diff driver, a text conversion, an
    fsmonitor hook, other path prefixes and paths relative to the current
    directory."""
    repo = tmp_path / "repo"
    (repo / "sub").mkdir(parents=True)
    git(repo, "init", "-q")
    git(repo, "config", "user.email", "t@example.invalid")
    git(repo, "config", "user.name", "t")
    (repo / "a.txt").write_text("one\n")
    (repo / ".gitattributes").write_text("*.txt diff=shout\n")
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "init")
    marker = tmp_path / "hook-ran"
    hook = tmp_path / "hook.sh"
    hook.write_text(f"#!/bin/sh\ntouch {marker}\n")
    hook.chmod(0o755)
    for key, value in [
        ("core.pager", "less"),
        ("color.ui", "always"),
        ("diff.external", "false"),
        ("diff.shout.textconv", "sed s/o/0/"),
        ("core.fsmonitor", str(hook)),
        ("diff.noprefix", "true"),
        ("diff.mnemonicPrefix", "true"),
        ("diff.relative", "true"),
    ]:
        git(repo, "config", key, value)
    (repo / "a.txt").write_text("two\n")
    return repo, marker


@pytest.mark.skipif(GIT is None, reason="git is not installed")
def test_capture_diff_ignores_the_repository_configuration(hostile_repo):
    repo, marker = hostile_repo
    diff = acp.capture_diff(str(repo))
    assert diff.startswith("diff --git a/a.txt b/a.txt\n")
    assert "\x1b" not in diff
    assert "-one\n+two\n" in diff
    assert not marker.exists()
    assert acp.capture_diff(workspace=repo) == diff
    # From a subdirectory the paths stay those of the repository.
    assert acp.capture_diff(str(repo / "sub")) == diff
    # Cut at its NUL byte the path would name the repository: nothing runs.
    assert acp.capture_diff(str(repo) + "\0/elsewhere") == ""


def test_capture_diff_failures_give_the_empty_text(tmp_path):
    assert acp.capture_diff(tmp_path) == ""
    assert acp.capture_diff(tmp_path / "missing") == ""
    with pytest.raises(TypeError):
        acp.capture_diff(bytes(tmp_path))
