#!/usr/bin/env bash
# Transmit output of two builds side by side: `gen` of every modem type, with
# FX.25 and IL2P, on both channels and with several TxDelay/TxTail
# settings, plus a few noisy and offset recordings; every file must be the
# same to the byte. For a change that should not change what is sent.
# Usage: bench/gen_side_by_side.sh OLD_TONEWRIGHT NEW_TONEWRIGHT [WORK_DIR]
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-$(mktemp -d)}")
mkdir -p "$work/old" "$work/new"
long=$(printf 'x%.0s' $(seq 200))
run() {  # run BINARY OUT_DIR
  local bin=$1 out=$2
  for timing in 250/50 1/1 30/200 600/10; do
    local delay=${timing%/*} tail=${timing#*/}
    local ini="$work/d${delay}t${tail}.ini"
    printf '[Modem]\nTxDelay1=%s\nTxTail1=%s\nTxDelay2=%s\nTxTail2=%s\n' \
      "$delay" "$tail" "$tail" "$delay" > "$ini"
    for modem in VELTA-9600 AFSK-1200 AFSK-300 FSK-9600; do
      for fx25 in 0 16 32 64; do
        for il2p in 0 1 2; do
          for ch in 1 2; do
            "$bin" gen --config "$ini" --modem "$modem" --channel "$ch" --fx25 "$fx25" \
              --il2p "$il2p" --gap 30 -o "$out/d${delay}t${tail}-$modem-fx$fx25-il$il2p-ch$ch.wav" \
              "N0CALL>APTW01,WIDE1-1*:hello $modem" "K1ABC-7>CQ:$long" >/dev/null
          done
        done
      done
    done
  done
  for modem in VELTA-9600 AFSK-1200 FSK-9600; do
    "$bin" gen --config "$work/d250t50.ini" --modem "$modem" --ebn0 8 --seed 7 --ppm 30 \
      --freq-offset 5 -o "$out/noisy-$modem.wav" "N0CALL>APTW01:noise" >/dev/null
  done
}
run "$old" "$work/old"
run "$new" "$work/new"
differ=0 total=0
for f in "$work"/old/*.wav; do
  total=$((total + 1))
  cmp -s "$f" "$work/new/$(basename "$f")" || { echo "differs: $(basename "$f")"; differ=$((differ + 1)); }
done
echo "$total recordings, $differ differ ($work)"
[[ $differ -eq 0 ]]
