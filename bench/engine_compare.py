"""Compares an engine of this tree with the same engine at another revision.

Generates inputs (valid texts, and mutations of them that fail in every way
the reader reports), runs both engines on every input through a small driver
that prints all a caller can observe (result, or failure text with its
position), and reports the inputs on which they differ. The other revision's
sources are taken from git and compiled on the side; nothing of them stays in
the tree.

    python3 bench/engine_compare.py json|csv|toml|cbor [--base main] [--count N] [--seed S]
"""
import argparse
import glob
import os
import random
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ENGINES = {
    "json": {"sources": ["platform/json/*.cpp", "platform/text/*.cpp"], "libs": ["-lfmt"],
             "paths": ["platform/json", "platform/text", "platform/meta"]},
    "csv": {"sources": ["vorn-data/src/*.cpp", "vorn-data/src/store/*.cpp", "platform/fs/*.cpp",
                        "platform/text/*.cpp", "platform/diag/*.cpp"],
            "libs": ["-lsqlite3", "-lfmt"],
            "paths": ["vorn-data/src", "platform/fs", "platform/text", "platform/diag"]},
    "toml": {"sources": ["platform/toml/*.cpp", "platform/toml/edit/*.cpp", "platform/text/*.cpp"], "libs": ["-lfmt"],
             "paths": ["platform/toml", "platform/text", "platform/meta"]},
    "cbor": {"sources": ["agent-frame/src/*.cpp", "platform/json/*.cpp", "platform/text/*.cpp"], "libs": ["-lfmt"],
             "paths": ["agent-frame/src", "platform/json", "platform/text", "platform/meta"],
             # BLAKE3's portable C code only: the digests are the same with every kernel.
             "c_sources": ["/usr/share/cargo/registry/blake3-*/c/blake3.c",
                           "/usr/share/cargo/registry/blake3-*/c/blake3_dispatch.c",
                           "/usr/share/cargo/registry/blake3-*/c/blake3_portable.c"],
             "c_flags": ["-DBLAKE3_NO_SSE2", "-DBLAKE3_NO_SSE41", "-DBLAKE3_NO_AVX2", "-DBLAKE3_NO_AVX512"]},
}


# ---------------------------------------------------------------- JSON inputs

def json_text(rng, depth=0):
    kind = rng.randrange(10 if depth < 4 else 7)
    if kind == 0:
        return rng.choice(["null", "true", "false"])
    if kind in (1, 2):
        return rng.choice([str(rng.randrange(-10**6, 10**6)), str(rng.getrandbits(64)), str(-rng.getrandbits(63)),
                           "-0", "0", "1e16", "1.5e-7", "-2.5E+3", "123.456", "1e400", "-1e-400", str(rng.random()),
                           "18446744073709551616", "-9223372036854775809", "0.1e1", "100000000000000000000.0"])
    if kind in (3, 4, 5, 6):
        return json_string(rng)
    if kind in (7, 8):
        return "[" + ",".join(json_text(rng, depth + 1) for _ in range(rng.randrange(6))) + "]"
    # Objects: keys out of order, repeated keys, short and long keys.
    count = rng.choice([0, 1, 2, 3, 5, 8, 20, 40])
    pool = [json_string(rng) for _ in range(max(1, count // 2 + 1))]
    members = [f"{rng.choice(pool)}{ws(rng)}:{ws(rng)}{json_text(rng, depth + 1)}" for _ in range(count)]
    return "{" + ws(rng) + ",".join(members) + ws(rng) + "}"


def json_string(rng):
    pieces = []
    for _ in range(rng.choice([0, 1, 2, 3, 8, 20])):
        pieces.append(rng.choice(["a", "b", "key", "é", "数据", "🙂", "\\n", "\\\"", "\\u00e9", "\\ud83d\\ude42",
                                  "\\/", "x" * 15, "tab\\t", "z"]))
    return '"' + "".join(pieces) + '"'


def ws(rng):
    return rng.choice(["", "", "", " ", "\n", " \t\r\n "])


def json_inputs(rng, count):
    for _ in range(count):
        text = (ws(rng) + json_text(rng) + ws(rng)).encode()
        yield mutate(rng, text) if rng.random() < 0.4 else text


# ---------------------------------------------------------------- CSV inputs

def csv_field(rng):
    choice = rng.randrange(12)
    if choice < 3:
        return str(rng.randrange(-10**6, 10**6))
    if choice < 5:
        return rng.choice(["1.5", "-2e3", "nan", "Inf", "1e999", ".5", "5.", "+7", "9223372036854775808", ""])
    if choice < 8:
        return rng.choice(["x", "hello world", "é", "数据", " pad ", "a\"b"])
    quoted = "".join(rng.choice(["x", ",", "\n", "\r\n", '""', "é", " "]) for _ in range(rng.randrange(6)))
    return '"' + quoted + '"' + rng.choice(["", "", "tail", '"'])


def csv_inputs(rng, count):
    for _ in range(count):
        width = rng.randrange(1, 6)
        lines = []
        for row in range(rng.randrange(0, 12)):
            fields = width if rng.random() > 0.05 else rng.randrange(1, 7)
            lines.append(",".join(csv_field(rng) for _ in range(fields)))
            if rng.random() < 0.1:
                lines.append("")
        text = rng.choice(["\n", "\r\n", "\r"]).join(lines) + rng.choice(["", "\n", "\r\n", ","])
        data = (b"\xef\xbb\xbf" if rng.random() < 0.1 else b"") + text.encode()
        yield mutate(rng, data) if rng.random() < 0.3 else data


# ---------------------------------------------------------------- TOML inputs

TOML_KEYS = ["a", "b", "c", "key", "x-1", "_", "0", '"a"', '"q.d"', "'lit'", '""', '"\\u00e9"', '"é"', "b.c", "a . b",
             '"k\\u0041y"', '"ke\\\\"']

TOML_SCALARS = [
    '"text"', r'"esc \t \" \u00e9 \U0001F642 \x41 \e"', r"'lit \ raw'", '""', "''",
    '"""\nmulti\nline\\\n   tail"""', '"""\\\n  lead"""', '"""a\r\nb"""', '"""x\\\n\n  \\ty"""', "'''\nraw\nlines''''", '"""q""""', "'x'",
    "1", "-0", "+17", "1_000", "0xff", "0o17", "0b101", "9223372036854775807", "9223372036854775808",
    "-9223372036854775809", "340282366920938463463374607431768211456", "18446744073709551615",
    "1.5", "-2e3", "6.02E+23", "1e400", "inf", "-inf", "+nan", "0.0", "1_0.5_1",
    "true", "false", "1979-05-27T07:32:00Z", "1979-05-27 07:32:00.999999999999-07:00", "1979-05-27",
    "07:32", "07:32:00.5", "1979-05-27t07:32", "2000-02-29T00:00:00+00:00",
]


def toml_value(rng, depth=0):
    kind = rng.randrange(10 if depth < 3 else 7)
    if kind < 7:
        return rng.choice(TOML_SCALARS)
    if kind < 9:
        items = [toml_value(rng, depth + 1) for _ in range(rng.randrange(5))]
        sep = rng.choice([", ", ",", ",\n  ", " , # c\n"])
        return "[" + rng.choice(["", " ", "\n"]) + sep.join(items) + rng.choice(["", ",", " ", ",\n"]) + "]"
    members = [f"{rng.choice(TOML_KEYS)} = {toml_value(rng, depth + 1)}" for _ in range(rng.randrange(4))]
    return "{" + rng.choice(["", " "]) + ", ".join(members) + rng.choice(["", " ", ","]) + "}"


def toml_line(rng):
    kind = rng.randrange(12)
    key = rng.choice(TOML_KEYS)
    if kind < 6:
        return f"{key}{rng.choice([' = ', '=', ' =  '])}{toml_value(rng)}{rng.choice(['', ' # note', '  '])}"
    if kind < 8:
        return f"[{rng.choice(['', ' '])}{key}{rng.choice(['', '.' + rng.choice(TOML_KEYS)])}]"
    if kind < 10:
        return f"[[{key}{rng.choice(['', '.' + rng.choice(TOML_KEYS)])}]]"
    if kind < 11:
        # Tables of many keys, repeated ones among them.
        count = rng.randrange(6, 30)
        dotted = rng.random() < 0.5
        return "\n".join(f"k{rng.randrange(count * 3)}{'.' + rng.choice(TOML_KEYS) if dotted else ''} = {i}"
                         for i in range(count))
    return rng.choice(["", "# comment", "  \t", "#"])


def toml_inputs(rng, count):
    for _ in range(count):
        newline = rng.choice(["\n", "\n", "\r\n"])
        text = newline.join(toml_line(rng) for _ in range(rng.randrange(1, 14))) + rng.choice(["", newline])
        data = (b"\xef\xbb\xbf" if rng.random() < 0.05 else b"") + text.encode()
        yield mutate(rng, data) if rng.random() < 0.4 else data


# ---------------------------------------------------------------- canonical CBOR inputs

def cbor_head(rng, major, argument, shortest=True):
    sizes = [(24, 0, None), (0x100, 24, ">B"), (0x10000, 25, ">H"), (0x100000000, 26, ">I"), (1 << 64, 27, ">Q")]
    start = 0 if shortest else rng.randrange(len(sizes))
    for limit, info, fmt in sizes[start:]:
        if argument < limit:
            if fmt is None:
                return bytes([major << 5 | argument])
            return bytes([major << 5 | info]) + struct.pack(fmt, argument)
    raise ValueError(argument)


def cbor_link(rng, codec=0x71, extra=b"", profile=False):
    body = bytes([1, codec, 0x1E, 0x20]) + rng.randbytes(32) if profile and rng.random() > 0.03 else rng.choice([bytes([1, codec, 0x1E, 0x20]) + rng.randbytes(32),
                       bytes([1, codec, 0x1E, 0x20]) + rng.randbytes(32),
                       bytes([1, codec, 0x12, 0x20]) + rng.randbytes(32),
                       bytes([0x12, 0x20]) + rng.randbytes(32),
                       bytes([1, codec, 0x1E, rng.randrange(70)]) + rng.randbytes(rng.randrange(70))])
    data = b"\x00" + body + extra
    return b"\xd8\x2a" + cbor_head(rng, 2, len(data)) + data


def cbor_text(rng, text, shortest=True):
    data = text.encode()
    return cbor_head(rng, 3, len(data), shortest) + data


def cbor_map(rng, entries, order=True):
    """entries: [(key text, encoded value)]; keys in DAG-CBOR order unless told otherwise."""
    if order:
        entries = sorted(entries, key=lambda e: (len(e[0].encode()), e[0].encode()))
    else:
        entries = list(entries)
        rng.shuffle(entries)
    return cbor_head(rng, 5, len(entries)) + b"".join(cbor_text(rng, k) + v for k, v in entries)


def cbor_value(rng, depth=0):
    kind = rng.randrange(12 if depth < 5 else 8)
    shortest = rng.random() > 0.05
    if kind == 0:
        return cbor_head(rng, rng.randrange(2), rng.choice([0, 23, 24, 255, 256, 65535, 1 << 32, (1 << 64) - 1]),
                         shortest)
    if kind == 1:
        return rng.choice([b"\xf4", b"\xf5", b"\xf6", b"\xf7", b"\xfb" + struct.pack(">d", rng.random()),
                           b"\xfb\x7f\xf0\x00\x00\x00\x00\x00\x00", b"\xfa\x3f\x80\x00\x00", b"\xf9\x3c\x00",
                           b"\xfb\x7f\xf8\x00\x00\x00\x00\x00\x00"])
    if kind == 2:
        return cbor_head(rng, 2, n := rng.choice([0, 3, 40]), shortest) + rng.randbytes(n)
    if kind in (3, 4):
        return cbor_text(rng, rng.choice(["", "a", "edit", "é", "数据", "🙂", "x" * 30]), shortest)
    if kind == 5:
        return rng.choice([b"\x63\xed\xa0\x80", b"\x62\xc3\x28", b"\x7f\x61a\xff", b"\x9f\xff", b"\xc1\x00"])
    if kind in (6, 7):
        return cbor_link(rng, rng.choice([0x71, 0x55]), b"" if rng.random() > 0.1 else b"\x00")
    if kind in (8, 9):
        items = [cbor_value(rng, depth + 1) for _ in range(rng.randrange(5))]
        return cbor_head(rng, 4, len(items), shortest) + b"".join(items)
    keys = ["a", "b", "ab", "kind", "seq", "é", "", "payload", "parents"]
    entries = {rng.choice(keys): cbor_value(rng, depth + 1) for _ in range(rng.randrange(5))}
    encoded = cbor_map(rng, list(entries.items()), rng.random() > 0.1)
    if rng.random() < 0.05 and entries:  # a repeated key
        key, value = next(iter(entries.items()))
        encoded = cbor_head(rng, 5, len(entries) + 1) + encoded[1:] + cbor_text(rng, key) + value
    return encoded


def cbor_event(rng):
    """An event node, most often well formed, at times off in one field."""
    def link(codec=0x71):
        return cbor_link(rng, codec, profile=True)

    parents = sorted({link() for _ in range(rng.choice([0, 0, 1, 2, 8]))}) if rng.random() > 0.05 else \
        [link() for _ in range(2)]
    sources = [p for p in parents if rng.random() < 0.5]
    kind = rng.choice(["observation", "intervention", "retrieval"])
    kind_value = rng.choice([cbor_text(rng, kind), cbor_text(rng, kind),
                             cbor_map(rng, [("verdict", cbor_map(rng, [("verdict", cbor_text(rng, rng.choice(
                                 ["answer", "narration", "question", "other"])))]))]),
                             cbor_map(rng, [("elision", cbor_map(rng, [("unit", link())]))]),
                             cbor_text(rng, "elision")])
    body = [("root", link()),
            ("origin", cbor_text(rng, rng.choice(["operator", "model", "tool", "historical", "harness", "robot"]))),
            ("kind", kind_value),
            ("payload", link(0x55)),
            ("seq", cbor_head(rng, 0, rng.choice([0, 7, 300, 1 << 40]), rng.random() > 0.03)),
            ("sources", cbor_head(rng, 4, len(sources)) + b"".join(sources)),
            ("depth", cbor_head(rng, 0, rng.choice([0, 0, 1, 2])))]
    if rng.random() < 0.05:
        body.pop(rng.randrange(len(body)))
    if rng.random() < 0.05:
        body.append(("extra", cbor_value(rng)))
    node = [("payload", cbor_map(rng, body, rng.random() > 0.03)),
            ("parents", cbor_head(rng, 4, len(parents)) + b"".join(parents))]
    if rng.random() < 0.05:
        node.append(("other", cbor_value(rng)))
    return cbor_map(rng, node, rng.random() > 0.03)


def cbor_inputs(rng, count):
    corpus = [open(path, "rb").read() for path in sorted(glob.glob(os.path.join(ROOT, "agent-frame/fuzz/corpus/cbor/*")))]
    for _ in range(count):
        choice = rng.random()
        data = cbor_event(rng) if choice < 0.5 else cbor_value(rng) if choice < 0.9 else rng.choice(corpus)
        if rng.random() < 0.03:
            data += rng.choice([b"\x00", b"\xf6"])
        yield mutate(rng, data) if rng.random() < 0.4 else data

# ---------------------------------------------------------------- common

def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 3)):
        action = rng.randrange(5)
        at = rng.randrange(len(data) + 1)
        if action == 0 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif action == 1:
            data.insert(at, rng.choice(b'",:[]{}\\\n\r\x00\xff\xc3 '))
        elif action == 2 and data:
            del data[min(at, len(data) - 1)]
        elif action == 3:
            del data[at:]
        else:
            data[at:at] = rng.choice([b"\xe2\x82", b"\xed\xa0\x80", b"\\u", b"\\ud800", b"1e", b"-", b"\x00"])
    return bytes(data)


def build(engine, tree, out_dir, name):
    spec = ENGINES[engine]
    sources = []
    for pattern in spec["sources"]:
        sources += sorted(path for path in glob.glob(os.path.join(tree, pattern))
                          if not path.endswith("python_module.cpp"))
    objects = []
    for pattern in spec.get("c_sources", []):
        for path in sorted(glob.glob(pattern)):
            objects.append(os.path.join(out_dir, f"{name}-{os.path.basename(path)}.o"))
            subprocess.run(["gcc", "-O2", *spec["c_flags"], "-c", path, "-o", objects[-1]], check=True)
    binary = os.path.join(out_dir, name)
    c_dirs = sorted({os.path.dirname(path) for pattern in spec.get("c_sources", []) for path in glob.glob(pattern)})
    subprocess.run(["g++", "-std=c++23", "-O2", "-DNDEBUG", "-I", tree, *[f"-I{d}" for d in c_dirs], "-o", binary, os.path.join(ROOT, "bench", f"engine_compare_{engine}.cpp"), *sources, *objects,
                    *spec["libs"]], check=True)
    return binary


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("engine", choices=sorted(ENGINES))
    parser.add_argument("--base", default="main")
    parser.add_argument("--count", type=int, default=200_000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        old_tree = os.path.join(tmp, "old")
        os.mkdir(old_tree)
        archive = subprocess.run(["git", "-C", ROOT, "archive", args.base, *ENGINES[args.engine]["paths"]],
                                 check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", old_tree], input=archive, check=True)
        old = build(args.engine, old_tree, tmp, "old-driver")
        new = build(args.engine, ROOT, tmp, "new-driver")
        generate = {"json": json_inputs, "csv": csv_inputs, "toml": toml_inputs, "cbor": cbor_inputs}[args.engine]
        inputs = list(generate(rng, args.count))
        path = os.path.join(tmp, "inputs")
        with open(path, "wb") as f:
            for data in inputs:
                f.write(struct.pack("<I", len(data)) + data)
        old_lines = subprocess.run([old, path], check=True, capture_output=True).stdout.split(b"\n")
        new_lines = subprocess.run([new, path], check=True, capture_output=True).stdout.split(b"\n")
    differences = [i for i, (a, b) in enumerate(zip(old_lines, new_lines)) if a != b]
    failures = sum(1 for line in old_lines if line.startswith(b"error"))
    print(f"{args.engine}: {len(inputs)} inputs ({failures} failing), {len(differences)} differ from {args.base}")
    for i in differences[:5]:
        print(f"  input {inputs[i]!r}\n    {args.base}: {old_lines[i][:300]!r}\n    here: {new_lines[i][:300]!r}")
    if len(old_lines) != len(new_lines) or differences:
        sys.exit(1)


if __name__ == "__main__":
    main()
