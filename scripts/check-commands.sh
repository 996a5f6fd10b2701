#!/usr/bin/env bash
# Every command the READMEs give for building or running something still finds what it names:
# each preset they configure or build configures, each target they build or run from a build
# folder exists in that preset, and each script they name is there. A script that builds targets
# of its own lists them, one "preset target" line each, when called with --list-targets (its usage
# lines say "scripts/NAME.sh --list-targets").
#
#   scripts/check-commands.sh [--configured] [markdown file ...]
#
# Default files: README.md and testhost/README.md. --configured uses the build folders as they
# are instead of configuring each preset first. Prints one line per problem; exits 1 on any.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

configure=1
if [ "${1:-}" = --configured ]; then
  configure=0
  shift
fi
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(README.md testhost/README.md)

problems=0
problem() {
  echo "check-commands: $*"
  problems=$((problems + 1))
}

# "preset target" pairs, and the presets named on their own.
pairs=()
presets=()
scripts=()
for file in "${files[@]}"; do
  [ -f "$file" ] || { problem "$file: no such file"; continue; }
  while read -r _ _ _ preset _ targets; do
    presets+=("$preset")
    for target in $targets; do pairs+=("$preset $target"); done
  done < <(grep -oE 'cmake --build --preset [A-Za-z0-9_-]+ --target[A-Za-z0-9_ -]+' "$file")
  while IFS=/ read -r _ preset _ target; do
    pairs+=("$preset $target")
  done < <(grep -oE 'build/[A-Za-z0-9_-]+/bin/[A-Za-z0-9_]+' "$file")
  while read -r _ _ preset; do
    presets+=("$preset")
  done < <(grep -oE 'cmake (--build )?--preset [A-Za-z0-9_-]+' "$file" | sed 's/--build //')
  while read -r script; do
    scripts+=("$script")
  done < <(grep -oE 'scripts/[A-Za-z0-9_-]+\.sh' "$file")
done

for script in $(printf '%s\n' "${scripts[@]}" | sort -u); do
  if [ ! -x "$script" ]; then
    problem "$script is named but is not an executable script"
  elif grep -qF -- "$script --list-targets" "$script"; then # its usage names the option
    while read -r preset target; do
      [ -n "$preset" ] || continue
      presets+=("$preset")
      pairs+=("$preset $target")
    done < <("$script" --list-targets)
  fi
done

for preset in $(printf '%s\n' "${presets[@]}" "${pairs[@]%% *}" | sort -u); do
  if [ "$configure" = 1 ]; then
    if ! out=$(cmake --preset "$preset" 2>&1); then
      problem "preset $preset does not configure: $(echo "$out" | grep -m1 -i error)"
      continue
    fi
  elif [ ! -f "build/$preset/build.ninja" ]; then
    problem "preset $preset is not configured in build/$preset"
    continue
  fi
  known=$(ninja -C "build/$preset" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\): .*/\1/p')
  for pair in $(printf '%s\n' "${pairs[@]}" | sed -n "s/^$preset //p" | sort -u); do
    grep -qxF "$pair" <<<"$known" || problem "no target $pair in preset $preset"
  done
done

if [ "$problems" -gt 0 ]; then
  echo "check-commands: $problems problem(s) in the commands of ${files[*]}"
  exit 1
fi
echo "check-commands: every command of ${files[*]} finds what it names" \
  "(${#pairs[@]} targets in $(printf '%s\n' "${presets[@]}" "${pairs[@]%% *}" | sort -u | wc -l) presets)"
