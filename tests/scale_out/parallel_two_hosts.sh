#!/usr/bin/env bash
# The GNU parallel recipe of docs/scale-out.md, run for real: two ssh
# "hosts" on this machine (an sshd on a private port with a throwaway key),
# each job in a fresh folder of its own on its host, so nothing is shared
# but the program. The union of the returned outputs must equal a
# one-machine run byte for byte, and the merged reports must name every
# input once.
#   bash tests/scale_out/parallel_two_hosts.sh PATH/TO/dotart-cli
set -euo pipefail

cli=$(realpath "$1")
work=$(mktemp -d)
sshd_pid=
cleanup() {
  for host in host1 host2; do
    ssh -F "$work/ssh_config" -O exit "$host" 2>/dev/null || true
  done
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The test data's pictures: PNG, GIF and JPEG. Every job costs a few ssh
# sessions, so a handful is enough.
mkdir -p "$work/in"
cp "$(dirname "$0")"/../data/*.{png,gif,jpg} "$work/in/"
inputs=("$work"/in/*)
cd "$work"

# A throwaway sshd on a free port, accepting only a throwaway key.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
CONFIG
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p /run/sshd
fi
/usr/sbin/sshd -f "$work/sshd_config" -D -e 2>"$work/sshd.log" &
sshd_pid=$!
cat > "$work/ssh_config" <<CONFIG
Host host1 host2
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/user_key
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  BatchMode yes
  ControlMaster auto
  ControlPath $work/control-%h
  ControlPersist 60
CONFIG
ssh_command="ssh -F $work/ssh_config"
up=no
for _ in $(seq 50); do
  if $ssh_command host1 true 2>/dev/null; then up=yes; break; fi
  if ! kill -0 "$sshd_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ $up = no ]; then
  echo "SKIPPED: sshd could not start here, so the two-host run cannot happen:"
  sed 's/^/  /' "$work/sshd.log"
  exit 0
fi

# The recipe: each picture goes to a host, is converted there in a fresh
# folder, and its output and report come back.
cd "$work"
parallel --will-cite --ssh "$ssh_command" -S 2/host1,2/host2 --wd ... --joblog jobs.log \
  --transferfile {} --return {/.}_pixelated_8_12.png --return {/.}.jsonl --cleanup \
  "$cli" --no-config -q -p 8 -c 12 {} -o . --report {/.}.jsonl \
  ::: in/* > parallel.log 2>&1 || { cat parallel.log; exit 1; }
mkdir back
mv ./*_pixelated_8_12.png ./*.jsonl back/

mkdir single
"$cli" --no-config -q -p 8 -c 12 in/* -o single >/dev/null 2>&1

status=0
for host in host1 host2; do
  grep -q "$host" jobs.log || { echo "FAIL: no job ran on $host"; status=1; }
done
for file in single/*; do
  name=$(basename "$file")
  if ! cmp -s "$file" "back/$name"; then
    echo "FAIL: $name differs from the one-machine run or did not come back"
    status=1
  fi
done
[ "$(ls back/*.png | wc -l)" -eq "$(ls single | wc -l)" ] || { echo "FAIL: extra outputs"; status=1; }
cat back/*.jsonl > merged.jsonl
python3 - "${#inputs[@]}" merged.jsonl <<'CHECK' || status=1
import json, sys, collections
expected = int(sys.argv[1])
inputs = collections.Counter(json.loads(line)["input"] for line in open(sys.argv[2]))
if len(inputs) != expected or any(n != 1 for n in inputs.values()):
    sys.exit(f"FAIL: the merged reports name {len(inputs)} inputs, expected {expected} once each: {inputs}")
CHECK
[ $status -eq 0 ] && echo "two hosts over ssh: ${#inputs[@]} pictures, outputs equal the one-machine run, reports complete"
exit $status
