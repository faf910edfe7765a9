"""Data-model records: operations, gate definitions and the host matrix form."""
import numpy as np

from vantle.comm.record import Record


class OpType:
    GATETYPE = 0
    MEASURE = 1
    RESET = 2
    CLASSIC = 3
    CLASSICCTRL = 4
    BREAK = 5

    _VALUES_TO_NAMES = {
        0: "GATETYPE",
        1: "MEASURE",
        2: "RESET",
        3: "CLASSIC",
        4: "CLASSICCTRL",
        5: "BREAK",
    }
    _NAMES_TO_VALUES = {name: value for value, name in _VALUES_TO_NAMES.items()}


# The records written once per gate spell their constructors out, as generated wire types do: a
# compiled circuit builds one Op per gate, so their cost is part of every compilation.
class Op(Record):
    _fields = ("gate", "qbits", "type", "cbits")

    def __init__(self, gate=None, qbits=None, type=None, cbits=None):
        self.gate = gate
        self.qbits = qbits
        self.type = type
        self.cbits = cbits


class GateDefinition(Record):
    _fields = ("name", "matrix", "arity", "syntax", "is_ctrl", "subgate", "nbctrls")

    def __init__(self, name=None, matrix=None, arity=None, syntax=None, is_ctrl=None, subgate=None, nbctrls=None):
        self.name = name
        self.matrix = matrix
        self.arity = arity
        self.syntax = syntax
        self.is_ctrl = is_ctrl
        self.subgate = subgate
        self.nbctrls = nbctrls


class Matrix(Record):
    """The host form of a matrix: its extents and a complex array of its entries."""

    _fields = ("nRows", "nCols", "data")

    def __init__(self, nRows=None, nCols=None, data=None):
        self.nRows = nRows
        self.nCols = nCols
        self.data = data

    def __eq__(self, other):
        return (isinstance(other, Matrix) and self.nRows == other.nRows and self.nCols == other.nCols
                and np.array_equal(self.data, other.data))
