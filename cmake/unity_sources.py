"""The sources of ours behind a compile command: CMake's unity sources (the generated
Unity/unity_N_<lang>.<ext> files of a target built with UNITY_BUILD) each include a few of them.
Shared by the checks that run a tool over each source alone with its compile command."""
import os
import re


def unity_members(entry):
    """The sources a CMake unity source includes, or [] for any other source."""
    if "/Unity/unity_" not in entry["file"]:
        return []
    try:
        with open(entry["file"]) as f:
            text = f.read()
    except OSError:
        return []
    return [os.path.normpath(os.path.join(os.path.dirname(entry["file"]), m))
            for m in re.findall(r'^#include "([^"]+)"', text, re.M)]
