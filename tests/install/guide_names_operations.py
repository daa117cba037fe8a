#!/usr/bin/env python3
"""Checks that the plug-in author's guide names every operation of the
contract: each virtual function of IServer.h (and of the other interface
headers) must appear in the guide in backticks, as `Name` or `Name(...)`, so
a slot added to a header cannot stay undocumented.

Usage: guide_names_operations.py INTERFACE_DIR GUIDE.md
"""
import pathlib
import re
import sys

# The name before the parameter list of each virtual declaration; return types
# hold no parentheses. Destructors (~Name) are not operations.
DECLARATION = re.compile(r"\bvirtual\s+([^;(){}]*?)(~?)(\w+)\s*\(")


def operations(header):
    text = re.sub(r"//[^\n]*", "", header.read_text())
    return sorted({m.group(3) for m in DECLARATION.finditer(text) if not m.group(2)})


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    folder = pathlib.Path(sys.argv[1])
    guide = pathlib.Path(sys.argv[2]).read_text()
    missing = []
    server_ops = operations(folder / "IServer.h")
    if len(server_ops) < 60:
        print("IServer.h: found only %d operations; the parser no longer reads the header" % len(server_ops))
        return 1
    for header in sorted(folder.glob("I*.h")):
        for name in operations(header):
            if not re.search(r"`(\w+::)?%s[`(]" % re.escape(name), guide):
                missing.append("%s: %s" % (header.name, name))
    for line in missing:
        print("not named in the guide:", line)
    print("%d operations of IServer.h checked, %d missing in all headers" % (len(server_ops), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
