#!/usr/bin/env python3
"""The product folders' include graph: each folder is one layer and includes
point only down.

    app -> wizard -> info -> winui -> system          (the windows)
    applyppf, makeppf -> ppfcli -> ppf                (the tools)
    kit, winbase                                      (below both)

A folder may include itself and any folder below it in its own stack; kit from
anywhere; winbase only from winui and ppfcli (the two places that talk to the
Win32 error texts). The two stacks do not include each other, nor do the two
tools. Every quoted include names its folder and a file that is there (a
generated header by its .in template). No two headers in the product folders
share a file name, so that no include path can decide which one a file gets.

Usage: layers_test.py SOURCE_ROOT (the rules are first tried on a small tree of
faults, so that a check that cannot fail shows)
"""
import os
import re
import sys

# Each folder's allowed targets besides itself.
WINDOWS = ["app", "wizard", "info", "winui", "system"]
TOOLS_TOP = ["applyppf", "makeppf"]
TOOLS = ["ppfcli", "ppf"]


def allowed_targets():
    below = {}
    for i, folder in enumerate(WINDOWS):
        below[folder] = set(WINDOWS[i + 1:]) | {"kit"}
    for folder in TOOLS_TOP:
        below[folder] = set(TOOLS) | {"kit"}
    for i, folder in enumerate(TOOLS):
        below[folder] = set(TOOLS[i + 1:]) | {"kit"}
    below["winui"].add("winbase")
    below["ppfcli"].add("winbase")
    below["kit"] = set()
    below["winbase"] = {"kit"}
    return below


ALLOWED = allowed_targets()
FOLDERS = sorted(ALLOWED)
SOURCE_ENDINGS = (".h", ".cpp", ".rc", ".h.in", ".rc.in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def product_files(root):
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        for dirpath, _, names in os.walk(base):
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield folder, os.path.join(dirpath, name)


def header_name(path):
    name = os.path.basename(path)
    if name.endswith(".h.in"):
        return name[:-3]
    return name if name.endswith(".h") else None


def include_faults(root, folder, path, target):
    rel = os.path.relpath(path, root)
    if "/" not in target:
        return [f"{rel}: \"{target}\" does not name its folder"]
    top = target.split("/", 1)[0]
    if top not in ALLOWED:
        return [f"{rel}: \"{target}\" is outside the product folders"]
    faults = []
    full = os.path.join(root, target)
    if not (os.path.isfile(full) or os.path.isfile(full + ".in")):
        faults.append(f"{rel}: \"{target}\" does not exist")
    if top != folder and top not in ALLOWED[folder]:
        faults.append(f"{rel}: {folder}/ includes {target}, which is not below it")
    return faults


def check(root):
    faults = []
    headers = {}
    for folder, path in product_files(root):
        name = header_name(path)
        if name:
            headers.setdefault(name, []).append(os.path.relpath(path, root))
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if m:
                    faults += include_faults(root, folder, path, m.group(1))
    for name, paths in sorted(headers.items()):
        if len(paths) > 1:
            faults.append(f"two headers named {name}: {', '.join(paths)}")
    return faults


def self_test():
    """The rules themselves, on a small tree with one fault of each kind."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        files = {
            "kit/contract.h": "",
            "kit/version.h.in": "",
            "winbase/system_message.h": '#include "kit/contract.h"\n',
            "system/system.h": '#include "winbase/system_message.h"\n',   # winbase: not allowed
            "winui/controls.h": '#include "winbase/system_message.h"\n#include "system/system.h"\n',
            "wizard/form1.h": '#include "winui/controls.h"\n#include "kit/version.h"\n',
            "info/form2.h": '#include "wizard/form1.h"\n',                  # up
            "ppf/format.h": '#include "ppfcli/args.h"\n',                  # up
            "ppfcli/args.h": '#include "ppf/format.h"\n#include "winbase/system_message.h"\n',
            "applyppf/cli.h": '#include "makeppf/make_cli.h"\n#include "cli2.h"\n',  # sibling; no folder
            "makeppf/make_cli.h": '#include "ppf/missing.h"\n#include "info/form2.h"\n',  # missing; other stack
            "app/contract.h": "",                                           # a twin of kit's
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        faults = check(root)
        expected = [
            "system/system.h: system/ includes winbase/system_message.h",
            "info/form2.h: info/ includes wizard/form1.h",
            "ppf/format.h: ppf/ includes ppfcli/args.h",
            "applyppf/cli.h: applyppf/ includes makeppf/make_cli.h",
            "applyppf/cli.h: \"cli2.h\" does not name its folder",
            "makeppf/make_cli.h: \"ppf/missing.h\" does not exist",
            "makeppf/make_cli.h: makeppf/ includes info/form2.h",
            "two headers named contract.h: app/contract.h, kit/contract.h",
        ]
        missing = [e for e in expected if not any(f.startswith(e) for f in faults)]
        extra = [f for f in faults if not any(f.startswith(e) for e in expected)]
        if missing or extra:
            print("self-test failed")
            for e in missing:
                print("  not reported:", e)
            for f in extra:
                print("  reported wrongly:", f)
            return 1
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if self_test():
        return 1
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) in the include graph")
        return 1
    print("the include graph points only down; no two headers share a name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
