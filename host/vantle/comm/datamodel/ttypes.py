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


class Op(Record):
    _fields = ("gate", "qbits", "type", "cbits")


class GateDefinition(Record):
    _fields = ("name", "matrix", "arity", "syntax", "is_ctrl", "subgate", "nbctrls")


class Matrix(Record):
    """The host form of a matrix: its extents and a complex array of its entries."""

    _fields = ("nRows", "nCols", "data")

    def __eq__(self, other):
        return (isinstance(other, Matrix) and self.nRows == other.nRows and self.nCols == other.nCols
                and np.array_equal(self.data, other.data))
