"""Config.load of a table whose keys were chosen to share one slot of a table
indexed by the unkeyed standard string hash, against a table of as many
ordinary keys, in one run.

A configuration comes from a repository that may be hostile: if its tables
were indexed by a hash an input can predict, keys made to collide would make
every lookup walk all the earlier ones, and loading time would grow with the
square of the key count. With the keyed hash the two files load alike.

The colliding keys are found by a small C++ program hashing candidates with
std::hash<std::string_view> (compiled on the side with g++).
  python3 bench/config_key_flood.py [build-dir] [--keys N]
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import timeit

FINDER = r"""
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
int main(int argc, char** argv) {
  const long wanted = std::atol(argv[1]);
  // The slots of a table at most half full for `wanted` keys.
  std::size_t slots = 1;
  while (slots < 2 * static_cast<std::size_t>(wanted)) slots *= 2;
  long found = 0;
  std::printf("[t]\n");
  for (unsigned long long i = 0; found < wanted; ++i) {
    const std::string key = "k" + std::to_string(i);
    if ((std::hash<std::string_view>()(key) & (slots - 1)) < 64) {
      std::printf("%s = 1\n", key.c_str());
      ++found;
    }
  }
}
"""


def best_s(call, rounds=3):
    return min(timeit.repeat(call, number=1, repeat=rounds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(pathlib.Path(__file__).resolve().parent.parent / "build"))
    parser.add_argument("--keys", type=int, default=50000)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    from vorn_agent._vorn_agent import core

    with tempfile.TemporaryDirectory() as tmp:
        finder = os.path.join(tmp, "finder")
        source = finder + ".cpp"
        pathlib.Path(source).write_text(FINDER)
        subprocess.run(["g++", "-O2", "-std=c++20", source, "-o", finder], check=True)
        colliding = os.path.join(tmp, "colliding", "config.toml")
        ordinary = os.path.join(tmp, "ordinary", "config.toml")
        for path in (colliding, ordinary):
            os.makedirs(os.path.dirname(path))
        with open(colliding, "w") as out:
            subprocess.run([finder, str(args.keys)], check=True, stdout=out)
        pathlib.Path(ordinary).write_text("[t]\n" + "".join(f"k{i} = 1\n" for i in range(args.keys)))

        times = {name: best_s(lambda p=path: core.Config.load(p))
                 for name, path in (("ordinary", ordinary), ("colliding", colliding))}
    print(f"{args.keys} keys in one table")
    for name, seconds in times.items():
        print(f"  Config.load, {name:9} keys  {seconds * 1e3:9.1f} ms")
    print(f"  colliding / ordinary: {times['colliding'] / times['ordinary']:.2f}")


if __name__ == "__main__":
    main()
