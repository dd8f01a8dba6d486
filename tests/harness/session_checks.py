"""Checks the harness.Session tests share."""
import pytest

import vorn_agent._vorn_agent as top

# What every recording method of a latched session says.
LATCH = "frame storage: session aborted after a failed journal append; restore a verified checkpoint"


def value_error(call):
    """The text of the ValueError (exactly that type) that `call()` raises."""
    with pytest.raises(ValueError) as raised:
        call()
    assert type(raised.value) is ValueError
    return str(raised.value)


def assert_members(table):
    """Each row (name, text signature, docstring) is what Session's member shows."""
    for name, signature, doc in table:
        method = getattr(top.harness.Session, name)
        # A plain assert here, outside pytest's rewriting: the message shows what differs.
        shown = (method.__text_signature__, method.__doc__)
        assert shown == (signature, doc), (name, shown)
