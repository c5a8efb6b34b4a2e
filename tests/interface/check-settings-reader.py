#!/usr/bin/env python3
"""Fails when library code reads the environment outside the settings module.

Every setting is read in foundation/settings.cc, so that there is one list of
them and one way each is parsed.
"""
import os
import re
import sys

root = sys.argv[1]
folders = ["foundation", "apiclient", "invoke", "registry", "inventory", "provisioning",
           "cache", "dispatch"]
allowed = {"foundation/settings.cc"}
reads = re.compile(r'\b(secure_getenv|getenv|environ)\b')

found = []
for folder in folders:
    d = os.path.join(root, folder)
    if not os.path.isdir(d):
        continue
    for name in sorted(os.listdir(d)):
        rel = f"{folder}/{name}"
        if not name.endswith((".h", ".cc", ".c")) or rel in allowed:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                code = line.split("//", 1)[0]
                if reads.search(code):
                    found.append(f"{rel}:{number}: {line.strip()}")

for line in found:
    print(line)
if found:
    print("the environment is read outside foundation/settings.cc")
    sys.exit(1)
print("every setting is read in foundation/settings.cc")
