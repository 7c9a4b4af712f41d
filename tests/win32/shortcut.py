#!/usr/bin/env python3
"""What a Windows shortcut (.lnk) starts, for the installer's test: prints one JSON object
{"target", "arguments", "workingDir", "iconIndex"} (null where the shortcut has none).
    shortcut.py FILE.lnk
"""
import json
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, IS_UNICODE = 0x10, 0x20, 0x80
HEADER_SIZE = 0x4C
ICON_INDEX_AT = 0x38


def read(path):
    data = open(path, "rb").read()
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data, 0)[0] != HEADER_SIZE:
        raise ValueError(f"{path}: not a shortcut")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = HEADER_SIZE
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & HAS_LINK_INFO:
        size, _, _, _, base = struct.unpack_from("<IIIII", data, at)
        if base:
            end = data.index(b"\0", at + base)
            target = data[at + base:end].decode("latin-1")
        at += size
    texts = {}
    unicode = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "name"), (HAS_RELATIVE_PATH, "relative"), (HAS_WORKING_DIR, "workingDir"),
                       (HAS_ARGUMENTS, "arguments")):
        if not flags & flag:
            continue
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        width = 2 if unicode else 1
        raw = data[at:at + count * width]
        # Some writers count the terminating NUL too.
        texts[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
        at += count * width
    return {"target": target, "arguments": texts.get("arguments"), "workingDir": texts.get("workingDir"),
            "iconIndex": struct.unpack_from("<i", data, ICON_INDEX_AT)[0]}


if __name__ == "__main__":
    print(json.dumps(read(sys.argv[1])))
