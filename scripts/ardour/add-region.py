#!/usr/bin/python3
"""Places a whole audio file as a region at the start of a track's playlist in a saved Ardour 7
session file, as Ardour itself writes an imported file: one source per channel of the file in
the session's audio folder, a whole-file region over them, and a copy of it in the playlist.
Fades and the gain envelope are off, so the region plays the file exactly.

Usage: add-region.py SESSION.ardour PLAYLIST FILE.wav LENGTH CHANNELS
"""
import sys
import xml.etree.ElementTree as ElementTree


def fail(text):
    sys.stderr.write("add-region: %s\n" % text)
    sys.exit(1)


def region_attributes(name, region_id, length, sources, whole_file):
    superclock_length = "a%d@a0" % length_in_superclock(length)
    attributes = {
        "name": name, "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
        "automatic": "0", "whole-file": "1" if whole_file else "0", "import": "1", "external": "0",
        "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
        "position-locked": "0", "valid-transients": "0", "start": "a0", "length": superclock_length,
        "sync-position": "a0", "ancestral-start": "a0", "ancestral-length": superclock_length,
        "stretch": "1", "shift": "1", "layering-index": "0", "tags": "", "id": str(region_id),
        "type": "audio", "first-edit": "nothing", "layer": "0", "envelope-active": "0",
        "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0",
        "fade-out-active": "0", "scale-amplitude": "1", "channels": str(len(sources)),
    }
    for n, source in enumerate(sources):
        attributes["source-%d" % n] = str(source)
        attributes["master-source-%d" % n] = str(source)
    return attributes


def length_in_superclock(samples):
    return samples * superclock_per_second // sample_rate


session_file, playlist_name, audio_name, length, channels = sys.argv[1:6]
length, channels = int(length), int(channels)
tree = ElementTree.parse(session_file)
session = tree.getroot()
sample_rate = int(session.get("sample-rate"))
tempo_map = session.find("TempoMap")
superclock_per_second = int(tempo_map.get("superclocks-per-second")) if tempo_map is not None else 282240000

next_id = int(session.get("id-counter"))
source_ids = list(range(next_id, next_id + channels))
whole_id, playlist_region_id = next_id + channels, next_id + channels + 1
session.set("id-counter", str(next_id + channels + 2))

sources = session.find("Sources")
for channel, source_id in enumerate(source_ids):
    ElementTree.SubElement(sources, "Source", {
        "name": audio_name, "take-id": "", "type": "audio", "flags": "", "id": str(source_id),
        "captured-for": "Velmora", "channel": str(channel), "origin": "", "gain": "1"})

name = audio_name.rsplit(".", 1)[0]
ElementTree.SubElement(session.find("Regions"), "Region",
                       region_attributes(name, whole_id, length, source_ids, True))

playlist = None
for candidate in session.find("Playlists"):
    if candidate.get("name") == playlist_name:
        playlist = candidate
if playlist is None:
    fail("no playlist named %s in %s" % (playlist_name, session_file))
ElementTree.SubElement(playlist, "Region",
                       region_attributes(name + ".1", playlist_region_id, length, source_ids, False))

tree.write(session_file, encoding="UTF-8", xml_declaration=True)
