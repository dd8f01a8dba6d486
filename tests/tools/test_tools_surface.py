"""The shape of the tools submodule: members, Hit, ToolsError, argument errors."""
import pathlib

import pytest

import vorn_agent._vorn_agent as top
from vorn_agent._vorn_agent import tools


def test_members_and_their_order():
    assert tools.__name__ == "tools"
    assert tools.__all__ == ["Hit", "read", "edit", "search", "apply_patch", "apply_whole_files", "ToolsError"]
    assert top.__all__.index("tools") == top.__all__.index("data") + 1
    assert tools.Hit.__module__ == "vorn_agent._vorn_agent.tools"
    assert tools.Hit.__doc__ == "One search result row."
    assert [(name, getattr(tools.Hit, name).__doc__) for name in ("path", "line_number", "line")] == [
        ("path", ""), ("line_number", ""), ("line", "")]


@pytest.mark.parametrize("function, signature, doc", [
    (tools.read, "(path)", "Read a UTF-8 file from disk with size + encoding validation."),
    (tools.edit, "(path, patch)", "Apply a single-file unified diff to `path`."),
    (tools.search, "(pattern, root)",
     "Regex-search every text file under `root`. Returns the list of\nhits (capped at the internal `MAX_HITS` limit)."),
    (tools.apply_patch, "(diff, root)", "Apply a multi-file unified diff under `root`."),
    (tools.apply_whole_files, "(workspace, files)",
     "Atomically write a set of `(relative_path -> contents)` pairs into\n`workspace`. Returns the list of relative paths written."),
])
def test_function_docstrings(function, signature, doc):
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


def test_tools_error_type():
    error = tools.ToolsError
    assert error.__name__ == "PyToolsError" and error.__module__ == "_vorn_agent"
    assert issubclass(error, Exception) and error.__doc__ is None
    assert error("boom").args == ("boom",)


def test_hit_cannot_be_made_or_subclassed_and_is_read_only(tmp_path):
    with pytest.raises(TypeError):
        tools.Hit()
    with pytest.raises(TypeError):
        type("Sub", (tools.Hit,), {})
    (tmp_path / "a.txt").write_text("x\n")
    hit = tools.search("x", str(tmp_path))[0]
    for name in ("path", "line_number", "line"):
        with pytest.raises(AttributeError):
            setattr(hit, name, None)


def test_hit_repr_escapes_the_line_but_not_the_path(tmp_path):
    root = tmp_path / "it's"
    root.mkdir()
    (root / "a.txt").write_text("\t\u00e9'\"\\\x7f\n", encoding="utf-8")
    [hit] = tools.search("", root)
    assert (hit.path, hit.line_number, hit.line) == (f"{root}/a.txt", 1, "\t\u00e9'\"\\\x7f")
    assert repr(hit) == f"Hit(path='{root}/a.txt', line_number=1, line='\\t\\u{{e9}}\\'\\\"\\\\\\u{{7f}}')"


@pytest.mark.parametrize("call, text", [
    (lambda: tools.read(b"/etc/hostname"), "argument 'path': 'bytes' object is not an instance of 'str'"),
    (lambda: tools.read(5), "argument 'path': expected str, bytes or os.PathLike object, not int"),
    (lambda: tools.search(5, "."), "argument 'pattern': 'int' object is not an instance of 'str'"),
    (lambda: tools.search("x"), "search() missing 1 required positional argument: 'root'"),
    (lambda: tools.edit("a", "b", "c"), "edit() takes 2 positional arguments but 3 were given"),
    (lambda: tools.apply_patch(diff="", root=".", extra=1), "apply_patch() got an unexpected keyword argument 'extra'"),
    (lambda: tools.apply_whole_files(".", [("a", "b")]), "argument 'files': 'list' object is not an instance of 'dict'"),
    (lambda: tools.apply_whole_files(".", {"a": b"b"}), "argument 'files': 'bytes' object is not an instance of 'str'"),
    (lambda: tools.apply_whole_files(".", {1: "b"}), "argument 'files': 'int' object is not an instance of 'str'"),
])
def test_argument_errors_are_type_errors(call, text):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == text


def test_path_arguments_take_path_like_objects_and_refuse_nul(tmp_path):
    (tmp_path / "a.txt").write_text("text")
    assert tools.read(tmp_path / "a.txt") == "text"

    class Custom:
        def __fspath__(self):
            return str(tmp_path / "a.txt")

    assert tools.read(Custom()) == "text"
    with pytest.raises(ValueError, match="^embedded null byte$"):
        tools.read(str(tmp_path / "a.txt") + "\0x")


def test_text_arguments_without_utf8_form_raise_the_encoding_error(tmp_path):
    with pytest.raises(UnicodeEncodeError):
        tools.search("\ud800", str(tmp_path))
    with pytest.raises(UnicodeEncodeError):
        tools.apply_whole_files(str(tmp_path), {"ok": "\udc80"})
    assert list(tmp_path.iterdir()) == []


def test_failures_raise_tools_error_with_the_top_message_only(tmp_path):
    with pytest.raises(tools.ToolsError) as caught:
        tools.search("(", str(tmp_path / "missing"))
    assert caught.value.args == ("invalid regex: regex parse error:\n    (\n    ^\nerror: unclosed group",)
    assert caught.value.__cause__ is None and caught.value.__context__ is None
