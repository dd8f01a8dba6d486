"""The mcp submodule: McpServer dispatch and the fixed tool definitions."""
import gc
import json
import weakref

import pytest

import vorn_agent._vorn_agent as top
from vorn_agent._vorn_agent import mcp


def test_members_and_docstrings():
    assert mcp.__name__ == "mcp" and mcp.__all__ == ["McpServer", "default_tool_definitions"]
    assert top.__all__[-1] == "mcp"
    assert mcp.McpServer.__module__ == "vorn_agent._vorn_agent.mcp"
    assert mcp.McpServer.__text_signature__ == "()"
    assert mcp.McpServer.__doc__.startswith(
        "Python-friendly handler registry: maps JSON-RPC method names to\nsync Python callables.")
    assert mcp.McpServer.register.__text_signature__ == "($self, method, callback)"
    assert mcp.McpServer.register.__doc__ == (
        "Register a Python callable for `method`. The callable receives\n"
        "`(params: str)` (JSON-encoded) and must return a value that\n`json.dumps` accepts.")
    assert mcp.McpServer.handle.__text_signature__ == "($self, method, params_json)"
    assert mcp.McpServer.registered_methods.__doc__ == "Names of registered methods."
    assert mcp.default_tool_definitions.__text_signature__ == "()"
    with pytest.raises(TypeError):
        type("Sub", (mcp.McpServer,), {})


def test_default_tool_definitions_text():
    text = mcp.default_tool_definitions()
    assert len(text) == 317 and text.isascii()
    lines = text.split("\n")
    assert len(lines) == 6 and lines[0] == "[" and lines[-1] == "    ]"
    assert lines[1] == '        {"name":"code_read","description":"Read a file\'s contents"},'
    tools = json.loads(text)
    assert [t["name"] for t in tools] == ["code_read", "code_edit", "code_search", "goal_run"]
    assert all(list(t) == ["name", "description"] for t in tools)


def test_handle_dispatches_and_encodes_with_json_dumps():
    server = mcp.McpServer()
    seen = []
    server.register("dict", lambda params: seen.append(params) or {"a": 1, "b": [1, 2]})
    server.register("none", lambda params: None)
    assert server.handle("missing", "{}") is None
    assert server.handle("dict", "not json at all") == '{"a": 1, "b": [1, 2]}'
    assert seen == ["not json at all"]
    assert server.handle("none", "{}") == "null"
    assert repr(server) == "McpServer(methods=2)"
    assert sorted(server.registered_methods()) == ["dict", "none"]


def test_handler_failures_propagate_unchanged():
    server = mcp.McpServer()
    error = ValueError("handler failed")

    def raising(params):
        raise error

    server.register("raises", raising)
    server.register("set", lambda params: {1, 2})
    server.register("not_callable", 5)
    with pytest.raises(ValueError) as caught:
        server.handle("raises", "{}")
    assert caught.value is error
    with pytest.raises(TypeError, match="not JSON serializable"):
        server.handle("set", "{}")
    with pytest.raises(TypeError, match="not callable"):
        server.handle("not_callable", "{}")


def test_registering_again_replaces_and_releases_the_old_handler():
    class Handler:
        def __init__(self, result):
            self.result = result

        def __call__(self, params):
            return self.result

    server = mcp.McpServer()
    first = Handler("first")
    first_ref = weakref.ref(first)
    server.register("m", first)
    del first
    server.register(method="m", callback=Handler("second"))
    gc.collect()
    assert first_ref() is None
    assert server.registered_methods() == ["m"] and repr(server) == "McpServer(methods=1)"
    assert server.handle("m", "{}") == '"second"'


def test_the_server_releases_its_handlers():
    class Handler:
        def __call__(self, params):
            return 1

    handler = Handler()
    handler_ref = weakref.ref(handler)
    server = mcp.McpServer()
    server.register("m", handler)
    del handler, server
    gc.collect()
    assert handler_ref() is None


def test_a_server_in_a_cycle_with_its_handler_is_collected():
    server = mcp.McpServer()

    class Handler:
        def __call__(self, params):
            return repr(self.server)

    handler = Handler()
    handler.server = server  # handler -> server -> handler
    server.register("m", handler)
    assert server.handle("m", "{}") == '"McpServer(methods=1)"'
    handler_ref = weakref.ref(handler)
    del handler, server
    gc.collect()
    assert handler_ref() is None


def test_a_handler_may_use_its_own_server():
    server = mcp.McpServer()

    def reentrant(params):
        server.register("inner", lambda p: p.upper())
        return {"inner": server.handle("inner", params), "methods": sorted(server.registered_methods()),
                "repr": repr(server)}

    server.register("outer", reentrant)
    assert json.loads(server.handle("outer", '"x"')) == {
        "inner": '"\\"X\\""', "methods": ["inner", "outer"], "repr": "McpServer(methods=2)"}

    def replace_self(params):
        server.register("outer", lambda p: "replaced")
        return "first"

    server.register("outer", replace_self)
    assert server.handle("outer", "{}") == '"first"'
    assert server.handle("outer", "{}") == '"replaced"'


def test_method_order_is_not_promised():
    names = [f"method_{i}" for i in range(40)]
    orders = set()
    for _ in range(10):
        server = mcp.McpServer()
        for name in names:
            server.register(name, print)
        listed = server.registered_methods()
        assert sorted(listed) == sorted(names)
        orders.add(tuple(listed))
    assert len(orders) > 1


@pytest.mark.parametrize("call, text", [
    (lambda: mcp.McpServer(1), "McpServer.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: mcp.McpServer(x=1), "McpServer.__new__() got an unexpected keyword argument 'x'"),
    (lambda: mcp.McpServer().register(1, print), "argument 'method': 'int' object is not an instance of 'str'"),
    (lambda: mcp.McpServer().handle("m"), "McpServer.handle() missing 1 required positional argument: 'params_json'"),
    (lambda: mcp.McpServer().handle("m", {}), "argument 'params_json': 'dict' object is not an instance of 'str'"),
    (lambda: mcp.default_tool_definitions(1), "mcp.default_tool_definitions() takes no arguments (1 given)"),
])
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == text
