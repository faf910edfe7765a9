"""Core records of the vantle stand-in: circuits, jobs and batches."""
from vantle.comm.record import Record
from vantle.comm.shared.ttypes import Job as _WireJob


class Circuit(Record):
    """A gate dictionary, a list of operations and a qubit count. Positions index the operations."""

    _fields = ("ops", "gateDic", "nbqbits", "nbcbits", "name")

    def __len__(self):
        return len(self.ops) if self.ops is not None else 0

    def __getitem__(self, index):
        if self.ops is None:
            raise IndexError("circuit has no operations")
        return self.ops[index]

    def __iter__(self):
        return iter(self.ops or ())


class Job(_WireJob):
    """The host job: a wire job that the framework has taken in."""

    @classmethod
    def from_thrift(cls, wire_job):
        if not isinstance(wire_job, _WireJob):
            raise TypeError(f"expected a wire job, got {type(wire_job).__name__}")
        return cls(**{field: getattr(wire_job, field) for field in wire_job._fields})


class Batch(Record):
    _fields = ("jobs", "meta_data")
