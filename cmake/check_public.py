#!/usr/bin/env python3
"""Checks that components meet only through their public headers (the test norva_public).

Each component keeps the headers that other components may include in a list of its own,
`norva-<x>/public-headers.txt`: one path a line, below the component's folder (`src/zones.hpp`),
with `#` comments. Every other header under its `src/` is internal: the component's own sources,
tests and benchmarks include it, no other component does. This check fails when

- a file of one component (its sources, tests, benchmarks, fuzzers or tools) includes a header
  under another component's `src/` that the other component's list does not name;
- a list names a header that does not exist, or names it twice.

To make a header public, add its line to the list, with the header's contract comment saying
what its callers may rely on; to keep it internal, include a public header instead. After a merge
that brings new includes across components, `--add` writes the lines the check would ask for
into the lists (sorted), for review in the diff.

Usage: check_public.py SOURCE_DIR [--add] [COMPONENT...] (with components: only their includes)"""
import os
import re
import sys

from check_report import report

LIST_NAME = "public-headers.txt"
INCLUDE = re.compile(r'^\s*#\s*include\s+"(norva-[a-z0-9-]+)/(src/[^"]+)"', re.M)
SOURCE_ENDINGS = (".hpp", ".cpp", ".h", ".c", ".cc")


def components(source_dir):
    return sorted(
        name for name in os.listdir(source_dir)
        if name.startswith("norva-") and os.path.isfile(os.path.join(source_dir, name,
                                                                      "CMakeLists.txt")))


def read_list(source_dir, component, problems):
    path = os.path.join(source_dir, component, LIST_NAME)
    public = set()
    if not os.path.isfile(path):
        return public
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        entry = line.split("#", 1)[0].strip()
        if not entry:
            continue
        where = f"{component}/{LIST_NAME}:{number}"
        if entry in public:
            problems.append(f"{where}: {entry} is named twice")
        elif not entry.startswith("src/"):
            problems.append(f"{where}: {entry} is not below src/")
        elif not os.path.isfile(os.path.join(source_dir, component, entry)):
            problems.append(f"{where}: {entry} does not exist")
        public.add(entry)
    return public


def add_lines(source_dir, missing):
    """Adds each (component, header) to the component's list, keeping its comments on top."""
    by_owner = {}
    for owner, header in missing:
        by_owner.setdefault(owner, set()).add(header)
    for owner, headers in sorted(by_owner.items()):
        path = os.path.join(source_dir, owner, LIST_NAME)
        lines = open(path, encoding="utf-8").read().splitlines() if os.path.isfile(path) else [
            f"# The headers of {owner} that other components may include (cmake/check_public.py);",
            "# every other header under src/ is internal to it."
        ]
        head = [line for line in lines if line.startswith("#") or not line.strip()]
        entries = {line.strip() for line in lines if line.strip() and not line.startswith("#")}
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(head + sorted(entries | headers)) + "\n")
        print(f"{owner}/{LIST_NAME}: added {', '.join(sorted(headers))}")


def sources(source_dir, component):
    for folder, subfolders, names in os.walk(os.path.join(source_dir, component)):
        subfolders[:] = sorted(d for d in subfolders if d != "node_modules")
        for name in sorted(names):
            if name.endswith(SOURCE_ENDINGS):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, source_dir).replace(os.sep, "/"), full


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    source_dir = sys.argv[1]
    add = "--add" in sys.argv[2:]
    missing = set()
    problems = []
    names = components(source_dir)
    lists = {name: read_list(source_dir, name, problems) for name in names}
    checked = [name for name in sys.argv[2:] if name != "--add"] or names
    crossing = 0
    for component in checked:
        for rel, full in sources(source_dir, component):
            text = open(full, encoding="utf-8", errors="replace").read()
            for owner, header in INCLUDE.findall(text):
                if owner == component or owner not in lists:
                    continue
                crossing += 1
                if header not in lists[owner]:
                    missing.add((owner, header))
                    problems.append(
                        f"{rel}: includes {owner}/{header}, an internal header of {owner}; "
                        f"include one of its public headers ({owner}/{LIST_NAME}) or make "
                        "this one public there")
    if add and missing:
        add_lines(source_dir, missing)
        return 0
    public = sum(len(entries) for entries in lists.values())
    return report(problems, f"{len(names)} components, {public} public headers, {crossing} "
                  "includes across components, none of an internal header")


if __name__ == "__main__":
    sys.exit(main())
