"""Conversions between host matrices and numpy arrays, and control-qubit helpers.

Layout: the first qubit of a gate is the most significant bit of the row and column index.
"""
import numpy as np

from vantle.comm.datamodel.ttypes import Matrix


def circ_to_np(matrix):
    """The host matrix as a new square complex array."""
    return np.array(matrix.data, dtype=np.complex128).reshape(matrix.nRows, matrix.nCols)


def np_to_circ(array):
    """A square two-dimensional array as a host matrix (its entries are copied)."""
    array = np.asarray(array, dtype=np.complex128)
    if array.ndim != 2:
        raise ValueError("a host matrix is two-dimensional")
    return Matrix(nRows=array.shape[0], nCols=array.shape[1], data=array.copy())


def ctrl(array, nb_controls=1):
    """The gate of ``array`` with ``nb_controls`` control qubits in front."""
    array = np.asarray(array)
    size = array.shape[0] * 2 ** nb_controls
    out = np.eye(size, dtype=np.result_type(array.dtype, np.complex128))
    out[size - array.shape[0]:, size - array.shape[1]:] = array
    return out


def extract_one_ctrl(array):
    """The gate that a singly controlled ``array`` applies when its leading qubit is 1."""
    half = array.shape[0] // 2
    return array[half:, half:]
