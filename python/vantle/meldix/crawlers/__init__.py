from vantle.meldix.crawlers.single_pass_walker import SinglePassWalker

__all__ = ["SinglePassWalker"]
