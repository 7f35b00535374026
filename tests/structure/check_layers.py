#!/usr/bin/env python3
"""Keeps the program's includes running one way: down through its layers.

Every source file of app/, platform/, cairo_binding/ and tools/ belongs to one layer of LAYERS
(the first, lowest first, with a pattern that matches its path; "*" matches across "/"). A file may include the
program's own files of its layer and of the layers below it; an include of a layer above is
reported with the file, the line and the include, and the check fails. As the layers are in
one order, no include cycle can then run between two layers. The foundation must have no
cycle of its own either: it is the part that everything else stands on.

    check_layers.py SOURCE_DIR            the check (ctest runs it)
    check_layers.py --cycles SOURCE_DIR   also lists every include cycle between modules,
                                          in any layer (a module: a header and its sources)
    check_layers.py --graph SOURCE_DIR    prints the module graph, one "A -> B" per line
"""

import fnmatch
import os
import re
import signal
import sys

# Lowest first: (name, path patterns). docs/ARCHITECTURE.md says why each file is where it is.
LAYERS = [
    ("foundation", [
        "app/log.*", "app/log_repeats.h", "app/log_lua.*", "app/exit_codes.h",
        "platform/FileOpen.*", "platform/LuaSupport.*", "platform/FinishedSurface.*",
    ]),
    ("cairo binding", ["cairo_binding/*"]),
    ("platform", ["platform/*"]),
    ("start-up", ["app/*"]),
    ("tools", ["tools/*"]),
]

# Layers whose modules must not include each other in a circle.
ACYCLIC_LAYERS = {"foundation"}

SOURCE_DIRS = ["app", "platform", "cairo_binding", "tools"]
SOURCE_SUFFIXES = (".h", ".cpp", ".cpp.in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    for index, (_, patterns) in enumerate(LAYERS):
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns):
            return index
    return None


def source_files(root):
    files = []
    for top in SOURCE_DIRS:
        for directory, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(files)


def includes_of(root, path, known):
    """(line number, include text, included file) for each include of one of `known`."""
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            text = match.group(1)
            # The program includes its files by their path from the source directory; a name
            # beside the including file is accepted too.
            for candidate in (text, os.path.join(os.path.dirname(path), text)):
                candidate = os.path.normpath(candidate)
                if candidate in known:
                    found.append((number, text, candidate))
                    break
    return found


def module_of(root, path, known):
    """A header and the sources that implement it form one module. A source belongs to the
    header of its own name (platform/Filesystem_linux.cpp to platform/Filesystem.h), else to
    the header of its directory that it includes first, its own by the program's convention
    (cairo_binding/context.cpp to cairo_binding/cairo_binding.h). Any other source (a tool's
    entry point) is a module of its own."""
    stem = path
    for suffix in SOURCE_SUFFIXES:
        if stem.endswith(suffix):
            stem = stem[: -len(suffix)]
            break
    if path.endswith(".h"):
        return stem
    for candidate in (stem, stem[: -len("_linux")] if stem.endswith("_linux") else None):
        if candidate and candidate + ".h" in known:
            return candidate
    for _, _, target in includes_of(root, path, known):
        if os.path.dirname(target) == os.path.dirname(path):
            return module_of(root, target, known)
        break
    return stem


def module_graph(root, files, where=None):
    """Module -> the modules it includes. `where`, when given, gets for each such pair the
    first include that makes it, as "file:line: #include ..."."""
    known = set(files)
    graph = {}
    for path in files:
        module = module_of(root, path, known)
        graph.setdefault(module, set())
        for number, text, target in includes_of(root, path, known):
            target_module = module_of(root, target, known)
            if target_module != module:
                graph[module].add(target_module)
                if where is not None:
                    where.setdefault((module, target_module), f'{path}:{number}: #include "{text}"')
    return graph


def strongly_connected(graph):
    """Tarjan's algorithm: the groups of modules that reach each other, largest first."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups, key=lambda group: (-len(group), group))


def one_cycle(graph, group):
    """A shortest include circle through the first module of `group`, as a list of modules."""
    members = set(group)
    start = group[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for target in sorted(graph[node]):
            if target == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if target in members and target not in previous:
                previous[target] = node
                queue.append(target)
    return [start]


def check(root, show_cycles):
    files = source_files(root)
    known = set(files)
    failures = []
    for path in files:
        layer = layer_of(path)
        if layer is None:
            failures.append(f"{path}: belongs to no layer; add it to LAYERS in {sys.argv[0]}")
            continue
        for number, text, target in includes_of(root, path, known):
            target_layer = layer_of(target)
            if target_layer is not None and target_layer > layer:
                failures.append(
                    f'{path}:{number}: #include "{text}" runs upward: the {LAYERS[layer][0]} layer '
                    f"includes the {LAYERS[target_layer][0]} layer")

    where = {}
    graph = module_graph(root, files, where)
    for group in strongly_connected(graph):
        layers = {LAYERS[layer_of(module + suffix)][0] for module in group
                  for suffix in SOURCE_SUFFIXES if module + suffix in known}
        cycle = one_cycle(graph, group)
        circle = " -> ".join(cycle)
        if layers & ACYCLIC_LAYERS:
            steps = "".join(f"\n    {where[step]}" for step in zip(cycle, cycle[1:]))
            failures.append(f"include cycle in the {', '.join(sorted(layers))} layer(s): {circle}{steps}")
        elif show_cycles:
            print(f"cycle of {len(group)} modules in the {', '.join(sorted(layers))} layer(s), "
                  f"for example {circle}")

    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} finding(s) against the layers")
        return 1
    print(f"{len(files)} files in {len(LAYERS)} layers: every include runs downward")
    return 0


def main(argv):
    # The output may go to a reader that stops early (head).
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    options = [arg for arg in argv if arg.startswith("--")]
    paths = [arg for arg in argv if not arg.startswith("--")]
    if len(paths) != 1 or any(option not in ("--cycles", "--graph") for option in options):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = paths[0]
    if "--graph" in options:
        graph = module_graph(root, source_files(root))
        for module in sorted(graph):
            for target in sorted(graph[module]):
                print(f"{module} -> {target}")
        return 0
    return check(root, "--cycles" in options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
