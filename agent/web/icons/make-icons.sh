#!/usr/bin/env bash
# Draws the app icons (the brand's half-lit disc on a dark tile) with ImageMagick.
# icon.svg and icon-maskable.svg are the same drawings as vectors.
# Drawn at 4x and scaled down for clean edges.
set -euo pipefail
cd "$(dirname "$0")"
IM=${IM:-/usr/bin/convert}
[ -x "$IM" ] || IM=convert

# tile: size, corner radius, ring radius, ring width (all at 512 scale)
draw() {
  local out=$1 size=$2 corner=$3 ring=$4 width=$5
  local S=2048 c=1024 r=$((ring * 4)) w=$((width * 4)) k=$((corner * 4))
  "$IM" -size ${S}x${S} gradient:'#1d1d25-#06060a' \
    \( -size ${S}x${S} radial-gradient:'rgba(62,70,24,0.85)-rgba(62,70,24,0)' \) -compose over -composite \
    -fill none -stroke '#9dae50' -strokewidth $w -draw "circle $c,$c $c,$((c - r))" \
    -stroke none -fill '#bdce74' -draw "path 'M $c,$((c - r)) A $r,$r 0 0,1 $c,$((c + r)) Z'" \
    \( -size ${S}x${S} xc:none -fill white -draw "roundrectangle 0,0 $((S - 1)),$((S - 1)) $k,$k" \) \
    -compose DstIn -composite -filter Lanczos -resize ${size}x${size} "PNG32:$out"
}

draw icon-512.png 512 112 128 26
draw icon-192.png 192 112 128 26
# maskable: full bleed, motif inside the central safe circle
draw icon-maskable-512.png 512 0 100 21
