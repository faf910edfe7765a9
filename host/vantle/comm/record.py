"""A plain keyword record, the shape of the framework's generated wire types."""


class Record:
    """Fields are listed in ``_fields``; every one defaults to None and is set by keyword or position."""

    _fields = ()

    def __init__(self, *args, **kwargs):
        if len(args) > len(self._fields):
            raise TypeError(f"{type(self).__name__} takes at most {len(self._fields)} positional arguments")
        values = dict(zip(self._fields, args))
        for key, value in kwargs.items():
            if key not in self._fields:
                raise TypeError(f"{type(self).__name__} got an unexpected keyword argument '{key}'")
            if key in values:
                raise TypeError(f"{type(self).__name__} got multiple values for argument '{key}'")
            values[key] = value
        for field in self._fields:
            setattr(self, field, values.get(field))

    def __eq__(self, other):
        return type(self) is type(other) and all(
            _field_equal(getattr(self, f), getattr(other, f)) for f in self._fields)

    def __repr__(self):
        body = ", ".join(f"{f}={getattr(self, f)!r}" for f in self._fields)
        return f"{type(self).__name__}({body})"


def _field_equal(a, b):
    try:
        import numpy as np
        if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
            return np.array_equal(a, b)
    except ImportError:  # pragma: no cover
        pass
    return a == b
