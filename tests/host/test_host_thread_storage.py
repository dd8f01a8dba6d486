"""Thread storage that a module thread would otherwise get at its first use,
where glibc ends the process when the allocation fails ("cannot allocate
memory for thread-local data"):
- the extension's own is static: its dynamic section carries the STATIC_TLS
  flag (from the initial-exec thread_local of the binding layer's call depth),
  so the loader makes the module's thread_locals with each thread;
- the C++ runtime's, which holds the exception state and comes with the
  extension through dlopen, is made by each thread the module starts before
  its body runs, so that its first throw (memory having run out) needs none."""
import struct

import vorn_agent._vorn_agent as top

from host_run import run_child_cleanly

PT_DYNAMIC = 2
DT_NULL, DT_FLAGS = 0, 30
DF_STATIC_TLS = 0x10


def dynamic_entries(path):
    """The (tag, value) pairs of a 64-bit little-endian ELF file's dynamic section."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "a 64-bit little-endian ELF file"
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for index in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", data, phoff + index * phentsize)
        if kind != PT_DYNAMIC:
            continue
        for at in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", data, at)
            if tag == DT_NULL:
                return
            yield tag, value
        return


def test_the_extension_is_marked_static_tls():
    flags = [value for tag, value in dynamic_entries(top.__file__) if tag == DT_FLAGS]
    assert flags and flags[0] & DF_STATIC_TLS, f"DT_FLAGS of {top.__file__}: {flags}"


EXCEPTION_STATE = """
from host_child import report
import _thread_start_probe
report(_thread_start_probe.exception_state_at_start())
"""


def test_a_module_thread_has_its_exception_state_before_its_body_runs():
    # (the calling thread, which never threw; a thread from start_thread; one from launch_thread)
    assert run_child_cleanly(EXCEPTION_STATE) == [[False, True, True]]
