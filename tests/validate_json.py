#!/usr/bin/env python3
"""Validates documents that tazmel wrote with --format json against docs/report.schema.json.

Usage: validate_json.py SCHEMA DOCUMENT...

Exits with 0 when every document is valid, 1 when one is not (each such document named with
every place where it breaks the schema), and 2 when nothing could be validated: no documents
given, a schema that is not valid JSON Schema, or no jsonschema module.
"""

import json
import sys

try:
    import jsonschema
except ImportError:
    print("validate_json.py: no jsonschema module for %s: Debian's python3-jsonschema has it "
          "(scripts/install-deps installs it)" % sys.executable, file=sys.stderr)
    sys.exit(2)

DIALECT = "https://json-schema.org/draft/2020-12/schema"


def strict_object(pairs):
    # The tool never writes a key twice; json.loads would keep the last one without a word.
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("key %r written twice" % key)
        seen[key] = value
    return seen


def refuse_constant(name):
    raise ValueError("%s is not JSON" % name)


def kind_of(document):
    """The $defs entry a document means to be, for messages that name its own keys."""
    if isinstance(document, dict):
        if "errorCount" in document:
            return "checkReport"
        if "mode" in document:
            return "summary"
    return None


def place(error):
    return "/" + "/".join(str(part) for part in error.absolute_path)


def tell(error, indent):
    """Prints where a document breaks the schema, and for a value that matches none of its forms,
    what breaks the forms that came closest: those that fail deepest in the value, as a value
    of the wrong type fails at once."""
    if error.validator in ("oneOf", "anyOf") and error.context:
        deepest = max(len(e.absolute_path) for e in error.context)
        closest = [e for e in error.context if len(e.absolute_path) == deepest]
        if deepest == len(error.absolute_path):
            closest = [e for e in closest if e.validator != "type"] or closest
        print("%sat %s: matches none of its forms; the closest:" % (indent, place(error)))
        for each in closest:
            tell(each, indent + "  ")
    elif error.validator == "not":
        print("%sat %s: must not match %s" % (indent, place(error), json.dumps(error.validator_value)))
    else:
        # Messages start with the value: an object or array stands as its kind and size.
        message, value = error.message, repr(error.instance)
        if len(value) > 60 and message.startswith(value):
            what = ("an object of %d keys" if isinstance(error.instance, dict)
                    else "an array of %d items") % len(error.instance)
            message = what + message[len(value):]
        print("%sat %s: %s" % (indent, place(error), message))


def main(arguments):
    if len(arguments) < 2:
        print("validate_json.py: usage: validate_json.py SCHEMA DOCUMENT... (no documents given)",
              file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8") as f:
        schema = json.load(f)
    if schema.get("$schema") != DIALECT:
        print("validate_json.py: %s is not JSON Schema 2020-12" % arguments[0], file=sys.stderr)
        return 2
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as error:
        print("validate_json.py: %s is no valid schema: %s" % (arguments[0], error.message),
              file=sys.stderr)
        return 2
    whole = jsonschema.Draft202012Validator(schema)
    # The same $defs under a root that refers to one kind only.
    kinds = {name: jsonschema.Draft202012Validator(
        {"$schema": DIALECT, "$ref": "#/$defs/" + name, "$defs": schema["$defs"]})
        for name in ("summary", "checkReport")}

    invalid = 0
    for path in arguments[1:]:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.loads(f.read(), object_pairs_hook=strict_object,
                                      parse_constant=refuse_constant)
        except (ValueError, UnicodeDecodeError) as error:
            print("%s: not one JSON document: %s" % (path, error))
            invalid += 1
            continue
        if whole.is_valid(document):
            continue
        invalid += 1
        kind = kind_of(document)
        validator = kinds[kind] if kind else whole
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        if not errors:  # valid as its kind, yet not as exactly one kind
            errors = [jsonschema.exceptions.best_match(whole.iter_errors(document))]
        print("%s: not a valid %s:" % (path, kind or "document"))
        for error in errors:
            tell(error, "  ")
    if invalid:
        print("%d of %d documents do not match %s" % (invalid, len(arguments) - 1, arguments[0]))
        return 1
    print("%d documents match %s" % (len(arguments) - 1, arguments[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
