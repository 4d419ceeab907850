# Helpers of scripts/run.sh and scripts/bench_listing.sh (sourced, not run).

# start_ready WHAT FOLDER NAME PREFIX COMMAND...: starts COMMAND in the background (output in
# FOLDER/NAME.out and FOLDER/NAME.err, no input), sets started_pid, and waits up to 15 s for a
# line of its output that starts with PREFIX; sets ready_value to what follows PREFIX there.
# When the process ends first or the time runs out, says on stderr that WHAT did not start, with
# its error output, and fails.
start_ready() {
  local what=$1 folder=$2 name=$3 prefix=$4
  shift 4
  # The files exist before the first look at them: the background job opens them itself, later.
  : >"$folder/$name.out"
  : >"$folder/$name.err"
  "$@" >"$folder/$name.out" 2>"$folder/$name.err" </dev/null &
  started_pid=$!
  ready_value=""
  for _ in $(seq 1 150); do
    ready_value=$(sed -n "s/^$prefix //p" "$folder/$name.out" | head -n 1)
    [ -n "$ready_value" ] && return 0
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$what did not start:" >&2
  cat "$folder/$name.err" >&2 || true
  return 1
}

# start_stand_in_services BUILD_DIR FOLDER: starts the local stand-in services (chat, image bed,
# image translation, workflows; the test ERP's /static/pic/ pictures count as supply-side
# detail pictures), sets svc_pid and exports QUORREL_INSTALL_SETTINGS, CURL_CA_BUNDLE and
# SSL_CERT_FILE naming the files it wrote into FOLDER. Fails with the reason on stderr.
start_stand_in_services() {
  local services="$1/tools/quorrel_fake_services" folder=$2
  if [ ! -x "$services" ]; then
    echo "$services is missing (build first: scripts/setup.sh)" >&2
    return 1
  fi
  mkdir -p "$folder"
  local ok=0
  start_ready "the stand-in services" "$folder" services FAKE_SERVICES_READY \
    "$services" "$folder/services" "/static/pic/" || ok=1
  svc_pid=$started_pid
  [ "$ok" -eq 0 ] || return 1
  export QUORREL_INSTALL_SETTINGS="$ready_value/install_settings.json"
  export CURL_CA_BUNDLE="$ready_value/ca_bundle.pem"
  export SSL_CERT_FILE="$ready_value/ca_bundle.pem"
}
