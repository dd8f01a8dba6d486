"""Subinterpreters: the module's state (the async runtime and its threads,
one-time cells holding Python objects, type objects) belongs to the whole
process, and its threads hand results to the main interpreter. So an import
in a subinterpreter fails with ImportError before anything of the module runs,
and the main interpreter goes on: its calls complete before and after, after
one subinterpreter or several, and the process ends while a subinterpreter is
still alive."""
import pytest

from host_run import run_child_cleanly

# As the subinterpreter's failure reaches the main interpreter (RunFailedError).
REFUSAL = ("<class 'ImportError'>: vorn_agent._vorn_agent runs only in the main interpreter, not in a "
           "subinterpreter: its state (the async runtime and its threads, its types) belongs to the whole process")

SUBINTERPRETERS = """
import asyncio, json, sys
import _xxsubinterpreters as interpreters
base, count, keep, calls = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "keep", sys.argv[4]
IN_SUBINTERPRETER = '''
import asyncio
from vorn_agent._vorn_agent import inference
async def length():
    return await inference.BackendRegistry().len()
print(asyncio.run(length()))
'''

kept = []


def import_in_subinterpreter():
    made = interpreters.create()
    try:
        interpreters.run_string(made, IN_SUBINTERPRETER)
        seen = "imported"
    except interpreters.RunFailedError as error:
        seen = str(error)
    if keep:
        kept.append(made)  # a subinterpreter ends with the last reference to its id
    else:
        interpreters.destroy(made)
    return seen


def main_calls():
    # The main interpreter imports the module at its first calls, before or after the subinterpreters.
    from host_child import inference, outcome, request, run
    waited = lambda make: run(lambda: asyncio.wait_for(make(), 5))
    return {"len": outcome(lambda: waited(lambda: inference.BackendRegistry().len())),
            "chat": outcome(lambda: len(waited(lambda: inference.LocalVllmBackend(base, "m").complete(request())).content))}


before = main_calls() if "before" in calls else None
seen = [import_in_subinterpreter() for _ in range(count)]
after = main_calls() if "after" in calls else None
# Printed here: host_child would import the module into a main interpreter that has no calls to make.
print(json.dumps({"before": before, "subinterpreters": seen, "after": after}), flush=True)
"""

MAIN_CALLS = {"len": ["ok", 0], "chat": ["ok", 10]}


# (subinterpreters one after the other, whether each is destroyed or kept
# until the process exits, when the main interpreter calls the module)
@pytest.mark.parametrize("count, keep, calls", [
    (1, "destroy", "after"),
    (2, "destroy", "after"),
    (1, "keep", "none"),
    (2, "destroy", "before and after"),
    (1, "keep", "before and after"),
])
def test_a_subinterpreter_cannot_import_and_the_main_interpreter_goes_on(model_server, count, keep, calls):
    [done] = run_child_cleanly(SUBINTERPRETERS, model_server, count, keep, calls)
    assert done == {"before": MAIN_CALLS if "before" in calls else None,
                    "subinterpreters": [REFUSAL] * count,
                    "after": MAIN_CALLS if "after" in calls else None}
