# Sourced by scripts/build.sh: runs a build step only when what it is made from
# changed. A record names the hash of the step's inputs (every source file's
# name and content, the installed packages' manifest and the Node version) and
# the hash of the output it produced; the step is skipped only when both match
# what is on disk now. Edited sources, a changed or deleted output, a fresh
# clone or another build directory therefore always build, and a step that
# fails leaves no record behind.

# hash_tree <dir> [excluded sub-directory...]: one hash over the names and
# contents of every file below <dir>, in a fixed order.
hash_tree() {
  local dir="$1"
  shift
  local prune=() sub
  for sub in "$@"; do prune+=(-path "./$sub" -prune -o); done
  (cd "$dir" && find . "${prune[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum | sha256sum | cut -d' ' -f1)
}

# hash_inputs <project dir>: the sources of one npm project (without its
# installed packages and its output), its packages' manifest and the Node version.
hash_inputs() {
  {
    hash_tree "$1" node_modules dist
    if [ -f "$1/node_modules/.package-lock.json" ]; then sha256sum < "$1/node_modules/.package-lock.json"; fi
    node --version
  } | sha256sum | cut -d' ' -f1
}

# build_if_changed <record file> <project dir> <output dir> <command...>
build_if_changed() {
  local record="$1" dir="$2" out="$3"
  shift 3
  local inputs
  inputs="$(hash_inputs "$dir")"
  if [ -f "$record" ] && [ -d "$out" ] && [ "$(cat "$record")" = "$inputs $(hash_tree "$out")" ]; then
    echo "[build] $(basename "$record"): unchanged"
    return 0
  fi
  rm -f "$record"
  "$@" || return
  mkdir -p "$(dirname "$record")"
  echo "$inputs $(hash_tree "$out")" > "$record"
}
