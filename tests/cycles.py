"""Reference cycles made through an object, and whether the cyclic collector frees them."""
import gc
import weakref


class Marker:
    """Rides in a cycle; a weak reference to it tells whether the cycle was freed."""


class Holder:
    """An object whose attributes may refer back to what holds it. It compares as at most anything, so that it
    passes for a number in a constructor's checks."""

    def __le__(self, other):
        return True

    def __ge__(self, other):
        return True


def freed(make):
    """Whether the marker that `make(marker)` puts into a reference cycle, keeping nothing itself, is freed by
    one collection. The marker must outlive `make` first: otherwise there was no cycle to free."""
    marker = Marker()
    ref = weakref.ref(marker)
    enabled = gc.isenabled()
    gc.disable()
    try:
        make(marker)
        del marker
        assert ref() is not None, "no reference cycle holds the marker"
    finally:
        if enabled:
            gc.enable()
    # The cycle is young: collecting the youngest generation is enough, and far quicker than a full collection.
    gc.collect(0)
    if ref() is not None:
        gc.collect()
    return ref() is None
