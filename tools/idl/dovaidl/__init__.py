"""dova-idl: the IDL compiler of the DOVA ORB (Python 3, standard library only)."""

# The library's version (the project's VERSION in CMakeLists.txt).
__version__ = "0.1.0"
