#!/usr/bin/python3
"""Calls between the client's modules, read from the object files, and the
ones that go up the layers (core < screen < daemon_client < peer < menus).

    scripts/layers.py [BUILD_DIR]     (default: build)

Prints the count of modules, edges and upward edges, then each upward edge
with the symbols it uses. The layer check programs of client/CMakeLists.txt
already fail the build on an upward call; this shows the whole graph.
"""
import collections
import glob
import os
import subprocess
import sys

ORDER = {'core': 0, 'screen': 1, 'daemon_client': 2, 'peer': 3, 'menus': 4}


def nm(args, obj):
    return subprocess.run(['nm'] + args + [obj], capture_output=True, text=True,
                          check=True).stdout.splitlines()


def demangle(names):
    out = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True)
    return sorted(n for n in out.stdout.split('\n') if n)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    defs, uses = {}, collections.defaultdict(set)
    for layer in ORDER:
        pattern = os.path.join(build, 'client/CMakeFiles/murmo_%s.dir' % layer, layer, '*.o')
        for obj in sorted(glob.glob(pattern)):
            module = layer + '/' + os.path.basename(obj).split('.')[0]
            # Mangled names: a signature never splits into words.
            for line in nm(['--defined-only', '-g'], obj):
                f = line.split()
                if len(f) == 3 and f[1] in 'TDBRVWu':
                    defs.setdefault(f[2], module)
            for line in nm(['-u'], obj):
                uses[module].add(line.split()[-1])
    edges = collections.defaultdict(set)
    for module, symbols in uses.items():
        for s in symbols:
            owner = defs.get(s)
            if owner and owner != module:
                edges[(module, owner)].add(s)
    up = sorted(e for e in edges if ORDER[e[0].split('/')[0]] < ORDER[e[1].split('/')[0]])
    print('modules', len(uses), 'edges', len(edges), 'upward', len(up))
    for a, b in up:
        print('  %s -> %s: %s' % (a, b, ', '.join(demangle(edges[(a, b)]))))
    return 1 if up else 0


if __name__ == '__main__':
    sys.exit(main())
