#!/bin/sh
# The kernel test's cases, run in turn in the guest. Before each case that may sound, a marker tone
# of 400 or 450 Hz in turn (no note's pitch, and never twice the same, so that two markers with
# nothing between them stay two) splits the speaker's recording; after it, the guest waits, so that
# a speaker left on would be heard. The console gets "@@case NAME UPTIME", the case's output as
# "@@out NAME LINE" and "@@status NAME STATUS".
export NOTICA_OUTPUT=speaker
probe=/bin/notica_kernel_probe
marker=400

mark() {
  "$probe" tone "$marker" 100
  marker=$((850 - marker))
}

# case NAME WAIT COMMAND...: runs COMMAND after a marker, waits WAIT seconds after it.
case_() {
  name="$1"
  wait="$2"
  shift 2
  echo "@@case $name $(cut -d ' ' -f 1 /proc/uptime)"
  mark
  "$@" </dev/null >/tmp/out 2>&1
  status=$?
  sed "s/^/@@out $name /" /tmp/out
  echo "@@status $name $status"
  sleep "$wait"
}

# Plays a melody and sends SIGTERM after a second.
terminated() {
  notica "$1" &
  pid=$!
  sleep 1
  kill -TERM "$pid"
  wait "$pid"
}

repeat() {
  text=""
  k=0
  while [ "$k" -lt "$2" ]; do
    text="$text$1"
    k=$((k + 1))
  done
  echo "$text"
}

speaker="$("$probe" speaker)" || echo "@@fail no speaker device"
long="$(repeat 1727 50)"

# The long melody first: the emulator has translated the player's code by the time the scale's
# tones are measured.
case_ long 1 notica "$long"
case_ scale 1 notica 3141516171112132425262721222
case_ sigterm 1 terminated "$long"
case_ esc 0.3 "$probe" pty 1270 '\e' -- /bin/notica 17271727172717271727
case_ rest 0.3 notica 358045
case_ mml 0.3 notica --mml 'T150 O1 C O2 A N38 O5 C O3 F# G'
case_ device 0.3 env NOTICA_OUTPUT="$speaker" notica 3141
case_ check-root 0.3 notica --check-speaker --play
case_ check-user 0.3 "$probe" as-user 1000 -- /bin/notica --check-speaker --play
rmmod pcspkr
echo "@@case check-unloaded"
notica --check-speaker >/tmp/out 2>&1
status=$?
sed "s/^/@@out check-unloaded /" /tmp/out
echo "@@status check-unloaded $status"

# The ALSA driver of the speaker, in pcspkr's place: its "Beep" switch gates the tones.
muted() {
  "$probe" mixer 0 "Beep Playback Switch" 0
  "$@"
  status=$?
  "$probe" mixer 0 "Beep Playback Switch" 1
  return "$status"
}
for module in soundcore snd snd-timer snd-pcm snd-pcsp; do
  insmod "/lib/modules/$module.ko" || echo "@@fail cannot load $module.ko"
done
case_ pcsp-on 0.3 notica --check-speaker --play
case_ pcsp-muted 0.3 muted notica --check-speaker --play
echo "@@case end $(cut -d ' ' -f 1 /proc/uptime)"
mark
