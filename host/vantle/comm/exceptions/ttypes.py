"""Errors that cross the plugin boundary."""


class PluginException(Exception):
    """Raised by a plugin; built with the keyword ``message``."""

    def __init__(self, message=None):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return str(self.message)
