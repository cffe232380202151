# SPDX-License-Identifier: LGPL-2.1-or-later
"""Reads a timeline's XML with the standard library's parser (expat) and prints one line per
element of interest, so tests can compare it as text:

  timeline <duration> <defaultfps>
  group <index> <majortype> <outputfps> <previewmode> <tracks>
  mediatype <group> <attribute>=<value>... (sorted; the subtype's GUID, no other GUID)
  source <group> <track> <start> <stop> <mediastart> <mediastop> <stream> <name bytes in hex>

Names are decoded from their %HH escapes into the bytes of the file name.
"""
import re
import sys
import xml.dom.minidom


def name_bytes(text):
    out = bytearray()
    for piece in re.split(r"(%[0-9A-Fa-f]{2})", text):
        if piece.startswith("%") and len(piece) == 3:
            out.append(int(piece[1:], 16))
        else:
            out += piece.encode("utf-8")
    return bytes(out)


def main(path):
    document = xml.dom.minidom.parse(path)
    timeline = document.documentElement
    assert timeline.tagName == "timeline"
    print("timeline", timeline.getAttribute("duration"), timeline.getAttribute("defaultfps"))
    for group in timeline.getElementsByTagName("group"):
        mediatype = group.getElementsByTagName("mediatype")[0]
        print("group", group.getAttribute("index"), mediatype.getAttribute("majortype"),
              group.getAttribute("outputfps"), group.getAttribute("previewmode"), group.getAttribute("tracks"))
        details = sorted((k, v) for k, v in mediatype.attributes.items() if k not in ("majortype", "formattype"))
        print("mediatype", group.getAttribute("index"), *("%s=%s" % item for item in details))
        for track in group.getElementsByTagName("track"):
            for source in track.getElementsByTagName("source"):
                print("source", group.getAttribute("index"), track.getAttribute("index"),
                      *(source.getAttribute(a) for a in ("start", "stop", "mediastart", "mediastop", "stream")),
                      name_bytes(source.getAttribute("name")).hex())


main(sys.argv[1])
