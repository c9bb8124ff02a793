#!/bin/sh
# run_fuzz.sh TARGET SEEDS WORKDIR SECONDS: runs a fuzz target over its
# seeds for SECONDS; new inputs and any crash go to WORKDIR. The target's
# own standard error (the bell of every error report) is closed; libFuzzer
# and the sanitizers report on a copy of it.
set -eu
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$work/" "$work/corpus" "$seeds"
