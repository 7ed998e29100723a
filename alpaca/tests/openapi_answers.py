#!/usr/bin/python3
"""Builds one answer per member the client uses from the saved OpenAPI documents (the 200
response schema of each path, filled from its `example` values, else `const`, else a value of
its type) and has alpaca_openapi_check parse them all with the client's own parsers.

usage: openapi_answers.py <device yaml> <management yaml> <alpaca_openapi_check> <out.json>
"""
import json
import os
import subprocess
import sys

import yaml

device_doc, management_doc, checker, out = sys.argv[1:5]

# Path, verb and the parser the client applies to its answer.
USED = {
    device_doc: [
        ("/{device_type}/{device_number}/connected", "get", "bool"),
        ("/{device_type}/{device_number}/connected", "put", "empty"),
        ("/camera/{device_number}/cameraxsize", "get", "int"),
        ("/camera/{device_number}/cameraysize", "get", "int"),
        ("/camera/{device_number}/maxbinx", "get", "int"),
        ("/camera/{device_number}/maxbiny", "get", "int"),
        ("/camera/{device_number}/binx", "put", "empty"),
        ("/camera/{device_number}/biny", "put", "empty"),
        ("/camera/{device_number}/pixelsizex", "get", "double"),
        ("/camera/{device_number}/pixelsizey", "get", "double"),
        ("/camera/{device_number}/maxadu", "get", "int"),
        ("/camera/{device_number}/camerastate", "get", "int"),
        ("/camera/{device_number}/imagearray", "get", "image"),
        ("/camera/{device_number}/startx", "put", "empty"),
        ("/camera/{device_number}/starty", "put", "empty"),
        ("/camera/{device_number}/numx", "put", "empty"),
        ("/camera/{device_number}/numy", "put", "empty"),
        ("/camera/{device_number}/ccdtemperature", "get", "double"),
        ("/camera/{device_number}/coolerpower", "get", "double"),
        ("/camera/{device_number}/setccdtemperature", "put", "empty"),
        ("/camera/{device_number}/cansetccdtemperature", "get", "bool"),
        ("/camera/{device_number}/hasshutter", "get", "bool"),
        ("/camera/{device_number}/startexposure", "put", "empty"),
        ("/camera/{device_number}/stopexposure", "put", "empty"),
        ("/focuser/{device_number}/absolute", "get", "bool"),
        ("/focuser/{device_number}/position", "get", "int"),
        ("/focuser/{device_number}/move", "put", "empty"),
        ("/focuser/{device_number}/maxstep", "get", "int"),
        ("/focuser/{device_number}/maxincrement", "get", "int"),
        ("/focuser/{device_number}/halt", "put", "empty"),
        ("/focuser/{device_number}/ismoving", "get", "bool"),
        
        ("/filterwheel/{device_number}/position", "get", "int"),
        ("/filterwheel/{device_number}/position", "put", "empty"),
        
    ],
    management_doc: [
        ("/management/apiversions", "get", "ints"),
        ("/management/v1/description", "get", "description"),
        ("/management/v1/configureddevices", "get", "devices"),
    ],
}


def build(doc, node, used):
    """A value for a schema node; `used` counts the example values taken."""
    if "$ref" in node:
        target = doc
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part]
        return build(doc, target, used)
    if "example" in node:
        used[0] += 1
        return node["example"]
    if "const" in node:
        return node["const"]
    if "allOf" in node:
        merged = {}
        for part in node["allOf"]:
            value = build(doc, part, used)
            if isinstance(value, dict):
                merged.update(value)
        return merged
    if "oneOf" in node or "anyOf" in node:
        return build(doc, (node.get("oneOf") or node.get("anyOf"))[0], used)
    kind = node.get("type")
    if kind == "object" or "properties" in node:
        return {k: build(doc, v, used) for k, v in node.get("properties", {}).items()}
    if kind == "array":
        return [build(doc, node.get("items", {}), used)]
    if kind == "integer":
        return node.get("minimum", 1)
    if kind == "number":
        return 1.5
    if kind == "boolean":
        return True
    if kind == "string":
        return "text"
    return None


answers = []
for path_doc, members in USED.items():
    doc = yaml.safe_load(open(path_doc))
    used = [0]
    for path, verb, kind in members:
        op = doc["paths"][path][verb]
        response = op["responses"]["200"]
        while "$ref" in response:
            target = doc
            for part in response["$ref"].lstrip("#/").split("/"):
                target = target[part]
            response = target
        schema = response["content"]["application/json"]["schema"]
        body = build(doc, schema, used)
        if isinstance(body, dict):
            body["ErrorNumber"] = 0  # the oneOf's first alternative is success already
        answers.append({"document": os.path.basename(path_doc), "path": path, "verb": verb,
                        "kind": kind, "body": json.dumps(body)})
    print("%s: %d members, %d example values" % (os.path.basename(path_doc), len(members), used[0]))

with open(out, "w") as f:
    json.dump(answers, f, indent=1)
sys.exit(subprocess.run([checker, out], timeout=60).returncode)
