"""The raw wire job record."""
from vantle.comm.record import Record


class Job(Record):
    _fields = ("circuit", "type", "nbshots", "qubits", "observable")
