#!/bin/bash
# Decodes the same noisy recordings with two builds of tonewright and
# compares what they print, line for line (the monitor's clock times taken
# out). For a change that must not alter what the receivers find: build the
# commit before it in a worktree of its own, then
#
#   bench/compare_decode.sh OLD/build/tonewright build/tonewright [RECORDINGS_PER_CASE]
#
# Every case (modem, receiver layout, FX.25 or IL2P) gets RECORDINGS_PER_CASE
# recordings (default 24) made by the old build's gen, at signal-to-noise
# ratios around where the receivers start to miss frames, with the noise
# seed and a small frequency and clock offset varied. Prints one line per
# case with the frames the recordings gave, and exits 1 when any output differs.
set -u
old=${1:?usage: compare_decode.sh OLD_PROGRAM NEW_PROGRAM [RECORDINGS_PER_CASE]}
new=${2:?usage: compare_decode.sh OLD_PROGRAM NEW_PROGRAM [RECORDINGS_PER_CASE]}
per=${3:-24}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in $(seq 1 12); do
  echo "N0CALL-$((i % 16))>APTW01,WIDE1-1:frame $i of the comparison, with text to give it length $((i * 37))"
done > "$work/frames.txt"

full='[Modem]\nNRRcvrPairs1=8\nPreEmphasisAll1=1\n[AX25_A]\nBitRecovery=1\n'
pairs='[Modem]\nNRRcvrPairs1=4\nPreEmphasisAll1=1\n[AX25_A]\nBitRecovery=1\n'
# name | modem | decode settings | gen options | lowest Eb/N0 (dB, tenths) | step (tenths)
cases=(
  "velta-default|VELTA-9600||--fx25 0|75|3"
  "velta-full-recovery|VELTA-9600|$full|--fx25 0|65|3"
  "afsk1200|AFSK-1200||--fx25 0|90|3"
  "afsk1200-pairs-recovery|AFSK-1200|$pairs|--fx25 0|80|3"
  "afsk300|AFSK-300||--fx25 0|90|3"
  "fsk9600|FSK-9600||--fx25 0|60|3"
  "fsk9600-pairs-recovery|FSK-9600|$pairs|--fx25 0|55|3"
  "fx25-velta|VELTA-9600||--fx25 32|60|3"
  "fx25-afsk1200|AFSK-1200|$pairs|--fx25 16|60|3"
  "il2p-velta|VELTA-9600||--il2p 2|60|3"
  "il2p-afsk1200|AFSK-1200||--il2p 1|70|3"
  "il2p-fsk9600|FSK-9600|$pairs|--il2p 2|45|3"
)

strip() { sed -E 's/\[[0-9]{2}:[0-9]{2}:[0-9]{2}R\]//g; s/, in [0-9.]+ s of audio//'; }

status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name modem ini gen low step <<<"$c"
  printf '%b' "$ini" > "$work/$name.ini"
  differ=0
  frames=0
  for k in $(seq 0 $((per - 1))); do
    tenths=$((low + step * (k % 12)))
    ebn0="$((tenths / 10)).$((tenths % 10))"
    wav="$work/$name-$k.wav"
    # shellcheck disable=SC2086
    "$old" gen --config "$work/$name.ini" --modem "$modem" $gen --ebn0 "$ebn0" --seed "$((k + 1))" \
      --freq-offset "$(((k % 5) * 7 - 14))" --ppm "$(((k % 3) * 40 - 40))" -o "$wav" \
      < "$work/frames.txt" 2>/dev/null || { echo "$name: gen failed"; status=1; continue; }
    "$old" decode --config "$work/$name.ini" --modem "$modem" "$wav" 2>&1 | strip > "$work/old.txt"
    "$new" decode --config "$work/$name.ini" --modem "$modem" "$wav" 2>&1 | strip > "$work/new.txt"
    if ! cmp -s "$work/old.txt" "$work/new.txt"; then
      differ=$((differ + 1))
      echo "$name recording $k (Eb/N0 $ebn0 dB) differs:"
      diff "$work/old.txt" "$work/new.txt" | head -20
    fi
    frames=$((frames + $(grep -cE '^[0-9]+:Fm ' "$work/new.txt")))
    rm -f "$wav"
  done
  echo "$name: $per recordings, $frames frames, $differ differing"
  [ "$differ" -eq 0 ] || status=1
done
exit $status
