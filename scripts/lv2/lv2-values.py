#!/usr/bin/python3
"""Helpers for checking the parameter values an LV2 host is told by the plug-in.

  lv2-values.py defaults dsp.ttl URI          the lv2:default of each property in the bundle's
                                              Turtle (properties as plug:ID or <URI:ID>)
  lv2-values.py reported JALV.log URI         the last value the plug-in reported for each
                                              property in jalv's dump (-d) of plug-in messages
  lv2-values.py state DIR URI BLOB            a jalv state folder (for -l) holding the processor
                                              state BLOB the way the plug-in stores it

The first two print "ID VALUE" lines sorted by ID.
"""
import re
import sys

# JUCE's MemoryBlock::toBase64Encoding: "<size>." then 6-bit groups, least significant bits first.
juce_base64_table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    characters = (len(data) * 8) // 6 + 3
    return "%d.%s" % (len(data), "".join(juce_base64_table[(bits >> (6 * i)) & 63] for i in range(characters)))


def print_values(values):
    for key in sorted(values):
        print(key, values[key])


def defaults(turtle, uri):
    values = {}
    subject = None
    for line in open(turtle, encoding="utf-8"):
        match = re.match(r"^(?:plug:|<%s:)(\w+)>?$" % re.escape(uri), line.strip())
        if match:
            subject = match.group(1)
            continue
        match = re.search(r"lv2:default\s+(\S+?)\s*[;.]?\s*$", line) or \
            re.search(r"<http://lv2plug.in/ns/lv2core#default>\s+(\S+?)\s*[;.]?\s*$", line)
        if match and subject is not None:
            values[subject] = float(match.group(1).strip('"').split('"')[0])
        if line.rstrip().endswith("."):
            subject = None
    return values


def reported(log, uri):
    values = {}
    text = open(log, encoding="utf-8", errors="replace").read()
    pattern = r"patch:property <%s:(\w+)> ;\s*patch:value \"([^\"]+)\"" % re.escape(uri)
    for key, value in re.findall(pattern, text):
        values[key] = float(value)
    return values


def state(folder, uri, blob):
    import os
    os.makedirs(folder, exist_ok=True)
    text = juce_base64(open(blob, "rb").read())
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    with open(os.path.join(folder, "manifest.ttl"), "w", encoding="utf-8") as f:
        f.write(prefixes + "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <state.ttl> .\n" % uri)
    with open(os.path.join(folder, "state.ttl"), "w", encoding="utf-8") as f:
        f.write(prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\tstate:state [\n"
                "\t\t<%s:StateString> \"%s\"\n\t] .\n" % (uri, uri, text))


command = sys.argv[1] if len(sys.argv) > 1 else ""
if command == "defaults" and len(sys.argv) == 4:
    print_values(defaults(sys.argv[2], sys.argv[3]))
elif command == "reported" and len(sys.argv) == 4:
    print_values(reported(sys.argv[2], sys.argv[3]))
elif command == "state" and len(sys.argv) == 5:
    state(sys.argv[2], sys.argv[3], sys.argv[4])
else:
    sys.exit(__doc__)
