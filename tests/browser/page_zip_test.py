#!/usr/bin/env python3
"""The zip writer that tazmel.html holds, past 4 GiB: under Node, the page's own script of it
zips five files of a set, the first two as large as the format allows (2 GiB less a byte,
sparse, with marks here and there), given as the page gives its copies (a stream and its size,
in the set's order), and Python's zipfile, an independent reader, must find every member stored
whole, its CRC-32 right, the members past 4 GiB and the end of the archive in ZIP64 records.
A page would need 4 GiB of downloads for this; the writer is the same bytes.

Usage: page_zip_test.py   (the page: $TAZMEL_WEB_PAGE)

Exits with 77 (a skip for CTest) where the page or Node cannot be had, or the scratch folder has
less than 5 GiB free.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from browser import Failures, skip

LARGEST = 2147483647  # the largest file a record of the format can point into
FOUR_GIB = 1 << 32

# Runs the page's zip writer (the script in its element "tazmel-zip") on NAME=PATH pairs, as the
# page does: each file a stream with its size, and writes the archive to OUT.
ZIP = r"""
"use strict";
const fs = require("fs"), vm = require("vm"), {once} = require("events");
(async () => {
  const [page, out, ...pairs] = process.argv.slice(1);  // node -e: no script name
  const found = fs.readFileSync(page, "utf8").match(/<script id="tazmel-zip">([\s\S]*?)<\/script>/);
  if (!found) throw new Error("no zip writer in " + page);
  vm.runInThisContext(found[1]);
  const inputs = [];
  for (const pair of pairs) {
    const at = pair.indexOf("=");
    const blob = await fs.openAsBlob(pair.slice(at + 1));
    inputs.push({name: pair.slice(0, at), input: blob.stream(), size: blob.size,
                 lastModified: new Date(2026, 11, 18, 7, 41, 5)});
  }
  const file = fs.createWriteStream(out);
  for await (const part of downloadZip(inputs).body) {
    if (!file.write(part)) await once(file, "drain");
  }
  file.end();
  await once(file, "finish");
})().catch((e) => {
  console.error(String(e));
  process.exit(1);
});
"""


def main():
    page = os.environ.get("TAZMEL_WEB_PAGE", "")
    if not os.path.exists(page):
        skip("TAZMEL_WEB_PAGE does not name a built tazmel.html")
    node = shutil.which("node")
    if node is None:
        skip("no node (Debian's package 'nodejs')")
    work = tempfile.mkdtemp(prefix="tazmel-page-zip-")
    failures = Failures()
    try:
        if shutil.disk_usage(work).free < 5 << 30:
            skip("less than 5 GiB free in " + work + " for an archive past 4 GiB")
        # name: (size, {offset: mark}); marks at the ends and where 4 GiB falls in the archive.
        files = {
            "mapdifl0.dif": (LARGEST, {0: b"first", 1 << 20: b"middle", LARGEST - 4: b"last"}),
            "mapdif0.dif": (LARGEST, {0: b"second", (1 << 31) - 100: b"about 4 GiB in the zip",
                                      LARGEST - 3: b"end"}),
            "stadifl0.dif": (12, {0: b"past 4 GiB!!"}),
            "stadifi0.dif": (0, {}),
            "stadif0.dif": (70000, {5: bytes(range(256)) * 200}),
        }
        pairs = []
        for name, (size, marks) in files.items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.truncate(size)
                for offset, mark in marks.items():
                    f.seek(offset)
                    f.write(mark)
            pairs.append(name + "=" + path)
        archive_path = os.path.join(work, "map 0 cut 0 0 15 15 (2026-12-18 07.41.05).zip")
        made = subprocess.run([node, "-e", ZIP, "--", page, archive_path] + pairs,
                              capture_output=True, text=True, check=False)
        if not failures.equal(made.returncode, 0, "the page's zip writer under Node: " + made.stderr):
            return failures.exit_status("")
        with zipfile.ZipFile(archive_path) as archive:
            members = archive.infolist()
            failures.equal([m.filename for m in members], list(files), "the members, in order")
            failures.equal([m.file_size for m in members], [s for s, _ in files.values()],
                           "the members' sizes")
            failures.check(all(m.compress_type == zipfile.ZIP_STORED for m in members), "stored")
            failures.check([m.header_offset > FOUR_GIB for m in members] == [False] * 2 + [True] * 3,
                           "the last three members lie past 4 GiB: %r" % [m.header_offset for m in members])
            # Reading a member whole checks its CRC-32 against the one stored; each is compared
            # with its file, byte for byte.
            for member in members:
                try:
                    with archive.open(member) as stored, open(os.path.join(work, member.filename),
                                                              "rb") as given:
                        same = True
                        while True:
                            part = stored.read(8 << 20)
                            if part != given.read(8 << 20):
                                same = False
                                break
                            if not part:
                                break
                except zipfile.BadZipFile as e:
                    same = str(e)
                failures.equal(same, True, member.filename + " in the zip, byte for byte")
        with open(archive_path, "rb") as f:
            f.seek(-98, os.SEEK_END)
            tail = f.read()
        # The ZIP64 end of central directory record and its locator, then the plain end record.
        failures.check(tail.startswith(b"PK\x06\x06") and tail[56:60] == b"PK\x06\x07" and
                       tail[76:80] == b"PK\x05\x06", "ZIP64 records end the archive")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures.exit_status("the page's zip writer past 4 GiB: ZIP64, stored, CRC-32 right")


if __name__ == "__main__":
    sys.exit(main())
