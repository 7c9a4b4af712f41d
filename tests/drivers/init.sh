#!/bin/busybox sh
# The guest's first process: loads the drivers, then runs the rig's commands from the virtio port
# named "ctl" (not a tty, so no scan ever opens it) and sends back their output and status.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /run/lock /tmp
for m in $(cat /modules/order); do
  insmod "/modules/$m.ko" || echo "rig: insmod $m failed"
done

ctl=
tries=0
while [ -z "$ctl" ] && [ $tries -lt 500 ]; do
  for p in /sys/class/virtio-ports/*; do
    [ "$(cat "$p/name" 2>/dev/null)" = ctl ] && [ -e "/dev/${p##*/}" ] && ctl=/dev/${p##*/}
  done
  [ -z "$ctl" ] && sleep 0.02
  tries=$((tries + 1))
done
if [ -z "$ctl" ]; then
  echo "rig: no control port"
  poweroff -f
fi

echo "rig: commands on $ctl"
exec 3<>"$ctl"
printf '@@READY %s\n' "$(cut -d' ' -f1 /proc/uptime)" >&3
while read -r id cmd <&3; do
  sh -c ". /rig-lib.sh; $cmd" </dev/null >/tmp/out 2>/tmp/err
  rc=$?
  cat /tmp/out >&3
  printf '\n@@DONE %s %s\n' "$id" "$rc" >&3
done
poweroff -f
