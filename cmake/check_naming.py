#!/usr/bin/env python3
"""Checks that the C++ sources of ours, and the headers of ours they include, follow the naming
rules of .clang-tidy (only readability-identifier-naming runs). Benchmarks are left out.

clang-tidy parses a whole translation unit for every source, system headers included, which
costs seconds per source: a check of every source takes longer than the rest of the tests. So
this checks what a change can break: the sources that differ from a base revision, and for each
header that differs from it one source that includes it (by the build's own dependency lists,
`ninja -t deps`), uncommitted and untracked files included; the names of a header are checked
with any source that reads it. The base is NORVA_NAMING_BASE when set,
otherwise where HEAD left the branch `main` or, on `main` itself, HEAD's first parent (where
that revision is missing, as in a shallow clone, only what is not committed is checked).
NORVA_NAMING_ALL=1 checks every source. A source that passed is not checked again until it, a
header it includes, its command or .clang-tidy changes (stamps under BUILD_DIR/naming/).

The precompiled header of gcc is left out of each command: clang reads the headers themselves,
so a source must include what it uses. The libraries and test executables are unity builds,
whose compile commands name a generated source that includes a few of ours: each of those is
checked alone with its unity source's flags. Its dependency list is the whole batch's (enough to know when to
check it again); to cover a changed header with one of them, the preprocessor tells which of the
batch reads it. NORVA_NAMING_JOBS limits the clang-tidy runs at once (default: one per core).

Without a clone to compare with (the tree of a release, or a machine without git), there is no
change to check: the check says so and exits with SKIPPED, which ctest reports as a skipped
test; NORVA_NAMING_ALL=1 still checks every source there.

Usage: check_naming.py BUILD_DIR [CLANG_TIDY]"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import time

from unity_sources import unity_members

# The exit status of a check that did not run (the test's SKIP_RETURN_CODE).
SKIPPED = 77


def compiler_args(entry):
    """The compile command without its output, dependency and precompiled-header arguments, and
    without gcc's debug-information options that clang does not take."""
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    out, obj = [], None
    skip = None
    for arg in args[1:]:
        if skip:
            if skip == "-o":
                obj = arg
            skip = None
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ", "-include", "-Xclang"):
            skip = arg
            continue
        if arg in ("-c", "-MD", "-Winvalid-pch") or arg.startswith("-fpch"):
            continue
        if arg == entry["file"]:
            continue
        out.append(arg)
    return out, obj


def ninja_deps(build_dir):
    """Object file (as ninja names it) -> the files its compile read, as absolute paths."""
    try:
        text = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True,
                              text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(os.path.normpath(os.path.join(build_dir, line.strip())))
    return deps


def git(source_dir, *args):
    try:
        result = subprocess.run(["git", *args], cwd=source_dir, capture_output=True, text=True)
    except OSError:
        return None
    return result.stdout.strip() if result.returncode == 0 else None


def no_clone(source_dir):
    """Why there is no clone of this tree to compare with, or None when there is one."""
    if shutil.which("git") is None:
        return "git is not installed"
    top = git(source_dir, "rev-parse", "--show-toplevel")
    if top is None or os.path.realpath(top) != os.path.realpath(source_dir):
        return f"{source_dir} is not a git clone"
    return None


def changed_files(source_dir):
    base = os.environ.get("NORVA_NAMING_BASE")
    if not base:
        head = git(source_dir, "rev-parse", "HEAD")
        fork = git(source_dir, "merge-base", "HEAD", "main")
        base = fork if fork and fork != head else "HEAD^1"
    if git(source_dir, "rev-parse", "--verify", "--quiet", base + "^{commit}") is None:
        # A shallow clone has no parent to compare with: only what is not committed is checked.
        base = f"HEAD (there is no {base} here)"
        names = (git(source_dir, "diff", "--name-only", "HEAD", "--") or "").split()
    else:
        names = (git(source_dir, "diff", "--name-only", base, "--") or "").split()
    names += (git(source_dir, "ls-files", "--others", "--exclude-standard") or "").split()
    return base, {os.path.join(source_dir, n) for n in names}


def read_by(source):
    """The files of ours a source reads. A source of a unity batch is asked of the preprocessor
    (once), since the build's list is the whole batch's."""
    entry, args, files, batch = source
    if not batch:
        return files
    if "read" not in batch:
        result = subprocess.run([batch["compiler"], *args, "-M", entry["file"]],
                                cwd=entry["directory"], capture_output=True, text=True)
        if result.returncode != 0:
            batch["read"] = files
        else:
            named = result.stdout.replace("\\\n", " ").split(":", 1)[-1].split()
            batch["read"] = sorted({os.path.normpath(os.path.join(entry["directory"], n))
                                    for n in named} & set(files))
    return batch["read"]


def changed_cover(sources, changed):
    """The changed sources, and for each changed header one source that includes it (the one
    beside it when there is one): a header's names are checked with any source that reads it."""
    chosen = [s for s in sources if s[0]["file"] in changed]
    headers = {f for s in sources for f in s[2] if f in changed and not f.endswith(".cpp")}
    for s in chosen:
        headers -= set(read_by(s))
    for header in sorted(headers):
        if header not in headers:
            continue
        readers = [s for s in sources if header in s[2]]
        beside = [s for s in readers if os.path.splitext(s[0]["file"])[0] ==
                  os.path.splitext(header)[0]]
        # Sources compiled on their own first: their lists are exact.
        ordered = sorted(beside, key=lambda s: bool(s[3])) + sorted(
            [s for s in readers if s not in beside], key=lambda s: bool(s[3]))
        pick = next((s for s in ordered if header in read_by(s)), None)
        if pick is None:
            continue
        chosen.append(pick)
        headers -= set(read_by(pick))
    return chosen


def main():
    build_dir = os.path.abspath(sys.argv[1])
    tidy = sys.argv[2] if len(sys.argv) > 2 else "clang-tidy"
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    config_file = os.path.join(source_dir, ".clang-tidy")
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    with open(config_file) as f:
        config = f.read()
    deps = ninja_deps(build_dir)

    def ours(file):
        return (file.startswith(source_dir + "/norva") and "/node_modules/" not in file and
                "/bench/" not in file)

    # (compile entry, clang-tidy's compiler arguments, the files of ours it reads, and for a
    # member of a unity batch a dict that holds the compiler and, once asked, its exact list)
    sources = []
    for entry in entries:
        args, obj = compiler_args(entry)
        read = sorted({d for d in deps.get(obj, []) if ours(d)})
        members = [m for m in unity_members(entry) if ours(m)]
        if members:
            compiler = (shlex.split(entry["command"]) if "command" in entry
                        else entry["arguments"])[0]
            for member in members:
                alone = dict(entry, file=member)
                sources.append((alone, args, sorted(set(read + [member])),
                                {"compiler": compiler}))
        elif ours(entry["file"]):
            sources.append((entry, args, sorted(set(read + [entry["file"]])), None))

    if os.environ.get("NORVA_NAMING_ALL"):
        scope = "every source"
    elif (why := no_clone(source_dir)) is not None:
        print(f"naming check skipped: {why}, so there is no change to compare with "
              "(NORVA_NAMING_ALL=1 checks every source)")
        return SKIPPED
    else:
        base, changed = changed_files(source_dir)
        if config_file in changed:
            scope = "every source (.clang-tidy changed)"
        else:
            sources = changed_cover(sources, changed)
            scope = f"the sources changed since {base}"

    os.makedirs(os.path.join(build_dir, "naming"), exist_ok=True)

    def run(source):
        entry, args, files, _ = source
        command = [tidy, "--quiet", f"--config-file={config_file}", entry["file"], "--"] + args
        key = hashlib.sha256(("\0".join(command) + "\0" + config).encode()).hexdigest()
        okfile = os.path.join(build_dir, "naming", key[:32] + ".ok")
        try:
            checked = os.stat(okfile).st_mtime_ns
            if all(os.stat(f).st_mtime_ns < checked for f in files):
                return entry["file"], 0, ""
        except OSError:
            pass
        if os.path.exists(okfile):
            os.unlink(okfile)
        started = time.time_ns()  # a header edited while clang-tidy reads it is checked again
        result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
        if result.returncode == 0:
            with open(okfile, "w"):
                pass
            os.utime(okfile, ns=(started, started))
        return entry["file"], result.returncode, result.stdout

    failures = 0
    jobs = int(os.environ.get("NORVA_NAMING_JOBS") or 0) or os.cpu_count() or 2
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for file, code, output in pool.map(run, sources):
            if code != 0:
                failures += 1
                sys.stderr.write(output or f"{file}: clang-tidy failed\n")
    print(f"{len(sources)} sources checked ({scope}), {failures} with names that break "
          ".clang-tidy")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
