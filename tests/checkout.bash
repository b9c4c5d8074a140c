# shellcheck shell=bash
# checkout SOURCE FOLDER: a clone of SOURCE's commit in FOLDER with the
# working tree's changes on top, untracked files too, so that what the tests
# build is what is about to be committed.
checkout() {
  git clone --quiet "$1" "$2"
  git -C "$1" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [ -f "$1/$f" ]; then
        mkdir -p "$2/$(dirname "$f")"
        cp -p "$1/$f" "$2/$f"
      fi
    done
  git -C "$1" ls-files -z --deleted |
    while IFS= read -r -d '' f; do
      rm -f "$2/$f"
    done
}
