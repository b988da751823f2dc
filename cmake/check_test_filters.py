#!/usr/bin/env python3
"""Fails when a test executable holds cases that no per-file CTest entry's filter selects.

Usage: check_test_filters.py EXECUTABLE FILTER
The filter is the union of the per-file gtest filters (patterns joined by ':'), matched as gtest matches
them ('*' any text, '?' one character).
"""
import fnmatch
import subprocess
import sys


def listed_cases(executable):
    output = subprocess.run([executable, "--gtest_list_tests"], check=True, capture_output=True,
                            text=True).stdout
    cases, suite = [], None
    for line in output.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        name = line.split("#", 1)[0].rstrip()
        if not line.startswith(" "):
            suite = name.strip()
        else:
            cases.append(suite + name.strip())
    return cases


def main():
    executable, union = sys.argv[1], sys.argv[2]
    patterns = [p for p in union.split(":") if p]
    missed = [case for case in listed_cases(executable)
              if not any(fnmatch.fnmatchcase(case, p) for p in patterns)]
    for case in missed:
        print(f"not selected by any test file's filter: {case}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
