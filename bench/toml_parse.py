"""Speed of the TOML engine against Python's tomllib on the same configuration text.

Builds a synthetic configuration of about 250 KB (1000 [[mcp_servers]] entries
with strings, arrays and inline tables, 200 permission presets), then times in
one run: tomllib.loads, our document path (parse with spans, then the generic
table the loader layers) and our editor (lossless parse, then render).
Run after scripts/build:  python3 bench/toml_parse.py [build/platform/toml/toml_bench]
"""
import os
import subprocess
import sys
import tempfile
import timeit
import tomllib


def synthetic_config():
    lines = ['# synthetic configuration', 'default_backend = "ollama"', '', '[discovery]',
             'hosts = ["localhost", "gpu-1.lan"]', 'ollama_ports = [11434]', '']
    for i in range(1000):
        lines += [
            '[[mcp_servers]]',
            f'name = "server-{i}"  # entry {i}',
            f'command = "/usr/local/bin/mcp-{i}"',
            f'args = ["--port", "{9000 + i}", "--verbose"]',
            f'env = {{ TOKEN = {{ env = "MCP_TOKEN_{i}" }}, MODE = "fast" }}',
            f'request_timeout_secs = {30 + i % 7}',
            'enabled = true',
            '',
        ]
    for i in range(200):
        lines += [f'[permission_presets.preset-{i}]', 'level = "workspace_edit"',
                  f'extra_exec = ["make", "cargo", "tool-{i}"]', 'net = []', '']
    return '\n'.join(lines) + '\n'


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), '..', 'build', 'platform', 'toml', 'toml_bench')
    text = synthetic_config()
    with tempfile.NamedTemporaryFile('w', suffix='.toml', delete=False) as f:
        f.write(text)
        path = f.name
    try:
        repeat = 50
        tomllib_us = min(timeit.repeat(lambda: tomllib.loads(text), number=1, repeat=repeat)) * 1e6
        out = subprocess.run([binary, path, str(repeat)], check=True, capture_output=True, text=True).stdout
        ours = dict(line.split() for line in out.splitlines())
    finally:
        os.unlink(path)
    print(f'input: {len(text)} bytes')
    print(f'tomllib.loads            {tomllib_us:10.1f} us')
    for name in ('document', 'editor'):
        us = float(ours[name])
        print(f'ours ({name:8})         {us:10.1f} us   tomllib / ours = {tomllib_us / us:5.1f}x')


if __name__ == '__main__':
    main()
