"""Journal records per second of a session recording request/reply pairs.

In memory the session is measured against encoding each of its journal nodes
canonically and hashing it with BLAKE3; in a directory store against a bare
durable loop (write, fsync, rename, directory fsync) writing the same nodes,
and against a bare durable append: that write of each node followed by the
same durable write of a head file naming it, the two syncs of each kind an
append that survives a crash cannot do without. Both sides run in one
process over the same records. Goals: at least 0.5 of the bare rate in
memory, 0.8 in a directory.
A floor pass does only what the store itself must do for the same journal
records: name (hash) and keep every record and source the session stored,
not only the nodes, and in a directory sync each file, the store directory
once per record and the head file between two syncs of its directory. The
floor's rate over the bare rate ("best") is the highest ratio any session
doing this work could reach; "of floor" is how near the session comes.
Two more tables follow one growing session in memory from its first pair to
the memory pairs, once with the pairs as above and once with every reply
judged the answer and delivered (a verdict and a control outcome more per
pair): at 1k, 10k, 100k pairs (and the end) the mean cost of a pair so far and
the cost of the last 1000 pairs, each the least of three runs (so other load
on the machine inflates it least), and the last cost over that at 1k pairs: a
session whose cost per pair stays flat keeps it near 1.
Run after scripts/build:
  python3 bench/session_records.py [build-dir] [directory] [memory-pairs] [directory-pairs]
The directory defaults to one inside the build directory, on the disk the
worktree lives on; give /dev/shm to see the cost without the device.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(bench, mode, parent, pairs):
    with tempfile.TemporaryDirectory(dir=parent) as tmp:
        out = subprocess.run([bench, mode, tmp, str(pairs)], check=True, capture_output=True, text=True).stdout
    fields = out.split()
    append = float(fields[3]) if len(fields) > 4 else None
    return float(fields[0]), float(fields[1]), int(fields[2]), append, float(fields[-1])


def scaling(bench, mode, parent, pairs, rounds=3):
    best = {}
    for _ in range(rounds):
        with tempfile.TemporaryDirectory(dir=parent) as tmp:
            out = subprocess.run([bench, mode, tmp, str(pairs)], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            at, mean, last = line.split()
            previous = best.get(int(at), (float("inf"), float("inf")))
            best[int(at)] = (min(previous[0], float(mean)), min(previous[1], float(last)))
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    parent = sys.argv[2] if len(sys.argv) > 2 else build
    memory_pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    directory_pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    subprocess.run(["cmake", "--build", build, "--target", "session_bench"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "agent-harness", "session_bench")
    print(f"{'store':>9} {'pairs':>7} {'records':>8} {'session rec/s':>14} {'bare rec/s':>12} {'ratio':>6}"
          f" {'floor rec/s':>12} {'best':>5} {'of floor':>8} {'bare append rec/s':>18} {'ratio':>6}")
    for mode, pairs in (("memory", memory_pairs), ("directory", directory_pairs)):
        ours, bare, records, append, floor = run(bench, mode, parent, pairs)
        line = (f"{mode:>9} {pairs:>7} {records:>8} {ours:14.0f} {bare:12.0f} {ours / bare:6.2f}"
                f" {floor:12.0f} {floor / bare:5.2f} {ours / floor:8.2f}")
        if append:
            line += f" {append:18.0f} {ours / append:6.2f}"
        print(line)
    for mode in ("scaling", "adjudicated"):
        best = scaling(bench, mode, parent, memory_pairs)
        first = best[min(best)][1]
        print(f"\n{mode:>11} {'pairs':>9} {'mean us/pair':>13} {'last 1000 us/pair':>18} {'over 1k':>8}")
        for at in sorted(best):
            mean, last = best[at]
            print(f"{'':>11} {at:>9} {mean:13.2f} {last:18.2f} {last / first:8.2f}")


if __name__ == "__main__":
    main()
