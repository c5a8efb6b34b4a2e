#!/usr/bin/env python3
"""Fails when library files include each other round a loop.

A header and its source count as one unit (volumes.h with volumes.cc); a loop
between units means two pieces of the library each rely on the other.
"""
import os
import re
import sys

root = sys.argv[1]
folders = ["foundation", "apiclient", "invoke", "registry", "inventory", "provisioning",
           "cache", "dispatch", "include/wbemuldari"]
include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def unit(path):
    return os.path.splitext(path.replace("include/wbemuldari/", "public:"))[0]


graph = {}
for folder in folders:
    d = os.path.join(root, folder)
    if not os.path.isdir(d):
        continue
    for name in sorted(os.listdir(d)):
        if not name.endswith((".h", ".cc", ".c")):
            continue
        rel = f"{folder}/{name}"
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in include.findall(text):
            for cand in (target, "include/" + target):
                if os.path.exists(os.path.join(root, cand)) and unit(cand) != unit(rel):
                    graph.setdefault(unit(rel), set()).add(unit(cand))

loops = set()
state = {}


def visit(u, path):
    state[u] = 1
    for v in sorted(graph.get(u, ())):
        if state.get(v) == 1:
            loop = path[path.index(v):] + [v]
            loops.add(" -> ".join(loop))
        elif v not in state:
            visit(v, path + [v])
    state[u] = 2


for u in sorted(graph):
    if u not in state:
        visit(u, [u])
for loop in sorted(loops):
    print("include loop:", loop)
print(f"{len(graph)} units, {len(loops)} loops")
sys.exit(1 if loops else 0)
