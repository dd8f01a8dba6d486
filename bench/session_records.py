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


if __name__ == "__main__":
    main()
