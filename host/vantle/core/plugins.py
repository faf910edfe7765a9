"""Base class of compilation plugins."""


class AbstractPlugin:
    def __init__(self):
        pass

    def compile(self, batch, specs):
        raise NotImplementedError
