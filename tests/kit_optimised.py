"""The release zip's programs come from an optimised build.

Each program of the kit carries the text of cmake/optimised_marker.cpp only
when its compiler optimised (__OPTIMIZE__), so a kit built from a cache that
had lost its optimisation flags fails here.

    kit_optimised.py ZIP PROGRAM...
"""
import sys
import zipfile

MARKER = b"QM-OPTIMISED-BUILD"


def main(zip_path, programs):
    with zipfile.ZipFile(zip_path) as kit:
        names = kit.namelist()
        missing = [p for p in programs if p not in names]
        if missing:
            print(f"{zip_path} lacks {', '.join(missing)} (it holds {', '.join(names)})")
            return 1
        unoptimised = [p for p in programs if MARKER not in kit.read(p)]
    if unoptimised:
        print(f"not built optimised: {', '.join(unoptimised)} in {zip_path}")
        return 1
    print(f"optimised: {', '.join(programs)}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
