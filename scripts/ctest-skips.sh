#!/usr/bin/env bash
# Prints how many tests the last CTest run in a build folder skipped, and why: CTest's own summary
# only lists their names. The reason is the message a case gave GTEST_SKIP(), which gtest prints
# between its "Skipped" line and its "[  SKIPPED ]" line.
#
#   ctest-skips.sh build/win32
set -u
log="${1:?usage: $0 BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); reason = ""; inReason = 0; ownReason = 0; next }
  /: Skipped$/ { inReason = 1; next }
  # A script that skips (the demo) gives its reason on the mark line itself, continued on
  # indented lines.
  /^\[  SKIPPED \]/ {
    inReason = 0
    if (reason == "") { reason = $0; sub(/^\[  SKIPPED \] */, "", reason); ownReason = 1 }
    next
  }
  ownReason && /^   / { line = $0; sub(/^ +/, "", line); reason = reason " " line; next }
  { ownReason = 0 }
  inReason { reason = reason (reason == "" ? "" : " ") $0; next }
  /^Skip regular expression found in output/ {
    count++
    lines[count] = "  " name ": " (reason == "" ? "(no reason given)" : reason)
  }
  END {
    printf "skipped tests: %d\n", count
    for (i = 1; i <= count; i++) print lines[i]
  }
' "$log"
