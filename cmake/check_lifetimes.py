#!/usr/bin/env python3
"""Checks that no library source of ours declares an object that the process would destroy at
exit (clang's -Wexit-time-destructors, as an error), and that every member annotated as guarded
by a mutex is used only with it held (clang's -Wthread-safety over the annotations of
norva-platform/src/mutex.hpp, as an error).

Process-wide objects are constexpr or never destroyed (norva::NoDestructor): pool threads,
detached threads and a worker's late clean-up may still read them while exit() runs the static
destructors. gcc has no such warning, so this runs clang in syntax-only mode over the library
sources listed in compile_commands.json (tests, benchmarks and fuzz targets are left out).

A source that passed is not checked again until it, one of the headers it includes, or its
command changes (the dependencies clang lists are kept under BUILD_DIR/lifetimes/).

Usage: check_lifetimes.py BUILD_DIR [CLANG]"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time


def clang_command(entry, clang):
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    out = [clang]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-Winvalid-pch") or arg.startswith("-fpch"):
            continue
        if arg == "-include" or arg == "-Xclang":
            skip = True  # the precompiled header of gcc; clang reads the headers themselves
            continue
        if arg == entry["file"]:
            continue
        out.append(arg)
    return out + ["-fsyntax-only", "-Wno-everything", "-Wexit-time-destructors",
                  "-Werror=exit-time-destructors", "-Wthread-safety", "-Werror=thread-safety",
                  entry["file"]]


def stamp_paths(build_dir, entry, command):
    key = hashlib.sha256(("\0".join(command) + "\0" + entry["directory"]).encode()).hexdigest()
    base = os.path.join(build_dir, "lifetimes", key[:32])
    return base + ".d", base + ".ok"


def dependencies(depfile):
    with open(depfile) as f:
        text = f.read().replace("\\\n", " ")
    _, _, deps = text.partition(": ")
    # Make's escaping of spaces in file names: "\ " stands for a space.
    return [d.replace("\0", " ") for d in deps.replace("\\ ", "\0").split()]


def up_to_date(depfile, okfile, directory):
    try:
        checked = os.stat(okfile).st_mtime_ns
        return all(os.stat(os.path.join(directory, d)).st_mtime_ns < checked
                   for d in dependencies(depfile))
    except OSError:
        return False


def main():
    build_dir = sys.argv[1]
    clang = sys.argv[2] if len(sys.argv) > 2 else "clang++"
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    ours = [e for e in entries
            if "/src/" in e["file"] and "/node_modules/" not in e["file"]
            and "/tests/" not in e["file"] and "/bench/" not in e["file"]
            and "/fuzz/" not in e["file"]]

    os.makedirs(os.path.join(build_dir, "lifetimes"), exist_ok=True)

    def run(entry):
        command = clang_command(entry, clang)
        depfile, okfile = stamp_paths(build_dir, entry, command)
        if up_to_date(depfile, okfile, entry["directory"]):
            return entry["file"], 0, ""
        if os.path.exists(okfile):
            os.unlink(okfile)
        started = time.time_ns()  # a header edited while clang reads it is checked again
        result = subprocess.run(command + ["-MD", "-MF", depfile], cwd=entry["directory"],
                                capture_output=True, text=True)
        if result.returncode == 0:
            with open(okfile, "w"):
                pass
            os.utime(okfile, ns=(started, started))
        return entry["file"], result.returncode, result.stderr

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for file, code, stderr in pool.map(run, ours):
            if code != 0:
                failures += 1
                sys.stderr.write(stderr)
    print(f"{len(ours)} sources checked, {failures} with objects destroyed at exit or unguarded "
          "uses of a guarded member")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
