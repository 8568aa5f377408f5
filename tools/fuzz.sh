#!/bin/bash
# usage: fuzz.sh BUILD_FOLDER SECONDS
# Runs every fuzz target for a while. Corpora, logs and findings stay under BUILD_FOLDER/corpus.
set -uo pipefail
shopt -s nullglob

targets=("$1"/bin/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "make fuzz: no fuzz targets yet"
  exit 0
fi

failed=0
for target in "${targets[@]}"; do
  corpus=$1/corpus/$(basename "$target")
  mkdir -p "$corpus"
  if "$target" -max_total_time="$2" -close_fd_mask=3 -artifact_prefix="$corpus-" "$corpus" >"$corpus.log" 2>&1; then
    echo "$(basename "$target"): no finding. $(tail -n 1 "$corpus.log")"
  else
    tail -n 60 "$corpus.log"
    failed=1
  fi
done
exit $failed
