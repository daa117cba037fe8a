#!/bin/sh
# Draws the tray icons (one picture per tray state) into ICO files holding
# 16, 32 and 48 pixel images. Needs ImageMagick's convert. The ICO files are
# kept in the tree; run this again after changing a picture:
#   resources/icons/draw_icons.sh resources/icons
set -eu
out=${1:-.}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# draw NAME COLOUR PRIMITIVES...: a filled disc of COLOUR on a transparent
# 192 px canvas with white PRIMITIVES on top, shrunk to the three sizes.
draw() {
	name=$1 colour=$2
	shift 2
	convert -size 192x192 xc:none \
		-fill "$colour" -stroke '#202020' -strokewidth 6 -draw 'circle 96,96 96,8' \
		-fill white -stroke white "$@" \
		"$tmp/$name.png"
	for s in 16 32 48; do
		convert "$tmp/$name.png" -filter Lanczos -resize ${s}x${s} "$tmp/$name-$s.png"
	done
	convert "$tmp/$name-16.png" "$tmp/$name-32.png" "$tmp/$name-48.png" "$out/$name.ico"
}

# ok: a check mark on green.
draw backup-ok '#2e9e3e' -strokewidth 26 -draw 'stroke-linecap round line 52,100 82,132' -draw 'stroke-linecap round line 82,132 142,62'
# The same picture is the program's icon in the desktop's icon theme (the
# application menu), as PNG files of the three sizes.
mkdir -p "$out/app"
for s in 16 32 48; do
	cp "$tmp/backup-ok-$s.png" "$out/app/wendro-client-$s.png"
done
# backup running: an arrow up into a tray on blue.
draw backup-progress '#2f6fd0' -strokewidth 1 -draw 'polygon 96,36 142,88 112,88 112,124 80,124 80,88 50,88' \
	-draw 'rectangle 50,138 142,154'
# no connection to the backend: a cross on red.
draw backup-bad '#c8261e' -strokewidth 26 -draw 'line 60,60 132,132' -draw 'line 132,60 60,132'
# no backup server: a hollow ring with a slash on grey.
draw backup-no-server '#7a7a7a' -fill none -strokewidth 18 -draw 'circle 96,96 96,48' -draw 'line 62,130 130,62'
# indexing: a magnifier on blue.
draw backup-indexing '#2f6fd0' -fill none -strokewidth 16 -draw 'circle 84,84 84,48' -strokewidth 24 -draw 'line 110,110 146,146'
# running while paused: two bars on orange.
draw backup-progress-pause '#e08a12' -strokewidth 1 -draw 'rectangle 64,52 88,140' -draw 'rectangle 104,52 128,140'
# no recent backup: an exclamation mark on yellow.
draw backup-no-recent '#e8c21c' -stroke '#202020' -fill '#202020' -strokewidth 1 -draw 'rectangle 84,40 108,114' -draw 'circle 96,142 96,128'
