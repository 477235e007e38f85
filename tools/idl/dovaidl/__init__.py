"""dova-idl: the IDL compiler of the DOVA ORB (Python 3, standard library only)."""
