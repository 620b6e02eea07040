#!/usr/bin/env python3
"""Checks that each family of callJson lives where its name says (the test norva_families).

The addon's families are the tables listed in norva-node/src/families.cpp. A family named
`fooBar` lives in the component that bears its name: `norva-foo-bar-service`, else
`norva-foo-bar`. A family whose name no component bears, whose namesake is a library or a store
below the families (a component that does not link norva_dispatch), or that lives in another
component whose name begins with its own (`chat` in norva-chat-sessions), has its home in HOMES
below, with the reason. This check fails when

- a family table (`const dispatch::FamilyTable k...{.name = "..."}` under a component's `src/`)
  is not listed in families.cpp: a dead table;
- two tables bear one family name: a family split over two components or files;
- a family lives outside its home;
- HOMES sends a family away from a namesake that serves families to a component that does not
  bear its name, or maps a family the addon does not list.

Usage: check_families.py SOURCE_DIR"""
import os
import re
import sys

from check_report import report

# Families whose name no component bears, or whose namesake cannot serve them, and where they
# live. A new family belongs in its own component; a line here says why it cannot.
HOMES = {
    # The one table of the chat family is that of the conversation files (norva-chat-sessions),
    # which passes every other chat name to the chat service below it (norva-chat-service); the
    # sessions sit above the service, so the table cannot live there.
    "chat": "norva-chat-sessions",
    "userAssistants": "norva-chat-sessions",
    # norva-context is the context store's database; context data is the service over it.
    "context": "norva-context-data",
    "connectedSystems": "norva-credentials-service",
    "sealed": "norva-credentials-service",
    "proposals": "norva-memory-service",
    # The Graph family is named for the service; its component for what it reads there (mail).
    "graph": "norva-graph-mail",
    # The notebook families: one notebook, its database, its artifacts and documents, its staged
    # files and their processing (norva-processing is the library below, with no notebook of its
    # own).
    "notebook": "norva-notebooks",
    "notebookDb": "norva-notebooks",
    "artifacts": "norva-notebooks",
    "documents": "norva-notebooks",
    "stagedFiles": "norva-notebooks",
    "processing": "norva-notebooks",
    # The runs family's table sits with its streamed runs.executeRecipe in the recipe runner,
    # which lies above the work queue (through import zones); its callJson methods, the runs'
    # bookkeeping, are the work queue's method list (norva-work-queue/src/family.hpp).
    "runs": "norva-recipe",
    # norva-browser is the kit-free engine below the families; the kit's browser state and the
    # family are the browser sessions above it.
    "browser": "norva-browser-sessions",
    # The workstation families that HQ sync owns: its configuration snapshot, the runtime state
    # with the keys HQ grants and provisions guarded (norva-runtime-state is the database below),
    # readiness, support tickets, updates, feature notebooks from HQ and the feedback log.
    "config": "norva-hq-sync",
    "runtimeState": "norva-hq-sync",
    "runtime": "norva-hq-sync",
    "support": "norva-hq-sync",
    "updater": "norva-hq-sync",
    "featureNotebooks": "norva-hq-sync",
    "feedback": "norva-hq-sync",
    # Scheduled jobs and the messages of runs are served beside the work queue that runs them.
    "jobs": "norva-work-queue",
    "runMessages": "norva-work-queue",
}

FAMILIES = "norva-node/src/families.cpp"
LISTED = re.compile(r"&\s*(\w+)::(k\w+)\s*,")
TABLE = re.compile(r"\bconst\s+dispatch::FamilyTable\s+(k\w+)\s*\{\s*\.name\s*=\s*\"([^\"]*)\"",
                   re.S)
NAMESPACE = re.compile(r"\bnamespace\s+norva::(\w+)\s*\{")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def kebab(name):
    return re.sub(r"([A-Z])", lambda m: "-" + m.group(1).lower(), name)


def tables(source_dir):
    """Every family table under a component's src/: (component, file, namespace, symbol, name)."""
    found = []
    for component in sorted(os.listdir(source_dir)):
        src = os.path.join(source_dir, component, "src")
        if not component.startswith("norva-") or not os.path.isdir(src):
            continue
        for folder, _, names in os.walk(src):
            for name in sorted(names):
                if not name.endswith(".cpp"):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, source_dir).replace(os.sep, "/")
                text = strip_comments(open(full, encoding="utf-8").read())
                for match in TABLE.finditer(text):
                    spaces = NAMESPACE.findall(text[:match.start()])
                    space = spaces[-1] if spaces else ""
                    found.append((component, rel, space, match.group(1), match.group(2)))
    return found


def serves_families(source_dir, component):
    path = os.path.join(source_dir, component, "CMakeLists.txt")
    return os.path.isfile(path) and "norva_dispatch" in open(path, encoding="utf-8").read()


def bears(component, family):
    """Whether the component's name is the family's, or begins with it (norva-chat-sessions)."""
    return component == f"norva-{kebab(family)}" or component.startswith(f"norva-{kebab(family)}-")


def namesake(source_dir, family):
    for candidate in (f"norva-{kebab(family)}-service", f"norva-{kebab(family)}"):
        if os.path.isfile(os.path.join(source_dir, candidate, "CMakeLists.txt")):
            return candidate
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source_dir = sys.argv[1]
    listed = LISTED.findall(strip_comments(open(os.path.join(source_dir, FAMILIES),
                                                encoding="utf-8").read()))
    found = tables(source_dir)
    problems = []
    by_symbol = {(space, symbol): (component, rel, name)
                 for component, rel, space, symbol, name in found}
    for component, rel, space, symbol, name in found:
        if (space, symbol) not in listed:
            problems.append(f"{rel}: the table {space}::{symbol} (\"{name}\") is not listed in "
                            f"{FAMILIES}; remove the dead table or list it")
    by_name = {}
    for component, rel, space, symbol, name in found:
        by_name.setdefault(name, []).append(f"{rel} ({space}::{symbol})")
    for name, places in sorted(by_name.items()):
        if len(places) > 1:
            problems.append(f"the family \"{name}\" has {len(places)} tables: "
                            f"{', '.join(places)}; a family is one table in one component")
    names = set()
    for space, symbol in listed:
        if (space, symbol) not in by_symbol:
            problems.append(f"{FAMILIES}: {space}::{symbol} is no family table under a "
                            "component's src/")
            continue
        component, rel, name = by_symbol[(space, symbol)]
        names.add(name)
        own = namesake(source_dir, name)
        if name in HOMES:
            home, why = HOMES[name], "its home in HOMES"
            if own and serves_families(source_dir, own) and not bears(home, name):
                problems.append(f"cmake/check_families.py: HOMES maps \"{name}\" to {home}, "
                                f"but {own} bears its name and serves families; move the family "
                                "there and drop the line")
        elif own:
            home, why = own, "the component that bears its name"
        else:
            problems.append(f"{rel}: the family \"{name}\" has no home: no component "
                            f"norva-{kebab(name)} exists and HOMES (cmake/check_families.py) "
                            "names none")
            continue
        if component != home:
            problems.append(f"{rel}: the family \"{name}\" lives in {component}; it belongs in "
                            f"{home}, {why}")
    for name in sorted(set(HOMES) - names):
        problems.append(f"cmake/check_families.py: HOMES maps \"{name}\", which {FAMILIES} does "
                        "not list")
    outside = sum(1 for name in names if name in HOMES)
    return report(problems, f"{len(listed)} families, each one table in its home "
                  f"({len(listed) - outside} in the component that bears its name, {outside} in "
                  "HOMES)")


if __name__ == "__main__":
    sys.exit(main())
