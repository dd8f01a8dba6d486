"""search: walk order, skip rules, the hit cap, failures and links."""
import os

import pytest

from vorn_agent._vorn_agent import tools


def hits(pattern, root):
    return [(h.path, h.line_number, h.line) for h in tools.search(pattern, root)]


def write(root, files):
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())


def test_order_is_depth_first_by_name_bytes(tmp_path):
    write(tmp_path, {"a.txt": "m\n", "B.txt": "m\n", "_x.txt": "m\n", "src/z.txt": "m\n", "src.txt": "m\n"})
    root = f"{tmp_path}/"
    assert [p for p, _, _ in hits("m", root)] == [
        f"{tmp_path}/B.txt", f"{tmp_path}/_x.txt", f"{tmp_path}/a.txt", f"{tmp_path}/src/z.txt", f"{tmp_path}/src.txt"]


def test_paths_keep_the_root_as_given(tmp_path, monkeypatch):
    write(tmp_path, {"ws/a.txt": "m\n"})
    monkeypatch.chdir(tmp_path)
    assert hits("m", "ws") == [("ws/a.txt", 1, "m")]
    assert hits("m", "ws/") == [("ws/a.txt", 1, "m")]
    monkeypatch.chdir(tmp_path / "ws")
    assert hits("m", ".") == [("./a.txt", 1, "m")]


def test_hidden_node_modules_and_target_are_skipped_below_the_root(tmp_path):
    root = tmp_path / "target"
    write(root, {".git/x": "m\n", ".env": "m\n", "node_modules/x": "m\n", "target/x": "m\n", "d/target": "m\n",
                 "d/.hidden/x": "m\n", "Target/x": "m\n", "keep.txt": "m\n"})
    assert [p for p, _, _ in hits("m", str(root))] == [f"{root}/Target/x", f"{root}/keep.txt"]


def test_lines_numbers_and_anchors(tmp_path):
    write(tmp_path, {"crlf": b"a\r\n\r\nb\r", "plain": "x\n\ny\n", "empty": "", "nul": b"a\0b\n"})
    assert hits("^$", str(tmp_path)) == [(f"{tmp_path}/crlf", 2, ""), (f"{tmp_path}/plain", 2, "")]
    assert hits("b", str(tmp_path)) == [(f"{tmp_path}/crlf", 3, "b\r"), (f"{tmp_path}/nul", 1, "a\0b")]
    # The empty pattern matches every line, empty ones included; the empty file has none.
    assert len(hits("", str(tmp_path))) == 3 + 3 + 1


def test_files_that_are_not_utf8_are_passed_over(tmp_path):
    write(tmp_path, {"latin1.txt": b"caf\xe9 m\n", "utf8.txt": "caf\u00e9 m\n"})
    assert hits("m", str(tmp_path)) == [(f"{tmp_path}/utf8.txt", 1, "caf\u00e9 m")]


@pytest.mark.parametrize("matching, expected", [(1500, 1000), (1000, 1000)])
def test_the_hit_cap(tmp_path, matching, expected):
    write(tmp_path, {"a.txt": "hit\n" * (matching // 2), "b/c.txt": "miss\nhit\n" * (matching - matching // 2)})
    found = tools.search("hit", str(tmp_path))
    assert len(found) == expected
    assert found[-1].path.endswith("b/c.txt")
    assert found[-1].line_number == 2 * (expected - matching // 2)


def test_failures(tmp_path):
    (tmp_path / "file").write_text("")
    cases = [
        ("(", tmp_path / "missing", "invalid regex: regex parse error:\n    (\n    ^\nerror: unclosed group"),
        ("x", tmp_path / "missing", "No such file or directory (os error 2)"),
        ("x", tmp_path / "file", "Not a directory (os error 20)"),
    ]
    for pattern, root, message in cases:
        with pytest.raises(tools.ToolsError) as caught:
            tools.search(pattern, str(root))
        assert caught.value.args == (message,)


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not bind root")
def test_an_unreadable_directory_fails_the_search(tmp_path):
    write(tmp_path, {"a.txt": "m\n", "closed/x": "m\n"})
    (tmp_path / "closed").chmod(0)
    try:
        with pytest.raises(tools.ToolsError) as caught:
            tools.search("m", str(tmp_path))
        assert caught.value.args == ("Permission denied (os error 13)",)
    finally:
        (tmp_path / "closed").chmod(0o755)


def test_links_are_followed_and_cycles_end(tmp_path):
    write(tmp_path, {"one/a.txt": "m\n", "two/b.txt": "m\n"})
    (tmp_path / "one/to_two").symlink_to("../two")
    (tmp_path / "two/to_one").symlink_to("../one")
    (tmp_path / "dangling").symlink_to("missing")
    (tmp_path / "file_link").symlink_to("one/a.txt")
    assert [p[len(str(tmp_path)) + 1:] for p, _, _ in hits("m", str(tmp_path))] == [
        "file_link", "one/a.txt", "one/to_two/b.txt", "two/b.txt", "two/to_one/a.txt"]


def test_unicode_classes(tmp_path):
    write(tmp_path, {"a.txt": "caf\u00e9\n\u0663\u0664\nx\u3000y\n"})
    assert [line for _, _, line in hits(r"^\w+$", str(tmp_path))] == ["caf\u00e9", "\u0663\u0664"]
    assert [n for _, n, _ in hits(r"x\sy", str(tmp_path))] == [3]


@pytest.mark.parametrize("pattern, lines, expected", [
    # Word boundaries know the same word characters as \w.
    (r"\bve", ["naïve", "a ve"], ["a ve"]),
    (r"\büber\b", ["ein über alles", "überall"], ["ein über alles"]),
    # Counted repetitions beyond 1000.
    (r"^x{1001}$", ["x" * 1000, "x" * 1001], ["x" * 1001]),
    (r"^(?:a{100}){100}$", ["a" * 9999, "a" * 10000], ["a" * 10000]),
    # Long property names, binary properties, scripts and general categories.
    (r"^\p{White_Space}+$", ["\u2028\t", "x"], ["\u2028\t"]),
    (r"^\p{Alphabetic}+$", ["éж中", "a1"], ["éж中"]),
    (r"^\p{Letter}$", ["é", "1"], ["é"]),
    (r"\p{Script=Greek}", ["λόγος", "logos"], ["λόγος"]),
    (r"^\p{gc=Lu}", ["Émile", "émile"], ["Émile"]),
    # Class set operations.
    (r"^[\p{Greek}&&\p{Lu}]$", ["Ω", "ω", "A", "&"], ["Ω"]),
    (r"^[a-z--aeiou]+$", ["bcd", "bed"], ["bcd"]),
    (r"^[a-c~~b-d]+$", ["ad", "ab"], ["ad"]),
    # Verbose mode and the Unicode flag written inline.
    (r"(?x) ^ a b \  c $ # comment", ["ab c", "abc"], ["ab c"]),
    (r"(?u)^\w$", ["é", "-"], ["é"]),
])
def test_the_whole_pattern_language(tmp_path, pattern, lines, expected):
    write(tmp_path, {"a.txt": "\n".join(lines) + "\n"})
    assert [line for _, _, line in hits(pattern, str(tmp_path))] == expected


def test_patterns_beyond_the_limits_are_refused_like_syntax_errors(tmp_path):
    for pattern, detail in [(r"x{4294967296}", "decimal literal invalid"),
                            ("(" * 251 + "a" + ")" * 251, "nest"),
                            (r"\w{1000}\w{1000}", "Compiled regex exceeds size limit of 10485760 bytes.")]:
        with pytest.raises(tools.ToolsError) as caught:
            tools.search(pattern, str(tmp_path))
        assert caught.value.args[0].startswith("invalid regex: ") and detail in caught.value.args[0]


def test_the_first_thousand_hits_of_many_files_in_walk_order(tmp_path):
    # Enough files for every searching thread, hits in each, in nested folders.
    expected = []
    for d in range(6):
        for f in range(12):
            name = f"d{d}/sub/f{f:02d}.txt" if f % 3 == 0 else f"d{d}/f{f:02d}.txt"
            content = "".join("hit %d\n" % i if i % 2 else "miss\n" for i in range(40))
            write(tmp_path, {name: content})
    # Byte order: "d0/f01.txt" < "d0/sub/..." since "f" < "s".
    for d in range(6):
        names = sorted([f"d{d}/f{f:02d}.txt" for f in range(12) if f % 3] + [f"d{d}/sub/f{f:02d}.txt" for f in range(12) if f % 3 == 0])
        for name in names:
            expected += [(f"{tmp_path}/{name}", i + 1, "hit %d" % i) for i in range(40) if i % 2]
    for _ in range(5):
        assert hits("hit", str(tmp_path)) == expected[:1000]


def test_large_files_are_searched_in_parts_with_their_line_numbers(tmp_path):
    # Over 8 MiB, so the file is cut into parts searched on several threads;
    # hits sit around the cut points, some lines end in CRLF.
    line = "x" * 99 + "\n"
    count = 90_000
    marked = {1, 41_942, 41_943, 41_944, 83_886, 83_887, 89_999, 90_000}
    lines = [f"hit {n}".ljust(97, "y") + "\r\n" if n in marked else line for n in range(1, count + 1)]
    write(tmp_path, {"big.txt": "".join(lines), "small.txt": "hit small\n"})
    assert hits("^hit", str(tmp_path)) == (
        [(f"{tmp_path}/big.txt", n, f"hit {n}".ljust(97, "y")) for n in sorted(marked)]
        + [(f"{tmp_path}/small.txt", 1, "hit small")])
    # One bad byte at the very end makes the whole file pass over.
    with open(tmp_path / "big.txt", "ab") as out:
        out.write(b"\xff")
    assert hits("^hit", str(tmp_path)) == [(f"{tmp_path}/small.txt", 1, "hit small")]


def test_a_huge_sparse_file_is_passed_over(tmp_path):
    # Its first line would be a terabyte of NUL bytes: no line that long can be held.
    try:
        with open(tmp_path / "sparse", "wb") as out:
            out.truncate(1 << 40)
    except OSError:
        pytest.skip("the file system refuses a file this large")
    write(tmp_path, {"z.txt": "m\n"})
    assert hits("m", str(tmp_path)) == [(f"{tmp_path}/z.txt", 1, "m")]
