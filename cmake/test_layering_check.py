#!/usr/bin/env python3
"""Shows that the layering checks refuse what they must and let the rest through.

Usage: test_layering_check.py --compiler CXX --cmake CMAKE

The include check runs over a small compilation database of its own, one source per case, some reaching a
forbidden header only through a header of their own or without it being on the include path. The link
check runs in a small CMake project, one configuration per case.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

INCLUDE_CASES = [
    # (name, source, forbidden library or None)
    ("through a header of its own", '#include "wrapper.h"\n', "OpenSSL"),
    ("libsodium", "#include <sodium.h>\n", "libsodium"),
    ("PAM", "#include <security/pam_appl.h>\n", "PAM"),
    ("libsecret off the include path", "#include <libsecret/secret.h>\n", "libsecret"),
    ("a QtDBus class header", "#include <QDBusConnection>\n", "QtDBus"),
    ("the standard library only", "#include <string>\n#include <vector>\n", None),
]

LINK_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(LayeringProbe LANGUAGES NONE)
include("{module}")
add_library(OpenSSL::Crypto INTERFACE IMPORTED)
# A platform library that links OpenSSL privately: users get it for linking only.
add_library(Platform STATIC IMPORTED)
set_target_properties(Platform PROPERTIES IMPORTED_LOCATION "/nonexistent/libPlatform.a"
                      INTERFACE_LINK_LIBRARIES "$<LINK_ONLY:OpenSSL::Crypto>")
add_library(Models INTERFACE)
target_link_libraries(Models INTERFACE Platform)
if(CASE STREQUAL "direct")
  target_link_libraries(Models INTERFACE OpenSSL::Crypto)
elseif(CASE STREQUAL "handed on")
  add_library(Leaky INTERFACE IMPORTED)
  set_target_properties(Leaky PROPERTIES INTERFACE_LINK_LIBRARIES "Qt6::DBus")
  add_library(Qt6::DBus INTERFACE IMPORTED)
  target_link_libraries(Models INTERFACE Leaky)
elseif(CASE STREQUAL "by name")
  target_link_libraries(Models INTERFACE "-lsodium")
endif()
corvane_check_layer_links(TARGETS Models)
"""

LINK_CASES = [
    # (case, refused, text the refusal names)
    ("link only", False, None),
    ("direct", True, "Models links OpenSSL::Crypto"),
    ("handed on", True, "Models receives Qt6::DBus (Models -> Leaky -> Qt6::DBus)"),
    ("by name", True, "Models links -lsodium"),
]


def run_include_case(compiler, folder, name, source, expected):
    case = os.path.join(folder, name.replace(" ", "-"))
    os.makedirs(os.path.join(case, "CMakeFiles", "KelvaryServices.dir"))
    with open(os.path.join(case, "wrapper.h"), "w") as stream:
        stream.write("#pragma once\n#include <openssl/evp.h>\n")
    with open(os.path.join(case, "source.cpp"), "w") as stream:
        stream.write(source)
    database = [{
        "directory": case,
        "command": f"{compiler} -std=c++20 -I{case} -o CMakeFiles/KelvaryServices.dir/source.cpp.o -c source.cpp",
        "file": os.path.join(case, "source.cpp"),
    }]
    with open(os.path.join(case, "compile_commands.json"), "w") as stream:
        json.dump(database, stream)
    run = subprocess.run([sys.executable, os.path.join(HERE, "check_layer_includes.py"), "--compile-commands",
                          os.path.join(case, "compile_commands.json"), "--target", "KelvaryServices"],
                         capture_output=True, text=True)
    if expected is None:
        return run.returncode == 0, run.stderr
    return run.returncode == 1 and f"({expected})" in run.stderr, run.stderr


def run_link_case(cmake, folder, case, refused, text):
    project = os.path.join(folder, "link-" + case.replace(" ", "-"))
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as stream:
        stream.write(LINK_PROJECT.format(module=os.path.join(HERE, "CorvaneLayering.cmake")))
    run = subprocess.run([cmake, "-S", project, "-B", os.path.join(project, "build"), f"-DCASE={case}"],
                         capture_output=True, text=True)
    output = run.stdout + run.stderr
    if not refused:
        return run.returncode == 0, output
    flattened = " ".join(output.split())
    return run.returncode != 0 and text in flattened, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--cmake", required=True)
    arguments = parser.parse_args()

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="corvane-layering-") as folder:
        results = []
        for name, source, expected in INCLUDE_CASES:
            results.append((f"include: {name}", *run_include_case(arguments.compiler, folder, name, source, expected)))
        for case, refused, text in LINK_CASES:
            results.append((f"link: {case}", *run_link_case(arguments.cmake, folder, case, refused, text)))
    for name, ok, output in results:
        if ok:
            passed += 1
            print(f"ok   {name}")
        else:
            failed += 1
            print(f"FAIL {name}\n{output}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
