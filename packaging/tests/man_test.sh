#!/usr/bin/env bash
# The man pages render without a warning, and plimo-cli.1 documents what the program's
# --help texts offer: every command and every option of each, and no command that is gone.
#   man_test.sh SOURCE_DIR PLIMO_CLI
set -euo pipefail
pages=$1/man
cli=$2
status=0
fail() { echo "$*" >&2; status=1; }

for page in "$pages"/plimo.1 "$pages"/plimo-cli.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed")
  [ -z "$warnings" ] || fail "$page: $warnings"
  lines=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | wc -l)
  [ "$lines" -gt 40 ] || fail "$page renders to only $lines lines"
done

page=$pages/plimo-cli.1
commands=$("$cli" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "plimo-cli --help lists no command"
documented=$(sed -n 's/^\.SS \([a-z][a-z-]*\)$/\1/p' "$page")
for c in $commands; do
  grep -qx "$c" <<<"$documented" || fail "plimo-cli.1 has no section for the command $c"
  # The command's section: from its .SS to the next .SS or .SH.
  section=$(awk -v c="$c" '$0 == ".SS " c {on = 1; next} /^\.S[SH] / {on = 0} on' "$page")
  synopsis=$(awk -v c="$c" '$0 == ".B plimo\\-cli " c {on = 1; next} /^\.br$/ {on = 0} on' "$page")
  for option in $("$cli" "$c" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    [ "$option" = --help ] && continue
    escaped=${option//-/\\-}
    grep -qF -- "$escaped" <<<"$section" || fail "plimo-cli.1: $c: $option is not described"
    grep -qF -- "$escaped" <<<"$synopsis" || fail "plimo-cli.1: $c: $option is not in the synopsis"
  done
done
for c in $documented; do
  grep -qx "$c" <<<"$commands" || fail "plimo-cli.1 documents $c, which plimo-cli --help does not list"
done
exit $status
