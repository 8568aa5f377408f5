#!/bin/bash
# usage: fuzz.sh BUILD_FOLDER SECONDS
# Runs every fuzz target for a while, from its seed inputs and with its dictionary where the build wrote
# them (BUILD_FOLDER/seeds). Corpora, logs and findings stay under BUILD_FOLDER/corpus.
set -uo pipefail
shopt -s nullglob

targets=("$1"/bin/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "make fuzz: no fuzz targets yet"
  exit 0
fi

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=$1/corpus/$name
  seeds=$1/seeds/$name
  mkdir -p "$corpus"
  options=(-max_total_time="$2" -close_fd_mask=3 -artifact_prefix="$corpus-")
  if [ -f "$seeds.dict" ]; then
    options+=(-dict="$seeds.dict")
  fi
  folders=("$corpus")
  if [ -d "$seeds" ]; then
    folders+=("$seeds")
  fi
  # What a target makes in the temporary folder (sockets, value files) goes with the run.
  scratch=$(mktemp -d)
  TMPDIR=$scratch "$target" "${options[@]}" "${folders[@]}" >"$corpus.log" 2>&1
  status=$?
  rm -rf "$scratch"
  if [ $status -eq 0 ]; then
    # libFuzzer's last report: edges covered (cov), features, corpus.
    summary=$(grep -E 'DONE +cov:' "$corpus.log" | tail -n 1)
    echo "$name: no finding. ${summary:-$(tail -n 1 "$corpus.log")}"
  else
    tail -n 60 "$corpus.log"
    failed=1
  fi
done
exit $failed
