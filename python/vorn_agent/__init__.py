"""The vorn coding agent's native engine parts; everything lives in ``vorn_agent._vorn_agent``.

Importing the package loads the extension, which sets ``PanicException`` here: the exception a
broken invariant inside the native code raises.
"""
import copyreg as _copyreg

from . import _vorn_agent

# The exception types of the submodules report the module "_vorn_agent", a name nothing can import,
# so pickle cannot find them by name. Their instances are pickled instead as a call that finds the
# type again through the submodule that exports it, so an error raised in a worker process reaches
# the parent as the same type with the same arguments.
_EXCEPTIONS_BY_SUBMODULE = [("core", "VornError"), ("data", "DataError"), ("tools", "ToolsError"),
                            ("coder", "CoderError")]


def _exported_exception(submodule, name, args):
    return getattr(getattr(_vorn_agent, submodule), name)(*args)


def _reducer(submodule, name):
    def reduce(error):
        # Attributes set on the instance (notes among them) travel as its state, as they would for
        # an exception type that pickle finds by name.
        return _exported_exception, (submodule, name, error.args), error.__dict__ or None
    return reduce


for _submodule, _name in _EXCEPTIONS_BY_SUBMODULE:
    _copyreg.pickle(getattr(getattr(_vorn_agent, _submodule), _name), _reducer(_submodule, _name))
del _submodule, _name
