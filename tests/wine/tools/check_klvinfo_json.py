#!/usr/bin/env python3
"""Checks klvinfo --json output against docs/klvinfo.schema.json.

    check_klvinfo_json.py [--require PATTERN]... SCHEMA FILE_OR_FOLDER...

Each file must be one JSON document in UTF-8 that the schema accepts; a folder stands for the
*.json files in it and must hold at least one. Each PATTERN (fnmatch, on file names) must match
at least one of the files checked: the outputs a run is known to have kept. Exits 1 and names
every file that fails and every pattern that matches none.
"""
import argparse
import fnmatch
import json
import pathlib
import sys

import jsonschema


def documents(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if not path.exists():
            yield path, None, "no such file or folder"
        elif path.is_dir():
            files = sorted(path.glob("*.json"))
            if not files:
                yield path, None, "the folder holds no klvinfo --json output"
            for file in files:
                yield file, file.read_bytes(), None
        else:
            yield path, path.read_bytes(), None


def problems(validator, data):
    try:
        document = json.loads(data.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        return [f"not JSON in UTF-8: {error}"]
    return [f"{'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message}"
            for e in validator.iter_errors(document)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--require", action="append", default=[], metavar="PATTERN")
    parser.add_argument("schema", type=pathlib.Path)
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args()
    schema = json.loads(options.schema.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    checked = []
    failed = 0
    for path, data, error in documents(options.paths):
        found = [error] if error else problems(validator, data)
        if data is not None:
            checked.append(path.name)
        if found:
            failed += 1
            print(f"{path}:", *found, sep="\n    ")
    for pattern in options.require:
        if not fnmatch.filter(checked, pattern):
            failed += 1
            print(f"no output named {pattern} was checked: the run that keeps it did not")
    print(f"{len(checked)} klvinfo --json outputs checked against the schema, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
