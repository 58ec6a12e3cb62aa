# shellcheck shell=bash disable=SC2154 # `bin` comes from the caller
# Shell functions (sourced, not run) that tools/demo and the desktop benchmarks share: the standalone
# test server as a child process, and the desktop program run headless in a home folder of its own
# with a private session bus and an unlocked keyring, where it keeps its settings and app password.
# The caller sets `bin` to the folder of the built programs and keeps `set -euo pipefail`.

# wait_until <seconds> <command> [arguments...]: runs the command every 50 ms until it succeeds;
# fails when it did not succeed within the seconds.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

test_servers=() desktop_pid='' desktop_program_pid=''

# start_test_server <log file> [server arguments...]: starts merrixdesk-testserver and sets
# server_pid, server_url, server_user, server_password and server_dav (the user's WebDAV folder).
# The server's first line names them; one line per answered request follows in the log. The server
# reads its commands (see its source) from the file or pipe named by server_input, when that is set.
start_test_server() {
    local log=$1 first
    shift
    "$bin/merrixdesk-testserver" "$@" <"${server_input:-/dev/null}" >"$log" 2>&1 &
    server_pid=$!
    test_servers+=("$server_pid")
    _server_started() { [ -s "$log" ] || ! kill -0 "$server_pid" 2>/dev/null; }
    wait_until 30 _server_started || true
    first=$(head -n 1 "$log")
    if [[ $first != url=* ]]; then
        echo "The test server did not start: $first" >&2
        return 1
    fi
    server_url=$(sed 's/^url=\([^ ]*\) .*/\1/' <<<"$first")
    server_user=$(sed 's/.* user=\([^ ]*\) .*/\1/' <<<"$first")
    server_password=$(sed 's/.* password=\([^ ]*\) .*/\1/' <<<"$first")
    server_dav=${server_url%/}/remote.php/dav/files/$server_user
}

# server_put <file> <path on the server>: uploads as another client of the same user would. The
# credentials go to curl on its standard input, not on its command line.
server_put() {
    curl --silent --show-error --fail --insecure --config - --upload-file "$1" "$server_dav/$2" \
        <<<"user = \"$server_user:$server_password\"" >/dev/null
}

# desktop_environment <home>: the environment of a headless run in that home folder (its runtime
# folder inside it), printed for `env -i`.
# The sanitizers' settings of a sanitized build pass through.
desktop_environment() {
    printf '%s\n' "HOME=$1" "XDG_RUNTIME_DIR=$1/run" "PATH=$PATH" "QT_QPA_PLATFORM=offscreen" \
        "QT_QUICK_BACKEND=software" "LANG=C.UTF-8"
    env | grep -E '^(ASAN|LSAN|UBSAN)_OPTIONS=' || true
}

# run_desktop <home> [program arguments...]: runs merrixdesk in that home folder to its end, inside
# a private session bus with an unlocked keyring (kept in the home folder, so that the next run
# finds the app password it stored); returns its exit status. The program's process id is written to
# <home>/run/merrixdesk.pid, what it and its session print goes to <home>/output.log.
run_desktop() {
    local home=$1
    shift
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    rm -f "$home/run/merrixdesk.pid"
    mapfile -t _environment < <(desktop_environment "$home")
    env -i "${_environment[@]}" dbus-run-session -- sh -c '
        printf %s desktop-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        echo $$ >"$HOME/run/merrixdesk.pid"
        exec "$@"' sh "$bin/merrixdesk" "$@" >>"$home/output.log" 2>&1
}

# setup_desktop_account <home> <log file> <local folder> [more program arguments]: sets up the
# account of the running test server (start_test_server) and its sync folder with the program's
# own options; that run of the program ends once they are saved.
setup_desktop_account() {
    local home=$1 log=$2 folder=$3
    shift 3
    run_desktop "$home" --logfile "$log" --serverurl "$server_url" --userid "$server_user" \
        --apppassword "$server_password" --localdirpath "$folder" --isvfsenabled 0 "$@"
}

# start_desktop <home> [program arguments...]: starts run_desktop in the background; sets
# desktop_pid (the session's process, which ends with the program and passes on its exit status) and
# desktop_program_pid (the program's own).
start_desktop() {
    local home=$1
    # Not the file of an earlier run.
    rm -f "$home/run/merrixdesk.pid"
    run_desktop "$@" &
    desktop_pid=$!
    _desktop_started() { [ -s "$home/run/merrixdesk.pid" ] || ! kill -0 "$desktop_pid" 2>/dev/null; }
    wait_until 30 _desktop_started
    desktop_program_pid=$(cat "$home/run/merrixdesk.pid")
}

# quit_desktop <home>: asks the program running in that home folder to quit, as a second launch
# with -q does, and waits for it; returns its exit status.
quit_desktop() {
    local status=0
    mapfile -t _environment < <(desktop_environment "$1")
    env -i "${_environment[@]}" "$bin/merrixdesk" -q >/dev/null 2>&1 || return
    wait "$desktop_pid" || status=$?
    desktop_pid='' desktop_program_pid=''
    return "$status"
}

# stop_desktop: ends the program, when it still runs, at once (SIGTERM) and waits for its session.
stop_desktop() {
    if [ -n "$desktop_pid" ]; then
        kill "$desktop_program_pid" 2>/dev/null || true
        wait "$desktop_pid" 2>/dev/null || true
    fi
    desktop_pid='' desktop_program_pid=''
}

# stop_everything: stops the program and every test server started here; for an EXIT trap, so
# nothing in it may fail.
stop_everything() {
    local pid
    stop_desktop
    for pid in "${test_servers[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    test_servers=()
}

# seconds_since <$EPOCHREALTIME of the start>: the seconds since then, to a tenth.
seconds_since() {
    LC_ALL=C awk -v start="$1" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f", now - start }'
}

# same_content <file> <file>: both exist and hold the same bytes.
same_content() {
    [ -f "$1" ] && [ -f "$2" ] && cmp -s "$1" "$2"
}
