#!/usr/bin/env python3
"""Checks that no library source of ours declares an object that the process would destroy at
exit (clang's -Wexit-time-destructors, as an error), and that every member annotated as guarded
by a mutex is used only with it held (clang's -Wthread-safety over the annotations of
norva-platform/src/mutex.hpp, as an error).

Process-wide objects are constexpr or never destroyed (norva::NoDestructor): pool threads,
detached threads and a worker's late clean-up may still read them while exit() runs the static
destructors. gcc has no such warning, so this runs clang in syntax-only mode over the library
sources listed in compile_commands.json (tests, benchmarks and fuzz targets are left out), each
member of a unity source alone.

Passes are cached by content, outside the build folder, so that a new build folder or a fresh
clone on the same machine does not check again what already passed: a source that passed is
not checked again while its command (with the source and build folders written as
placeholders), its text and the text of every file clang read for it are unchanged. The cache
is NORVA_LIFETIMES_CACHE, else $XDG_CACHE_HOME/norva/lifetimes, else ~/.cache/norva/lifetimes;
entries unused for 30 days are removed.

The sources that must be checked are parsed with a clang precompiled header of the common
standard headers and fmt, one for each distinct set of flags (system headers only, where clang
reports nothing; a source it does not suit is checked without it).

Usage: check_lifetimes.py BUILD_DIR [CLANG]"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import tempfile
import threading
import time

from unity_sources import unity_members

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK_FLAGS = ["-fsyntax-only", "-Wno-everything", "-Wexit-time-destructors",
               "-Werror=exit-time-destructors", "-Wthread-safety", "-Werror=thread-safety"]
# What the clang precompiled header holds: system headers that most sources include.
PCH_HEADERS = ["fmt/format.h", "algorithm", "chrono", "cstdint", "filesystem", "functional", "map",
               "memory", "mutex", "optional", "span", "string", "string_view", "utility",
               "variant", "vector"]
KEEP_DAYS = 30
# Passing states kept for one source and command (a branch switched back and forth).
KEEP_STATES = 4


def clang_flags(entry):
    """The compile flags of `entry` for clang: no output, no gcc precompiled header."""
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    out = []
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
        if arg in (entry["file"], entry.get("unity")):
            continue
        out.append(arg)
    return out


class Paths:
    """Writes the paths of the source and build folders as placeholders, so that cache entries
    made in one clone serve another."""

    def __init__(self, build_dir):
        self.build = os.path.realpath(build_dir)
        self.source = os.path.realpath(SOURCE_DIR)

    def portable(self, text):
        return text.replace(self.build, "@BUILD@").replace(self.source, "@SOURCE@")

    def local(self, text):
        return text.replace("@BUILD@", self.build).replace("@SOURCE@", self.source)


class Hashes:
    """The SHA-256 of each file's content, each file read once per run."""

    def __init__(self):
        self.lock = threading.Lock()
        self.known = {}

    def of(self, path):
        with self.lock:
            if path in self.known:
                return self.known[path]
        try:
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            digest = h.hexdigest()
        except OSError:
            digest = None
        with self.lock:
            self.known[path] = digest
        return digest


def dependencies(depfile, directory):
    with open(depfile) as f:
        text = f.read().replace("\\\n", " ")
    _, _, deps = text.partition(": ")
    # Make's escaping of spaces in file names: "\ " stands for a space.
    names = [d.replace("\0", " ") for d in deps.replace("\\ ", "\0").split()]
    return [os.path.realpath(os.path.join(directory, d)) for d in names]


def cache_dir():
    given = os.environ.get("NORVA_LIFETIMES_CACHE")
    if given:
        return given
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "norva", "lifetimes")


class Cache:
    """Passing states by key: each a list of (portable path, content hash) of the files read."""

    def __init__(self, root, paths, hashes):
        self.root = root
        self.paths = paths
        self.hashes = hashes

    def entry(self, key):
        return os.path.join(self.root, key[:2], key + ".json")

    def states(self, key):
        try:
            with open(self.entry(key)) as f:
                return json.load(f)
        except (OSError, ValueError):
            return []

    def passed(self, key):
        for state in self.states(key):
            if all(self.hashes.of(self.paths.local(p)) == h for p, h in state):
                try:
                    os.utime(self.entry(key))  # still in use
                except OSError:
                    pass
                return True
        return False

    def record(self, key, state):
        states = [s for s in self.states(key) if s != state]
        states = [state] + states[:KEEP_STATES - 1]
        path = self.entry(key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd, temp = tempfile.mkstemp(dir=os.path.dirname(path), suffix=".tmp")
        with os.fdopen(fd, "w") as f:
            json.dump(states, f)
        os.replace(temp, path)

    def prune(self):
        limit = time.time() - KEEP_DAYS * 86400
        for folder, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if os.stat(path).st_mtime < limit:
                        os.unlink(path)
                except OSError:
                    pass


class Pch:
    """One clang precompiled header for each set of flags, built when first asked for."""

    def __init__(self, build_dir, clang):
        self.folder = os.path.join(build_dir, "lifetimes")
        self.clang = clang
        self.lock = threading.Lock()
        self.built = {}  # flags key -> (pch path, its dependencies) or None
        self.building = {}

    def get(self, flags, directory):
        key = hashlib.sha256("\0".join(flags).encode()).hexdigest()[:24]
        with self.lock:
            if key in self.built:
                return self.built[key]
            event = self.building.get(key)
            owner = event is None
            if owner:
                event = self.building[key] = threading.Event()
        if not owner:
            event.wait()
            with self.lock:
                return self.built[key]
        result = self.build(key, flags, directory)
        with self.lock:
            self.built[key] = result
        event.set()
        return result

    def build(self, key, flags, directory):
        os.makedirs(self.folder, exist_ok=True)
        header = os.path.join(self.folder, key + ".hpp")
        with open(header, "w") as f:
            f.write("".join(f"#include <{h}>\n" for h in PCH_HEADERS))
        pch = os.path.join(self.folder, key + ".pch")
        depfile = pch + ".d"
        result = subprocess.run([self.clang] + flags + ["-Wno-everything", "-x", "c++-header",
                                                        header, "-o", pch, "-MD", "-MF", depfile],
                                cwd=directory, capture_output=True, text=True)
        if result.returncode != 0:
            return None
        return pch, [d for d in dependencies(depfile, directory) if d != os.path.realpath(header)]


def main():
    build_dir = os.path.abspath(sys.argv[1])
    clang = sys.argv[2] if len(sys.argv) > 2 else "clang++"
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    # A unity source's members are checked one by one, each with the unity source's command.
    entries = [dict(e, file=m, unity=e["file"]) for e in entries for m in unity_members(e)] + [
        e for e in entries if not unity_members(e)]
    ours = [e for e in entries
            if "/src/" in e["file"] and "/node_modules/" not in e["file"]
            and "/tests/" not in e["file"] and "/bench/" not in e["file"]
            and "/fuzz/" not in e["file"]]

    paths = Paths(build_dir)
    hashes = Hashes()
    cache = Cache(cache_dir(), paths, hashes)
    pch = Pch(build_dir, clang)
    version = subprocess.run([clang, "--version"], capture_output=True, text=True).stdout
    checked = [0]
    count_lock = threading.Lock()

    def run(entry):
        flags = clang_flags(entry)
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        key_text = "\0".join([version, paths.portable(entry["directory"]),
                              paths.portable(source)] + [paths.portable(a) for a in flags] +
                             CHECK_FLAGS)
        key = hashlib.sha256(key_text.encode()).hexdigest()
        if cache.passed(key):
            return entry["file"], 0, ""
        with count_lock:
            checked[0] += 1
        started = time.time_ns()  # a file edited while clang reads it is not cached
        depfile = os.path.join(pch.folder, key[:32] + ".d")
        os.makedirs(pch.folder, exist_ok=True)
        command = [clang] + flags + CHECK_FLAGS + [source, "-MD", "-MF", depfile]
        header = pch.get(flags, entry["directory"])
        extra = []
        if header:
            result = subprocess.run(command[:1] + ["-include-pch", header[0]] + command[1:],
                                    cwd=entry["directory"], capture_output=True, text=True)
            if result.returncode != 0 and "precompiled header" in result.stderr:
                header = None
            else:
                extra = header[1]
        if not header:
            result = subprocess.run(command, cwd=entry["directory"], capture_output=True,
                                    text=True)
        if result.returncode != 0:
            return entry["file"], result.returncode, result.stderr
        # The precompiled header and its header are the check's own (made from PCH_HEADERS),
        # not inputs of the source.
        own = os.path.realpath(pch.folder) + os.sep
        read = sorted(set(d for d in dependencies(depfile, entry["directory"]) + extra
                          if not d.startswith(own)))
        try:
            if all(os.stat(d).st_mtime_ns < started for d in read):
                cache.record(key, [[paths.portable(d), hashes.of(d)] for d in read])
        except OSError:
            pass
        return entry["file"], 0, ""

    failures = 0
    jobs = int(os.environ.get("NORVA_LIFETIMES_JOBS", "0")) or os.cpu_count() or 2
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for file, code, stderr in pool.map(run, ours):
            if code != 0:
                failures += 1
                sys.stderr.write(stderr)
    cache.prune()
    print(f"{len(ours)} sources checked ({checked[0]} parsed, the rest passed before with the "
          f"same content), {failures} with objects destroyed at exit or unguarded uses of a "
          "guarded member")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
