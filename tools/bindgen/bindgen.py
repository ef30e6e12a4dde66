#!/usr/bin/env python3
"""Binding generator: turns one schema file of a message family into C++ records,
writers and reader descriptor tables (see README.md beside this file).

    bindgen.py --schema FILE --output DIR/NAME --header MODULE/NAME.h
               [--root SOURCE_ROOT] [--depfile FILE]

writes DIR/NAME.h, DIR/NAME.cpp and DIR/NAMEVectors.cpp (only when their text changes,
so that an unchanged schema rebuilds nothing) and, with --depfile, a make-style list of
every schema file read (the schema and the schemas it imports) for the build system.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit  # noqa: E402
import schema as schema_module  # noqa: E402


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def all_schemas(s, seen=None):
    seen = [] if seen is None else seen
    if s not in seen:
        seen.append(s)
        for i in s.imports:
            all_schemas(i, seen)
    return seen


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--schema", required=True)
    p.add_argument("--output", required=True, help="output path without extension")
    p.add_argument("--header", required=True, help="include path of the generated header")
    p.add_argument("--root", default=None, help="source root, for the file names in comments")
    p.add_argument("--depfile", default=None)
    args = p.parse_args(argv)
    try:
        s = schema_module.load(args.schema)
    except (schema_module.SchemaError, OSError) as e:
        print("bindgen: error: %s" % e, file=sys.stderr)
        return 1
    s.header = args.header
    root = args.root or os.getcwd()
    for each in all_schemas(s):
        each.source_name = os.path.relpath(os.path.abspath(each.path), root)
    try:
        header = emit.emit_header(s)
        source = emit.emit_source(s)
        vectors = emit.emit_vector_source(s)
    except SystemExit as e:
        print("bindgen: error: %s" % e, file=sys.stderr)
        return 1
    write_if_changed(args.output + ".h", header)
    write_if_changed(args.output + ".cpp", source)
    write_if_changed(args.output + "Vectors.cpp", vectors)
    if args.depfile:
        deps = [os.path.abspath(x.path) for x in all_schemas(s)]
        text = "%s: %s\n" % (os.path.abspath(args.output + ".h").replace(" ", "\\ "),
                             " ".join(d.replace(" ", "\\ ") for d in deps))
        write_if_changed(args.depfile, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
