#!/usr/bin/env python3
"""Checks klvinfo --json output against docs/klvinfo.schema.json.

    check_klvinfo_json.py SCHEMA FILE_OR_FOLDER...

Each file must be one JSON document in UTF-8 that the schema accepts; a folder stands for the
*.json files in it and must hold at least one. Exits 1 and names every file that fails.
"""
import json
import pathlib
import sys

import jsonschema


def documents(arguments):
    for argument in arguments:
        path = pathlib.Path(argument)
        if path.is_dir():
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
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    checked = failed = 0
    for path, data, error in documents(sys.argv[2:]):
        found = [error] if error else problems(validator, data)
        checked += data is not None
        if found:
            failed += 1
            print(f"{path}:", *found, sep="\n    ")
    print(f"{checked} klvinfo --json outputs checked against the schema, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
