"""Prompt building over a large workspace.

Builds a workspace of 20,000 files (source files in nested folders, skipped
folders, files with other extensions) and compares, in one run,
`coder.build_prompt` with a pure-Python equivalent: `os.walk` with the same
skip rules and extension list, the component-wise sort, the substring
selection by path, name and stem, and reading the selected files up to the
32000-byte cap. Both must select the same files.
Run after scripts/build:  PYTHONPATH=build/python python3 bench/coder_prompt.py
"""
import os
import pathlib
import tempfile
import time

import vorn_agent._vorn_agent as top

coder = top.coder

EXTENSIONS = {"c", "h", "rs", "py", "js", "ts", "go", "md", "cpp", "hpp", "toml", "java"}
CAP = 32000


def make_workspace(root, count=20_000):
    kinds = ["rs", "py", "md", "txt", "json", "cpp"]
    made = 0
    for top_index in range(40):
        for sub_index in range(10):
            folder = root / f"pkg{top_index}" / f"mod{sub_index}"
            folder.mkdir(parents=True)
            for file_index in range(count // 400 - 2):
                ext = kinds[(top_index + sub_index + file_index) % len(kinds)]
                (folder / f"file{file_index}.{ext}").write_text(f"// {top_index} {sub_index} {file_index}\n" * 8)
                made += 1
    skipped_total = count - made - 1  # one more file below: src/handler.rs
    for index, skipped in enumerate(("target", "node_modules", ".git")):
        folder = root / skipped
        folder.mkdir()
        for i in range(skipped_total // 3 + (1 if index < skipped_total % 3 else 0)):
            (folder / f"gen{i}.rs").write_text("x\n")
            made += 1
    (root / "src").mkdir()
    (root / "src" / "handler.rs").write_text("fn handler() {}\n")
    return made + 1


def python_build_prompt(workspace, task):
    candidates = []
    for directory, dirs, files in os.walk(workspace, followlinks=True):
        dirs[:] = [d for d in dirs if not (d.startswith(".") or d in ("node_modules", "target"))]
        for name in files:
            if name.startswith(".") or name in ("node_modules", "target"):
                continue
            dot = name.rfind(".")
            if dot <= 0 or name[dot + 1:] not in EXTENSIONS:
                continue
            full = os.path.join(directory, name)
            if os.path.isfile(full):
                candidates.append(os.path.relpath(full, workspace))
    candidates.sort(key=lambda p: [c.encode() for c in p.split("/")])
    selected = []
    for rel in candidates:
        name = rel.rsplit("/", 1)[-1]
        stem = name[: name.rfind(".")]
        if rel in task or name in task or stem in task:
            selected.append(rel)
    selected = selected or candidates
    total, blocks, included = 0, [], []
    for rel in selected:
        with open(os.path.join(workspace, rel), encoding="utf-8") as f:
            contents = f.read()
        block = f"FILE: {rel}\n{contents}\nEND-FILE\n\n"
        if total + len(block.encode()) > CAP:
            break
        blocks.append(block)
        total += len(block.encode())
        included.append(rel)
    return included


def best_of(fn, repeat=5):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        files = make_workspace(root)
        for task in ("fix the crash in handler", "refactor everything"):
            native_time, prompt = best_of(lambda: coder.build_prompt(root, task))
            python_time, included = best_of(lambda: python_build_prompt(str(root), task))
            assert prompt.included_files == included, (prompt.included_files[:5], included[:5])
            print(f"{files} files, task {task!r}: build_prompt {native_time * 1e3:7.2f} ms, "
                  f"os.walk + substring scan {python_time * 1e3:7.2f} ms, "
                  f"ratio python / native {python_time / native_time:.2f} ({len(included)} files included)")


if __name__ == "__main__":
    main()
