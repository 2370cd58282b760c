#!/usr/bin/env bash
# The README, bench/run's own usage line and the options its parser takes
# name the same options.
set -euo pipefail
source_dir=$1
options() { grep -oE -- '--[a-z][a-z-]*' | grep -vx -- '--help' | sort -u; }

taken=$(python3 "$source_dir/bench/run" --help | sed -n '/^usage:/,/^$/p' | options)
documented=$(grep -E '^Usage: bench/run' "$source_dir/bench/run" | options)
readme=$(grep -E '^ +bench/run ' "$source_dir/README.md" | options)
status=0
for place in documented readme; do
    if [ "${!place}" != "$taken" ]; then
        echo "bench/run takes: $(echo $taken); the $place usage names: $(echo ${!place})"
        status=1
    fi
done
exit $status
