"""Policies, scopes and a Python crawler that write every call the crawl loop makes into a shared log."""
import sys

from vantle.meldix.crawlers.crawler import Crawler
from vantle.meldix.strategies.strategy import Strategy


def answer(value):
    """A scripted answer: exceptions (instances or classes) are raised, anything else is returned."""
    if isinstance(value, BaseException) or (isinstance(value, type) and issubclass(value, BaseException)):
        raise value
    return value


class Scope:
    """A policy's per-circuit scope; it may fail on entry or on exit, or suppress the failure it is left with."""

    def __init__(self, name, log, fail_enter=None, fail_exit=None, suppress=False):
        self.name, self.log = name, log
        self.fail_enter, self.fail_exit, self.suppress = fail_enter, fail_exit, suppress
        self.exit_args = self.handled = None

    def __enter__(self):
        self.log.append(f"enter {self.name}")
        answer(self.fail_enter)
        return self

    def __exit__(self, exc_type, exc, traceback):
        self.log.append(f"exit {self.name} {exc_type.__name__ if exc_type else None}")
        self.exit_args, self.handled = (exc_type, exc, traceback), sys.exc_info()[1]
        answer(self.fail_exit)
        return self.suppress


class Recorder(Strategy):
    """Logs its queries, set-ups and applies; `ctrl`/`diag` are the query answers, `fail_*` what to raise."""

    def __init__(self, name, log, ctrl=False, diag=False, fail_setup=None, fail_apply=None, **scope):
        self.name, self.log = name, log
        self.ctrl, self.diag = ctrl, diag
        self.fail_setup, self.fail_apply, self.scope_options = fail_setup, fail_apply, scope
        self.setup_circuits, self.chunks, self.scopes = [], [], []

    def requires_ctrl(self):
        self.log.append(f"ctrl? {self.name}")
        return answer(self.ctrl)

    def requires_diag(self):
        self.log.append(f"diag? {self.name}")
        return answer(self.diag)

    def setup_for_circuit(self, circuit):
        self.log.append(f"setup {self.name}")
        self.setup_circuits.append(circuit)
        answer(self.fail_setup)
        scope = Scope(self.name, self.log, **self.scope_options)
        self.scopes.append(scope)
        return scope

    def apply(self, chunk):
        self.log.append(f"apply {self.name}")
        self.chunks.append(chunk)
        answer(self.fail_apply)


def recorders(log, names="ABC", **options_by_name):
    return [Recorder(name, log, **options_by_name.get(name, {})) for name in names]


class Steps(Crawler):
    """A Python crawler taking `count` steps; each appends its number to the working list and returns it."""

    def __init__(self, circuit, strategies, log, count=2, fail_at=None):
        super().__init__(circuit, strategies)
        self.log, self.count, self.fail_at, self.taken = log, count, fail_at, 0

    def __next__(self):
        if self.taken == self.count:
            self.log.append("end")
            raise StopIteration
        self.taken += 1
        self.log.append(f"step {self.taken}")
        if self.taken == self.fail_at:
            raise LookupError(f"step {self.taken}")
        self.new_circuit.append(self.taken)
        return self.new_circuit
