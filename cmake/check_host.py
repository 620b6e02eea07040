#!/usr/bin/env python3
"""Checks the shape of the chat engine's host (the test norva_host).

The chat engine (norva-chat) is kit-free, and its host interface `chat::ChatHost`
(norva-chat/src/context/chat_host.hpp) holds what the turn loop itself needs: the conversation's
notebook scope, the clock, the artifacts of notebooks and model calls. Every other capability is
a narrow host interface that its subsystem declares in its own component, with the records it
exchanges, and that the kit's host object serves in a typed slot (`host.service<S>()`). This
check fails when

- `ChatHost` declares a pure virtual operation that is not in KNOWN_OPERATIONS below (or derives
  from another class): a subsystem's operation belongs in its own interface;
- a source or header of the engine (norva-chat/src, norva-chat/testing) includes a header of a
  component outside ENGINE_DEPENDENCIES: the engine includes no subsystem's records or
  interfaces;
- the engine holds a records file that is not its own (ENGINE_RECORDS): a subsystem's records
  live in its component;
- a file outside norva-chat-host and norva-node includes the host object's class
  (norva-chat-host/src/kit_chat_host.hpp): components above the host make one through
  kit_host_factory.hpp.

Usage: check_host.py SOURCE_DIR"""
import os
import re
import sys

from check_report import report

# The operations of the turn loop's host, by name. Growing this list is a change of the engine's
# contract: a new subsystem declares its own interface instead.
KNOWN_OPERATIONS = {
    # the conversation and its clock
    "host_notebook_scope",
    "host_env",
    # artifacts
    "host_create_artifact",
    "host_create_artifact_from_parts",
    "host_latest_artifact_text",
    "host_find_artifacts",
    "host_read_artifact_text",
    "host_get_artifact",
    "host_artifact_refs",
    "host_replace_artifact_content",
    "host_save_numbered_artifact",
    # model calls
    "host_infer",
    "host_infer_streaming",
    "host_generate_image",
    "host_agent_step",
    "host_agent_batch",
}

# The components the engine may include: libraries that know nothing of the kit's subsystems.
ENGINE_DEPENDENCIES = {
    "norva-chat",
    "norva-error",
    "norva-forms",
    "norva-inference",
    "norva-json",
    "norva-platform",
    "norva-plugins",
    "norva-starlark",
}

# The engine's own records files (paths below norva-chat/src).
ENGINE_RECORDS = {
    "records.hpp",
    "records.cpp",
    "records/transcript.hpp",
    "records/transcript.cpp",
    "context/host_records.hpp",
}

HOST_HEADER = "norva-chat/src/context/chat_host.hpp"
HOST_OBJECT = "norva-chat-host/src/kit_chat_host.hpp"
HOST_OBJECT_USERS = ("norva-chat-host/", "norva-node/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def class_body(text, name):
    """The text between the braces of `class name ...{`, and the text of its head."""
    match = re.search(r"\bclass\s+%s\b([^;{]*)\{" % name, text)
    if not match:
        return None, None
    depth, i = 1, match.end()
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return match.group(1), text[match.end():i - 1]


def host_problems(source_dir):
    path = os.path.join(source_dir, HOST_HEADER)
    text = strip_comments(open(path, encoding="utf-8").read())
    head, body = class_body(text, "ChatHost")
    if body is None:
        return [f"{HOST_HEADER}: no class ChatHost"]
    problems = []
    if ":" in head:
        problems.append(f"{HOST_HEADER}: ChatHost derives from{head.split(':', 1)[1].rstrip()}; "
                        "the engine's host is one interface of its own operations")
    for decl in re.findall(r"\bvirtual\b([^;]*?)=\s*0\s*;", body, flags=re.S):
        name = re.search(r"(\w+)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)\s*(?:const\s*)?$",
                         decl.strip(), flags=re.S)
        op = name.group(1) if name else decl.strip()
        if op not in KNOWN_OPERATIONS:
            problems.append(
                f"{HOST_HEADER}: ChatHost::{op} is not an operation the turn loop needs; "
                "declare it in its subsystem's own host interface and serve it from the kit's "
                "host (norva-chat-host/src/host_parts.hpp)")
    return problems


def sources(source_dir, *roots):
    for root in roots:
        for folder, _, names in os.walk(os.path.join(source_dir, root)):
            for name in sorted(names):
                if name.endswith((".hpp", ".cpp", ".h")):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, source_dir).replace(os.sep, "/"), full


def engine_problems(source_dir):
    problems = []
    for rel, full in sources(source_dir, "norva-chat/src", "norva-chat/testing"):
        for included in INCLUDE.findall(open(full, encoding="utf-8").read()):
            component = included.split("/", 1)[0]
            if component.startswith("norva-") and component not in ENGINE_DEPENDENCIES:
                problems.append(f"{rel}: includes {included}; the engine includes no "
                                "subsystem's interfaces or records")
        below = rel[len("norva-chat/src/"):] if rel.startswith("norva-chat/src/") else None
        if below is None:
            continue
        is_records = below.startswith("records/") or "records" in os.path.basename(below)
        if is_records and below not in ENGINE_RECORDS:
            problems.append(f"{rel}: a records file in the engine; a subsystem's records live "
                            "beside its interface, in its own component")
    return problems


def host_object_problems(source_dir):
    problems = []
    for folder in sorted(os.listdir(source_dir)):
        if not folder.startswith("norva-") or folder + "/" in HOST_OBJECT_USERS:
            continue
        for rel, full in sources(source_dir, folder):
            if HOST_OBJECT in INCLUDE.findall(open(full, encoding="utf-8").read()):
                problems.append(f"{rel}: includes {HOST_OBJECT}; make the kit's host through "
                                "norva-chat-host/src/kit_host_factory.hpp")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source_dir = sys.argv[1]
    problems = (host_problems(source_dir) + engine_problems(source_dir) +
                host_object_problems(source_dir))
    return report(problems, f"the engine's host: {len(KNOWN_OPERATIONS)} known operations, no "
                  "subsystem's includes")


if __name__ == "__main__":
    sys.exit(main())
