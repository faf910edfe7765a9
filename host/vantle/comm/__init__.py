"""Wire records of the vantle stand-in."""
