#!/usr/bin/env python3
"""Writes host transfer files for the import tests, built independently of the application's own writer.

  transfer_files.py SPEC...   each SPEC one argument, its fields separated by commas:

  sized,FILE,BYTES             an own-format file of exactly BYTES bytes (one host, padded notes)
  records,FILE,GROUPS,HOSTS    an own-format file with that many top-level groups and hosts
  empties,FILE,BYTES           a file of about BYTES bytes whose "hosts" array holds only {}
  chain,FILE,FORMAT,DEPTH,NAME_LENGTH
                               a chain of DEPTH nested groups (FORMAT corvane or termius) with one host in
                               the deepest group
"""

import json
import sys
import uuid

CORVANE = "corvane-host-export-v1"
TERMIUS = "corvane-termius-host-export-v1"


def corvane_document(groups, hosts):
    return {
        "format": CORVANE,
        "exportedAt": "2026-03-01T08:15:30.250Z",
        "source": "Corvane",
        "security": {"containsPasswords": False, "containsPrivateKeys": False, "note": "metadata"},
        "groups": groups,
        "hosts": hosts,
    }


def corvane_host(index, group=None, notes=""):
    host = {
        "sourceID": str(uuid.uuid4()).upper(),
        "name": "host-%d" % index,
        "hostname": "host-%d.example.com" % index,
        "port": 22,
        "username": "admin",
        "notes": notes,
        "authenticationMethod": "password",
        "algorithmMode": "systemDefault",
        "customAlgorithms": {"hostKeyAlgorithms": "", "publicKeyAlgorithms": "", "keyExchangeAlgorithms": "",
                             "ciphers": ""},
    }
    if group is not None:
        host["groupSourceID"] = group
    return host


def write(path, text):
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


def sized(path, size):
    document = corvane_document([], [corvane_host(0)])
    base = len(json.dumps(document).encode("utf-8"))
    document["hosts"][0]["notes"] = "x" * (size - base)
    text = json.dumps(document)
    assert len(text.encode("utf-8")) == size, len(text)
    write(path, text)


def records(path, group_count, host_count):
    groups = [{"sourceID": "g%d" % i, "name": "group %d" % i} for i in range(group_count)]
    hosts = [corvane_host(i, "g%d" % (i % group_count) if group_count else None) for i in range(host_count)]
    write(path, json.dumps(corvane_document(groups, hosts)))


def empties(path, size):
    head = '{"format":"%s","exportedAt":"x","source":"x","security":{},"groups":[],"hosts":[' % CORVANE
    count = (size - len(head) - 2) // 3
    write(path, head + ",".join(["{}"] * count) + "]}")


def chain(path, form, depth, name_length):
    name = "n" * name_length
    if form == "termius":
        groups = [{"sourceID": i, "name": name} for i in range(depth)]
        for i in range(1, depth):
            groups[i]["parentSourceID"] = i - 1
        hosts = [{"name": "deep", "hostname": "deep.example.com", "port": 22, "username": "admin",
                  "group": " / ".join([name] * depth), "hasTermiusPrivateKey": False}]
        document = {"format": TERMIUS, "groups": groups, "hosts": hosts}
    else:
        groups = [{"sourceID": "c%d" % i, "name": name} for i in range(depth)]
        for i in range(1, depth):
            groups[i]["parentSourceID"] = "c%d" % (i - 1)
        document = corvane_document(groups, [corvane_host(0, "c%d" % (depth - 1))])
    write(path, json.dumps(document))


def write_one(arguments):
    command, path = arguments[0], arguments[1]
    if command == "sized":
        sized(path, int(arguments[2]))
    elif command == "records":
        records(path, int(arguments[2]), int(arguments[3]))
    elif command == "empties":
        empties(path, int(arguments[2]))
    elif command == "chain":
        chain(path, arguments[2], int(arguments[3]), int(arguments[4]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    for spec in sys.argv[1:]:
        write_one(spec.split(","))
