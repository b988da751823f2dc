#!/usr/bin/env python3
"""Fails when a source of a guarded target reaches a header of OpenSSL, libsodium, libsecret, PAM or QtDBus.

Usage: check_layer_includes.py --compile-commands FILE --target NAME [--target NAME ...]
                               [--cache FILE] [--stamp FILE]

Every source that the compilation database compiles into a guarded target is run through the compiler's
own dependency listing (-M -MG, with the target's exact flags), so a header that pulls in a forbidden one
is caught as surely as a direct include. Results are cached per source, keyed by the command and the
modification times of everything the source reached, so that only changed sources are looked at again.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

# A header that is not on the include path (-MG lists it as written) counts as much as one that is.
FORBIDDEN = [
    ("OpenSSL", re.compile(r"(^|/)openssl/")),
    ("libsodium", re.compile(r"(^|/)sodium(/|\.h$)")),
    ("libsecret", re.compile(r"(^|/)libsecret(-1)?/")),
    ("PAM", re.compile(r"(^|/)security/_?pam_")),
    ("QtDBus", re.compile(r"(^|/)(QtDBus/|QDBus[A-Za-z]*$|qdbus[a-z]*\.h$)")),
]

# Options that name the output or ask for dependency files of the real compilation.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD"}


def dependency_command(command, source):
    words = shlex.split(command)
    if words and os.path.basename(words[0]) in ("ccache", "sccache"):
        words = words[1:]
    result, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word in DROPPED_WITH_VALUE:
            skip = True
            continue
        if word in DROPPED or any(word.startswith(p) and len(word) > len(p) for p in ("-MF", "-MT", "-o")):
            continue
        result.append(word)
    return result + ["-M", "-MG"]


def parse_dependencies(text):
    text = text.replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    paths, current, escaped = [], "", False
    for char in rest:
        if escaped:
            current += char
            escaped = False
        elif char == "\\":
            escaped = True
        elif char.isspace():
            if current:
                paths.append(current)
            current = ""
        else:
            current += char
    if current:
        paths.append(current)
    return paths


def forbidden_headers(paths):
    """The first header of each forbidden library that the paths name, in include order."""
    found = {}
    for path in paths:
        real = os.path.realpath(path) if os.path.exists(path) else path
        for library, pattern in FORBIDDEN:
            if library not in found and (pattern.search(path) or pattern.search(real)):
                found[library] = path
    return list(found.items())


def fingerprint(entry, dependencies):
    digest = hashlib.sha256(entry["command"].encode())
    for path in dependencies:
        try:
            digest.update(f"{path}:{os.stat(path).st_mtime_ns}\n".encode())
        except OSError:
            digest.update(f"{path}:missing\n".encode())
    return digest.hexdigest()


def check(entry):
    words = dependency_command(entry["command"], entry["file"])
    run = subprocess.run(words, cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        return entry["file"], None, run.stderr.strip() or "the compiler could not list the dependencies"
    return entry["file"], parse_dependencies(run.stdout), None


def output_of(entry):
    if "output" in entry:
        return entry["output"]
    words = shlex.split(entry["command"])
    for index, word in enumerate(words[:-1]):
        if word == "-o":
            return words[index + 1]
    return ""


def belongs_to(entry, targets):
    output = output_of(entry)
    return any(f"CMakeFiles/{target}.dir/" in output for target in targets)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compile-commands", required=True)
    parser.add_argument("--target", action="append", required=True)
    parser.add_argument("--cache")
    parser.add_argument("--stamp")
    arguments = parser.parse_args()

    with open(arguments.compile_commands, encoding="utf-8") as stream:
        entries = [e for e in json.load(stream) if belongs_to(e, arguments.target)]
    # Generated sources (moc) may not exist before their target is built; they include only the target's
    # own headers, which its sources are checked through.
    entries = [e for e in entries if os.path.exists(os.path.join(e["directory"], e["file"]))]
    if not entries:
        print(f"check_layer_includes: no sources of {', '.join(arguments.target)} in "
              f"{arguments.compile_commands}", file=sys.stderr)
        return 1

    cache = {}
    if arguments.cache and os.path.exists(arguments.cache):
        try:
            with open(arguments.cache, encoding="utf-8") as stream:
                cache = json.load(stream)
        except (OSError, ValueError):
            cache = {}

    results, stale = {}, []
    for entry in entries:
        known = cache.get(entry["file"])
        if known and known.get("fingerprint") == fingerprint(entry, known.get("dependencies", [])):
            results[entry["file"]] = known["dependencies"]
        else:
            stale.append(entry)

    errors = []
    workers = max(1, min(3, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for source, dependencies, error in pool.map(check, stale):
            if error:
                errors.append(f"{source}: {error}")
                continue
            results[source] = dependencies
            entry = next(e for e in stale if e["file"] == source)
            cache[source] = {"fingerprint": fingerprint(entry, dependencies), "dependencies": dependencies}

    for source in sorted(results):
        for library, header in forbidden_headers(results[source]):
            errors.append(f"{source}: reaches {header} ({library}); only Sources/Kelvary/Platform may use it")
            cache.pop(source, None)

    if arguments.cache:
        with open(arguments.cache, "w", encoding="utf-8") as stream:
            json.dump(cache, stream)
    if errors:
        print("Layering check failed:\n  " + "\n  ".join(errors), file=sys.stderr)
        return 1
    if arguments.stamp:
        with open(arguments.stamp, "w", encoding="utf-8") as stream:
            stream.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
