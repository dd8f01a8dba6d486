"""Tests of the module in a real host process: each runs the module in a
child interpreter (host_run.py) against a model server in a process of its
own (model_server.py)."""
import pytest

from host_run import model_server as start_model_server


@pytest.fixture(scope="session")
def model_server():
    with start_model_server() as base:
        yield base


@pytest.fixture(scope="session")
def silent_server():
    with start_model_server("--silent") as base:
        yield base
