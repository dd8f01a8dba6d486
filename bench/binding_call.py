"""Cost of a call through the binding layer.

Compares, in one run, a no-argument method and a three-argument function
declared through the layer with hand-written METH_FASTCALL / METH_NOARGS C
functions doing the same conversions, and with pure-Python functions; and a
read-only attribute of the layer with a slot attribute of a Python class; and
a method that returns its own object with one that returns a new integer.
Run after scripts/build:  PYTHONPATH=build/python:build/test-modules python3 bench/binding_call.py
"""
import timeit

import _binding_probe as probe


def python_three(kind, material, seq):
    return None


def python_noargs():
    return None


class PlainCounter:
    __slots__ = ("count",)

    def __init__(self, count):
        self.count = count


def best(stmt, names, number=2_000_000, repeat=7):
    """Nanoseconds per execution of `stmt`, minus the cost of an empty loop."""
    timer = timeit.Timer(stmt, globals=names)
    empty = timeit.Timer("pass")
    loop = min(empty.repeat(number=number, repeat=repeat))
    return (min(timer.repeat(number=number, repeat=repeat)) - loop) / number * 1e9


def main():
    names = {
        "three": probe.three, "plain_three": probe.plain_three, "python_three": python_three,
        "value": probe.Counter(1).value, "plain_noargs": probe.plain_noargs, "python_noargs": python_noargs,
        "counter": probe.Counter(1), "plain_object": PlainCounter(1),
    }
    rows = {
        "layer: 3-arg function": best("three('k', b'm', 7)", names),
        "plain C METH_FASTCALL": best("plain_three('k', b'm', 7)", names),
        "pure Python function": best("python_three('k', b'm', 7)", names),
        "layer: no-arg method": best("value()", names),
        "plain C METH_NOARGS": best("plain_noargs()", names),
        "pure Python no-arg": best("python_noargs()", names),
        "layer: 1-arg method": best("counter.increment(0)", names),
        "layer: chaining method": best("counter.add(0)", names),
        "layer: attribute": best("counter.count", names),
        "Python slot attribute": best("plain_object.count", names),
    }
    for name, ns in rows.items():
        print(f"{name:<26} {ns:7.1f} ns/call")
    print(f"3-arg ratio, layer / plain C: {rows['layer: 3-arg function'] / rows['plain C METH_FASTCALL']:.2f}")
    print(f"no-arg ratio, layer / plain C: {rows['layer: no-arg method'] / rows['plain C METH_NOARGS']:.2f}")
    print(f"chaining ratio, returning self / returning an int: "
          f"{rows['layer: chaining method'] / rows['layer: 1-arg method']:.2f}")
    print(f"attribute ratio, layer / Python slot: {rows['layer: attribute'] / rows['Python slot attribute']:.2f}")


if __name__ == "__main__":
    main()
