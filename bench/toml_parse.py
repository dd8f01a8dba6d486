"""Speed and peak memory of the TOML engine against toml++, rtoml and tomllib.

Builds a synthetic configuration of about 250 KB (1000 [[mcp_servers]] entries
with strings, arrays and inline tables, 200 permission presets), then times in
one run: our document path (parse with spans, then the generic table the
loader layers) and our editor (lossless parse, then render), toml++'s parse
(bench/toml_peer.cpp), rtoml.loads and tomllib.loads; the memory our two
paths and toml++ hold at their peak, and the minor page faults of 60 runs of
each, each in a fresh process.
Needs the peers (bench/install-peers).
Run after scripts/build:  python3 bench/toml_parse.py [build/platform/toml/toml_bench]
"""
import os
import subprocess
import sys
import tempfile


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Timed in the benchmarks' environment, where rtoml is installed.
PYTHON_SIDE = """
import sys, timeit, tomllib, rtoml
text = open(sys.argv[1], encoding="utf-8").read()
repeat = int(sys.argv[2])
for name, loads in (("rtoml", rtoml.loads), ("tomllib", tomllib.loads)):
    print(name, min(timeit.repeat(lambda: loads(text), number=1, repeat=repeat)) * 1e6)
"""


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
    build = os.path.join(ROOT, 'build')
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(build, 'platform', 'toml', 'toml_bench')
    python = os.path.join(build, 'bench-venv', 'bin', 'python')
    if not os.path.exists(python):
        sys.exit('install the peers first: bench/install-peers')
    text = synthetic_config()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'config.toml')
        with open(path, 'w') as f:
            f.write(text)
        peer = os.path.join(tmp, 'toml_peer')
        subprocess.run(['g++', '-std=c++23', '-O2', '-DNDEBUG', '-I', ROOT, '-o', peer,
                        os.path.join(ROOT, 'bench', 'toml_peer.cpp')], check=True)
        repeat = 50
        fault_runs = 60
        times = {}
        for program in ([binary, path, str(repeat)], [binary, path, '--peak', 'document'],
                        [binary, path, '--peak', 'editor'], [peer, path, str(repeat)],
                        [binary, path, '--faults', 'document', str(fault_runs)],
                        [binary, path, '--faults', 'editor', str(fault_runs)], [peer, path, str(fault_runs), '--faults'],
                        [python, '-c', PYTHON_SIDE, path, str(repeat)]):
            out = subprocess.run(program, check=True, capture_output=True, text=True).stdout
            times.update((name, float(value)) for name, value in (line.split() for line in out.splitlines()))
    size = len(text.encode())
    print(f'input: {size} bytes')
    for name in ('document', 'editor', 'tomlpp', 'rtoml', 'tomllib'):
        print(f'{name:10} {times[name]:10.1f} us')
    for ours in ('document', 'editor'):
        for peer in ('tomlpp', 'rtoml', 'tomllib'):
            print(f'{ours} / {peer}: {times[ours] / times[peer]:5.2f}')
    for name in ('document', 'editor', 'tomlpp'):
        kib = times[name + '_peak_kib']
        print(f'peak memory, {name:9} {kib / 1024:6.1f} MiB = {kib * 1024 / size:5.1f}x the input')
    for name in ('document', 'editor', 'tomlpp'):
        print(f'page faults, {name:9} {times[name + "_faults"]:7.0f} over {fault_runs} runs')


if __name__ == '__main__':
    main()
