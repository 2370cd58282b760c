#!/usr/bin/env bash
# scripts/run on a fresh copy of the sources builds the program and nothing
# else: the strip must not wait for every test to be compiled first. It is
# built as the package is, with the distribution's flags.
set -euo pipefail
source_dir=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# The sources alone, without any build folder of the checkout.
tar -C "$source_dir" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$copy" -xf -

output=$("$copy/scripts/run" --version)
status=0
# The build's lines come first, then the program's own.
grep -q '^[Bb]rimtone.* 1\.0' <<<"$output" ||
    { echo "scripts/run --version printed:"; echo "$output"; status=1; }
[ -x "$copy/build/app/brimtone" ] || { echo "the program was not built"; status=1; }
# Built with the distribution's hardening flags (the package's test says why
# the control flow mark cannot be there).
hardening-check --quiet --nocfprotection "$copy/build/app/brimtone" ||
    { echo "scripts/run built the program without the distribution's hardening"; status=1; }
tests_built=$(find "$copy/build/tests" "$copy/build/bench" -type f -executable 2>/dev/null |
    grep -v '/CMakeFiles/' || true)
[ -z "$tests_built" ] || { echo "built beside the program:"; echo "$tests_built"; status=1; }
exit $status
