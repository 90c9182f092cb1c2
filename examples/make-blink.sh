#!/usr/bin/env bash
# Rebuilds blink.mot: an MSP430 program at 0xF800 that stops the watchdog and toggles P1.0
# in a delay loop, with its reset vector at 0xFFFE. Hand-assembled; GNU objcopy writes the file.
#   F800  40B2 5A80 0120   mov   #0x5A80, &WDTCTL
#   F806  D3D2 0022        bis.b #1, &P1DIR
#   F80A  E3D2 0021  loop: xor.b #1, &P1OUT
#   F80E  403F C350        mov   #50000, r15
#   F812  831F       wait: dec   r15
#   F814  23FE             jnz   wait
#   F816  3FF9             jmp   loop
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '\xb2\x40\x80\x5a\x20\x01\xd2\xd3\x22\x00\xd2\xe3\x21\x00\x3f\x40\x50\xc3\x1f\x83\xfe\x23\xf9\x3f' >"$tmp/code.bin"
printf '\x00\xf8' >"$tmp/vec.bin"
(cd "$tmp" && objcopy -I binary -O srec --change-addresses 0xF800 \
    --add-section .vec=vec.bin --set-section-flags .vec=alloc,load,contents \
    --change-section-address .vec=0xFFFE code.bin blink.mot)
cp "$tmp/blink.mot" blink.mot
