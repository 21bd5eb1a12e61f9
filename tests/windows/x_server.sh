# Sourced: start_x_server FOLDER starts a private X server (Xvfb) for Wine's
# windows to open on, exports its DISPLAY and sets x_server to its process
# id; FOLDER receives its log. The caller stops it (kill "$x_server").
start_x_server() {
  local folder=$1
  # -displayfd picks a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$folder/x-display" \
    > "$folder/x-server.log" 2>&1 &
  x_server=$!
  local _
  for _ in $(seq 100); do
    [ -s "$folder/x-display" ] && break
    sleep 0.1
  done
  if [ ! -s "$folder/x-display" ]; then
    echo "Xvfb did not start: $(cat "$folder/x-server.log")" >&2
    return 1
  fi
  export DISPLAY=:$(cat "$folder/x-display")
}
