// Compiled into each program of the release kit: the text below is there
// only when the compiler optimised, so a kit built from a cache that lost its
// optimisation flags is found by looking for it (tests/kit_optimised.py).
#ifdef __OPTIMIZE__
extern "C" __attribute__((used)) const char qm_optimised_build[] = "QM-OPTIMISED-BUILD";
#endif
