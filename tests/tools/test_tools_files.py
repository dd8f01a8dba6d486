"""Whole-file writes confined to the workspace, and the capped UTF-8 read."""
import os
import stat
import subprocess
import sys

import pytest

from vorn_agent._vorn_agent import tools

REFUSAL = "refusing to write '{}': path escapes the workspace (absolute or `..` component)"


def test_writes_create_directories_and_return_the_keys(tmp_path):
    ws = tmp_path / "ws"
    assert tools.apply_whole_files(str(ws), {"a/b/c.txt": "x"}) == ["a/b/c.txt"]
    assert (ws / "a/b/c.txt").read_bytes() == b"x"
    files = {"./a.txt": "1\r\n", "a//b.txt": "\u00e9"}
    assert tools.apply_whole_files(ws, files) == ["./a.txt", "a//b.txt"]
    assert (ws / "a.txt").read_bytes() == b"1\r\n"
    assert (ws / "a/b.txt").read_text(encoding="utf-8") == "\u00e9"
    assert sorted(p.name for p in ws.rglob("*vorn-tmp*")) == []


@pytest.mark.parametrize("key", ["../x", "/etc/x", "a/../../x", "a/../b.txt", "", "."])
def test_escaping_keys_are_refused(tmp_path, key):
    with pytest.raises(tools.ToolsError) as caught:
        tools.apply_whole_files(str(tmp_path / "ws"), {key: "x"})
    assert caught.value.args == (REFUSAL.format(key),)


def test_a_refusal_keeps_earlier_writes_and_stops(tmp_path):
    with pytest.raises(tools.ToolsError, match="'../bad.txt'"):
        tools.apply_whole_files(str(tmp_path), {"ok.txt": "1", "../bad.txt": "2", "later.txt": "3"})
    assert sorted(os.listdir(tmp_path)) == ["ok.txt"]


def test_symbolic_links_cannot_lead_writes_outside(tmp_path):
    ws, outside = tmp_path / "ws", tmp_path / "outside"
    ws.mkdir()
    outside.mkdir()
    (ws / "link").symlink_to(outside)
    (ws / "inner").mkdir()
    (ws / "alias").symlink_to("inner")
    for key in ("link/f", "link/new/f"):
        with pytest.raises(tools.ToolsError) as caught:
            tools.apply_whole_files(str(ws), {key: "x"})
        assert caught.value.args == (REFUSAL.format(key),)
    assert list(outside.iterdir()) == []
    assert tools.apply_whole_files(str(ws), {"alias/f": "y"}) == ["alias/f"]
    assert (ws / "inner/f").read_text() == "y"


def test_replacing_links_and_read_only_files(tmp_path):
    target = tmp_path / "outside.txt"
    target.write_text("keep")
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / "link.txt").symlink_to(target)
    (ws / "planted.vorn-tmp").symlink_to(target)
    (ws / "ro.txt").write_text("old")
    (ws / "ro.txt").chmod(0o444)
    tools.apply_whole_files(str(ws), {"link.txt": "a", "planted.md": "b", "ro.txt": "c"})
    assert target.read_text() == "keep"
    assert not (ws / "link.txt").is_symlink() and (ws / "link.txt").read_text() == "a"
    assert (ws / "planted.md").read_text() == "b"
    umask = os.umask(0)
    os.umask(umask)
    assert stat.S_IMODE((ws / "ro.txt").stat().st_mode) == 0o666 & ~umask
    assert (ws / "ro.txt").read_text() == "c"


def test_write_failures_report_the_system_error(tmp_path):
    (tmp_path / "file").write_text("")
    with pytest.raises(tools.ToolsError) as caught:
        tools.apply_whole_files(str(tmp_path), {"file/x": "x"})
    assert caught.value.args == ("File exists (os error 17)",)


def test_read_returns_the_text_unchanged(tmp_path):
    path = tmp_path / "f"
    path.write_bytes(b"\xef\xbb\xbfa\r\nb")
    assert tools.read(str(path)) == "\ufeffa\r\nb"


@pytest.mark.parametrize("content, message", [
    (b"a" * 5242881, "file too large: 5242881 bytes (max 5242880)"),
    (b"a\xff", "file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"),
    (b"a\xc3", "file is not valid UTF-8: incomplete utf-8 byte sequence from index 1"),
])
def test_read_refusals(tmp_path, content, message):
    path = tmp_path / "f"
    path.write_bytes(content)
    with pytest.raises(tools.ToolsError) as caught:
        tools.read(str(path))
    assert caught.value.args == (message,)


def test_read_accepts_exactly_the_cap(tmp_path):
    path = tmp_path / "f"
    path.write_bytes(b"a" * 5242880)
    assert len(tools.read(str(path))) == 5242880


@pytest.mark.parametrize("name, message", [
    ("missing", "No such file or directory (os error 2)"),
    ("dir", "Is a directory (os error 21)"),
])
def test_read_system_errors(tmp_path, name, message):
    (tmp_path / "dir").mkdir()
    with pytest.raises(tools.ToolsError) as caught:
        tools.read(str(tmp_path / name))
    assert caught.value.args == (message,)


def test_read_never_hangs_on_a_fifo_or_a_device(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    script = (
        "import sys\n"
        "from vorn_agent._vorn_agent import tools\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        tools.read(path)\n"
        "    except tools.ToolsError as e:\n"
        "        print(e)\n"
    )
    # A child process, so that a regression fails by timeout instead of hanging the suite.
    out = subprocess.run([sys.executable, "-c", script, str(fifo), "/dev/zero"],
                         capture_output=True, text=True, timeout=30, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.stdout.splitlines() == ["file is not a regular file", "file is not a regular file"]
