#!/usr/bin/env bash
# Rebuilds the fuzzer's seed corpus from small sets made by make-patches.
# Usage: tests/fuzz/make_seeds.sh path/to/make-patches
set -euo pipefail
make_patches=$1
corpus=$(dirname "$0")/corpus
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

seed() {  # name mapid x1 y1 x2 y2 make-patches-options...
  local name=$1 mapid=$2 x1=$3 y1=$4 x2=$5 y2=$6
  shift 6
  rm -f "$scratch"/*
  "$make_patches" "$scratch" "$mapid" "$@"
  python3 - "$corpus/$name" "$scratch" "$mapid" "$x1" "$y1" "$x2" "$y2" <<'PY'
import struct, sys
out, folder, mapid, *corners = sys.argv[1:]
files = [open(f"{folder}/{p}{mapid}.dif", "rb").read()
         for p in ("mapdifl", "mapdif", "stadifl", "stadifi", "stadif")]
header = bytes([int(mapid)]) + struct.pack("<4H", *map(int, corners))
header += struct.pack("<5H", *(len(f) for f in files))
open(out, "wb").write(header + b"".join(files))
PY
}

mkdir -p "$corpus"
seed sequential 2 0 0 15 15 --entries=12
seed shuffled-shared 3 0 0 40 40 --entries=16 --shuffle --shared=0.3 --max-length=20
seed duplicates-trailing 2 0 0 8 8 --entries=10 --duplicates=0.4 --trailing=3 --max-length=8
seed no-data 0 0 0 100 100 --entries=8 --no-data=0.6 --max-length=3
seed empty 1 0 0 0 0 --entries=0
