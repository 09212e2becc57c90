#!/usr/bin/env bash
# Starts the program on a sample catalogue of a few hundred files (scripts/sample_library.py),
# in the given language and text offset, with its own data folder, so it never touches yours:
#   scripts/try_catalogue.sh [--fresh] [--changes] [LANGUAGE [OFFSET [FOLDER]]]
# LANGUAGE is fr, en or es (fr by default), OFFSET the text size offset (-2 to 3; 0 by default),
# FOLDER where the files and the catalogue live (/tmp/ombrelis-try by default). The first run, or
# --fresh, writes the files and builds the catalogue: two collections of books, one of films, one
# of music. --changes adds, modifies and removes a few books of "Bibliothèque du salon" first:
# synchronise that collection in the program and its change shelves fill.
# Needs build/bin/ombrelis and build/bin/scan_folder (scripts/build.sh ombrelis scan_folder).
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=0
changes=0
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1; shift ;;
    --changes) changes=1; shift ;;
    *) break ;;
  esac
done
language=${1:-fr}
offset=${2:-0}
folder=${3:-/tmp/ombrelis-try}
case "$language" in fr|en|es) ;; *) echo "language: fr, en or es" >&2; exit 2;; esac
case "$offset" in -2|-1|0|1|2|3) ;; *) echo "offset: -2 to 3" >&2; exit 2;; esac
data="$folder/data"
catalogue="$data/Carvenne/catalogue.sqlite3"
if [ "$fresh" = 1 ] || [ ! -f "$catalogue" ]; then
  rm -rf "$data"
  mkdir -p "$data/Carvenne"
  scripts/sample_library.py "$folder/files"
  scan() { build/bin/scan_folder --library "$1" --collection "$2" "$catalogue" "${@:3}" >/dev/null; }
  scan books "Bibliothèque du salon" "$folder/files/books/salon"
  scan books "Livres de poche numériques" "$folder/files/books/poche"
  scan movies "Cinémathèque" "$folder/files/movies"
  scan music "Discothèque familiale" "$folder/files/music"
fi
if [ "$changes" = 1 ]; then scripts/sample_library.py "$folder/files" --changes; fi
python3 - "$catalogue" "$language" "$offset" <<'END'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.executemany("INSERT INTO ui_preferences (name, value) VALUES (?, ?) "
                   "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                   [("language", sys.argv[2]), ("text_offset", sys.argv[3])])
END
unset LOCALAPPDATA
export XDG_DATA_HOME="$data"
exec build/bin/ombrelis
