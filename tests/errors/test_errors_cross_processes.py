"""The module's exceptions survive pickle, so they cross into other processes as themselves, and
the panic exception can be named."""
import concurrent.futures
import copy
import multiprocessing
import pickle

import pytest

import vorn_agent
import vorn_agent._vorn_agent as native
from vorn_agent._vorn_agent import coder, core, data, inference, tools


def exported_exception_types():
    """Every exception type a submodule exports, once each."""
    found = []
    for name in native.__all__:
        submodule = getattr(native, name)
        for member in map(submodule.__dict__.get, submodule.__all__):
            if isinstance(member, type) and issubclass(member, BaseException) and member not in found:
                found.append(member)
    return found


EXPORTED = exported_exception_types()


def test_the_exception_types_are_the_four_of_the_submodules():
    assert EXPORTED == [core.VornError, data.DataError, tools.ToolsError, coder.CoderError]
    assert inference.VornError is core.VornError


def assert_round_trips(error):
    """Through every pickle protocol and through copy, `error` comes back as the same type with
    the same arguments, text and attributes."""
    error.detail = {"path": "a.csv"}  # attributes a caller set travel with the instance
    copies = [pickle.loads(pickle.dumps(error, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
    for back in [*copies, copy.copy(error), copy.deepcopy(error)]:
        assert type(back) is type(error) and back.args == error.args and str(back) == str(error)
        assert back.detail == {"path": "a.csv"}


@pytest.mark.parametrize("kind", EXPORTED, ids=[kind.__name__ for kind in EXPORTED])
def test_pickle_round_trip_keeps_type_arguments_and_text(kind):
    names = (kind.__module__, kind.__qualname__, kind.__doc__)
    for args in [("no such table: `missing`",), (), ("caf\u00e9", 2)]:
        assert_round_trips(kind(*args))
    assert (kind.__module__, kind.__qualname__, kind.__doc__) == names == ("_vorn_agent", kind.__name__, None)


def failing_query(db_path):
    """Runs in the worker process."""
    return data.query(db_path, "SELECT * FROM missing")


def test_an_error_raised_in_a_spawned_worker_reaches_the_parent_as_itself(tmp_path):
    db_path = str(tmp_path / "d.db")
    with pytest.raises(data.DataError) as here:
        failing_query(db_path)
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        with pytest.raises(data.DataError) as there:
            pool.submit(failing_query, db_path).result()
    assert type(there.value) is data.DataError and there.value.args == here.value.args
    assert str(there.value) == "sqlite error: no such table: missing"


def test_the_panic_exception_is_named_on_the_package():
    panic = vorn_agent.PanicException
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert (panic.__module__, panic.__qualname__) == ("vorn_agent", "PanicException")
    assert panic.__doc__ == "A native invariant broke inside the extension; the operation was abandoned."
    assert_round_trips(panic("invariant broken"))
