# shellcheck shell=bash
# What the test scripts share.

# fail WHAT: the script goes on, and ends with status 1, having said WHAT.
# shellcheck disable=SC2034 # the scripts that source this read it
status=0
fail() {
  echo "FAILED: $*" >&2
  status=1
}

# checkout SOURCE FOLDER: a clone of SOURCE's commit in FOLDER with the
# working tree's changes on top, untracked files too, so that what the tests
# build is what is about to be committed.
checkout() {
  local builds=()
  git clone --quiet "$1" "$2"
  # A build folder inside the sources, as debhelper's obj-<triplet>/, is no
  # part of them.
  while IFS= read -r -d '' f; do
    if [ -f "$1/$f/CMakeCache.txt" ]; then
      builds+=("$f")
    fi
  done < <(git -C "$1" ls-files -z --others --exclude-standard --directory)
  git -C "$1" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      for build in "${builds[@]}"; do
        [[ $f != "$build"* ]] || continue 2
      done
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

# cmake_error_line: of CMake's output on standard input, the line that a
# message(FATAL_ERROR " ...") puts below CMake's own "CMake Error at" line.
cmake_error_line() {
  sed -n '/^CMake Error at .*(message):$/{n;s/^ *//;p;q;}'
}

# nested_jobs: the builds this script runs take the job limit of its caller
# (cmake/jobs.cmake) as CMAKE_BUILD_PARALLEL_LEVEL, and not a make's job
# server, whose pipe a build of another user or a nested make cannot use.
nested_jobs() {
  CMAKE_BUILD_PARALLEL_LEVEL=$("${cmake:-cmake}" -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/jobs.cmake")
  export CMAKE_BUILD_PARALLEL_LEVEL
  unset MAKEFLAGS MFLAGS MAKELEVEL
}
