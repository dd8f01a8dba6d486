"""A real address-space limit (the soft RLIMIT_AS, raised again in the
process) around the process's size: on the first chat of a process, which
starts the module's threads, and on a chat after a first 20 MB one. The
limited chat gives a reply, the ordinary error of memory or a thread it could
not have, or Python's MemoryError; once the limit is lifted the next chat
gives a reply, and the process ends normally."""
import re

import pytest

from host_run import run_child

REPLY = 20_000_000

LIMITED_CHAT = """
import resource, sys
from host_child import *
base, after_a_chat, offset = sys.argv[1], sys.argv[2] == "True", int(sys.argv[3])
backend = inference.LocalVllmBackend(base, "m")
if after_a_chat:
    report(chat(backend, REPLY))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + offset * 2**20, hard))
limited = chat(backend, REPLY)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
report(limited)
report(chat(backend, REPLY))
""".replace("REPLY", str(REPLY))

LIMITED_FAILURE = re.compile(r"^complete: (?:.*memory exhausted|.*could not start a thread: .+)$")


@pytest.mark.parametrize("after_a_chat, offset_mib", [
    (False, 0), (False, 40), (False, 80),
    (True, -40), (True, -100),
])
def test_a_chat_under_an_address_space_limit(model_server, after_a_chat, offset_mib):
    status, lines, err = run_child(LIMITED_CHAT, model_server, after_a_chat, offset_mib)
    assert status == 0, err
    *first, limited, lifted = lines
    assert first == ([["ok", REPLY]] if after_a_chat else [])
    kind, what = limited
    assert (kind, what) == ("ok", REPLY) or kind == "MemoryError" or (
        kind == "RuntimeError" and LIMITED_FAILURE.match(what)), limited
    assert lifted == ["ok", REPLY]
