#!/usr/bin/env python3
"""Checks that records headers stay off the record engine (the test norva_records).

A records header declares the tables of its records and enumerations,
`const json::RecordDesc& record_desc(const T*)` and `const json::EnumDesc& enum_desc(const E*)`,
and may give a type of its own a kind by specialising `json::detail::KindOf` with
`static Kind make();` declared. All of that needs only the names in norva-json/src/record_fwd.hpp;
the engine (norva-json/src/record.hpp, with the reader and the writer) and the table builder
(norva-json/src/record_table.hpp) are for the sources that read, write or build records. A
records header that includes the engine makes every user of its records compile it. This check
fails when a header of any component but norva-json that declares a record's or an
enumeration's table includes record.hpp or record_table.hpp.

Usage: check_records.py SOURCE_DIR"""
import os
import re
import sys

from check_report import report

ENGINE = ("norva-json/src/record.hpp", "norva-json/src/record_table.hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TABLE = re.compile(r"\bjson::(?:RecordDesc|EnumDesc)&\s+(?:record|enum)_desc\s*\(\s*const\b")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def problems_in(source_dir):
    problems = []
    headers = 0
    for component in sorted(os.listdir(source_dir)):
        if not component.startswith("norva-") or component == "norva-json":
            continue
        for folder, _, names in sorted(os.walk(os.path.join(source_dir, component))):
            for name in sorted(names):
                if not name.endswith((".hpp", ".h")):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, source_dir).replace(os.sep, "/")
                text = strip_comments(open(full, encoding="utf-8").read())
                if not TABLE.search(text):
                    continue
                headers += 1
                for included in INCLUDE.findall(text):
                    if included in ENGINE:
                        problems.append(f"{rel}: a records header includes {included}; declare "
                                        "the tables with norva-json/src/record_fwd.hpp and "
                                        "include the engine in the sources that use it")
    return problems, headers


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems, headers = problems_in(sys.argv[1])
    return report(problems, f"{headers} records headers, none includes the record engine")


if __name__ == "__main__":
    sys.exit(main())
