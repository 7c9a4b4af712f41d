# Helpers for the rig's commands inside the guest (busybox sh).

POLL=0.02        # seconds between looks at a condition that has no event to wait on
POLL_LIMIT=1000  # looks before giving up (20 s on an idle machine; the rig waits longer)

# The tty of the USB adapter whose serial number is $1, once the driver has bound it.
usbtty() {
  i=0
  while [ $i -lt $POLL_LIMIT ]; do
    for t in /sys/bus/usb-serial/devices/ttyUSB*; do
      [ -e "$t" ] || continue
      if [ "$(cat "$t/../../serial" 2>/dev/null)" = "$1" ] && [ -e "/dev/${t##*/}" ]; then
        echo "/dev/${t##*/}"
        return 0
      fi
    done
    sleep $POLL
    i=$((i + 1))
  done
  echo "rig: no ttyUSB with serial $1" >&2
  return 1
}

# Waits until the adapter with serial number $1 has gone.
usbgone() {
  i=0
  while [ $i -lt $POLL_LIMIT ]; do
    found=
    for t in /sys/bus/usb-serial/devices/ttyUSB*; do
      [ -e "$t" ] && [ "$(cat "$t/../../serial" 2>/dev/null)" = "$1" ] && found=1
    done
    [ -z "$found" ] && return 0
    sleep $POLL
    i=$((i + 1))
  done
  return 1
}

# Waits until the file $1 exists (a background command's end).
waitfile() {
  i=0
  while [ ! -e "$1" ] && [ $i -lt $POLL_LIMIT ]; do
    sleep $POLL
    i=$((i + 1))
  done
  [ -e "$1" ]
}

# Waits until the file $1 has a line matching $2 after line $3.
waitline() {
  i=0
  while [ $i -lt $POLL_LIMIT ]; do
    tail -n +"$(($3 + 1))" "$1" 2>/dev/null | grep -q -- "$2" && return 0
    sleep $POLL
    i=$((i + 1))
  done
  return 1
}

# Puts "rig: $1" in the kernel's log, stamped on the clock of the kernel's own lines (/proc/uptime
# counts whole hundredths on another).
mark() { echo "rig: $1" >/dev/kmsg; }

# The wall clock in microseconds just before and just after a mark "rig: clock sync" in the kernel's
# log, so the tool's own timestamps can be put on the kernel's clock.
clocksync() {
  a=$(adjtimex | awk '/tv_sec/ {s=$2} /tv_usec/ {printf "%d%06d", s, $2}')
  mark "clock sync"
  b=$(adjtimex | awk '/tv_sec/ {s=$2} /tv_usec/ {printf "%d%06d", s, $2}')
  echo "$a $b"
}

# Runs "ostra $@" in the background; its output goes to /tmp/$BG.out and .err, its process id to
# /tmp/$BG.pid; at its end "rig: $BG ended" goes to the kernel's log, then its exit status to
# /tmp/$BG.rc.
bg() {
  rm -f "/tmp/$BG.rc" "/tmp/$BG.pid"
  (
    ostra "$@" >"/tmp/$BG.out" 2>"/tmp/$BG.err" &
    echo $! >"/tmp/$BG.pid"
    wait $!
    rc=$?
    mark "$BG ended"
    echo "$rc" >"/tmp/$BG.rc"
  ) &
  waitfile "/tmp/$BG.pid"
}

# Claims on ports whose holder still runs.
live_claims() {
  for f in /run/lock/LCK..*; do
    [ -e "$f" ] || continue
    pid=$(tr -d ' \n' <"$f")
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$f $pid"
  done
  return 0
}

# Waits until the file $1 has at least $2 lines.
waitlines() {
  i=0
  while [ $i -lt $POLL_LIMIT ]; do
    [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -ge "$2" ] && return 0
    sleep $POLL
    i=$((i + 1))
  done
  return 1
}
