#!/bin/sh
# Merges the windows' German texts (gui/dialogs/*.de.po-part, plain .po
# entries without a header) into de/wendro.po. Entries already in wendro.po
# win over the parts; running it again changes nothing unless a part has new
# texts. Needs gettext's msgcat.
#   resources/lang/merge_po_parts.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
target=$here/de/wendro.po
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

header='msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
'
set -- "$target"
for part in "$root"/gui/dialogs/*.de.po-part; do
	[ -e "$part" ] || continue
	name=$(basename "$part" .de.po-part)
	{ printf '%s\n' "$header"; cat "$part"; } > "$tmp/$name.po"
	set -- "$@" "$tmp/$name.po"
done
msgcat --use-first --no-wrap -o "$tmp/merged.po" "$@"
msgfmt --check-format -o /dev/null "$tmp/merged.po"
cp "$tmp/merged.po" "$target"
