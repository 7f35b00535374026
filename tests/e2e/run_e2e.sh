#!/usr/bin/env bash
# End-to-end tests: the real program in a virtual X server of its own (Xvfb), driven with
# xdotool as a participant would, checked by screenshots and by the results files it writes.
#
#   run_e2e.sh <case>        cases: task_session, task_close, demo_session, demo_close
#
# Paths come from the environment (ctest sets them; see CMakeLists.txt in this folder):
#   TAVREL_BINARY, TAVREL_PACK, TAVREL_RESULTS, TAVREL_DEMO_ARCHIVE, E2E_CLOSE_WINDOW,
#   E2E_SOURCE_DIR (this folder), E2E_OUTPUT_DIR (where a failing case leaves its evidence).
# With E2E_UPDATE_EXPECTED=1 the task cases store their screenshots as the new expected
# pictures instead of comparing; look at every one before keeping it.
#
# Exit status: 0 pass, 1 fail, 77 skipped (a tool this needs is missing).
set -euo pipefail

readonly SKIP_STATUS=77
readonly WINDOW_TIMEOUT=20   # seconds until the program's window must be on screen
readonly PICTURE_TIMEOUT=10  # seconds until the window must show an expected picture
readonly EXIT_TIMEOUT=10     # seconds until the program must have ended when asked to
readonly PROGRAM_TIMEOUT=90  # the program is killed after this, whatever happens
readonly COMMAND_TIMEOUT=10  # any single X client command
readonly XVFB_TIMEOUT=300    # the X server ends after this even if this script is killed
# Pixels that may differ by more than the colour fuzz: room for antialiased edges rendered a
# little differently by another cairo or pixman; every feature the task draws covers more.
readonly MAX_DIFFERENT_PIXELS=30
readonly COLOUR_FUZZ="10%"

CASE="${1:-}"
SCRATCH=""
XVFB_PID=""
PROGRAM_PID=""
WINDOW=""
SHOT_COUNT=0
SHOT=""

note() {
    echo "e2e[$CASE]: $*"
}

fail() {
    echo "e2e[$CASE]: FAIL: $*" >&2
    exit 1
}

# ---- Processes -------------------------------------------------------------------------------

# Ends one of our own children (a `timeout` wrapper, whose child gets the signal from it):
# politely, then for sure, the wrapper's child included.
stop_child() {
    local pid="$1"
    if [[ -z "$pid" ]] || ! kill -0 "$pid" 2>/dev/null; then
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        local child
        for child in $(pgrep -P "$pid"); do
            kill -KILL "$child" 2>/dev/null || true
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

keep_evidence() {
    local dir="${E2E_OUTPUT_DIR:-}/$CASE"
    if [[ -z "${E2E_OUTPUT_DIR:-}" || -z "$SCRATCH" ]]; then
        return 0
    fi
    mkdir -p "$dir"
    cp "$SCRATCH"/*.png "$SCRATCH"/*.log "$dir"/ 2>/dev/null || true
    echo "e2e[$CASE]: screenshots and logs kept in $dir" >&2
}

cleanup() {
    local status=$?
    stop_child "$PROGRAM_PID"
    stop_child "$XVFB_PID"
    if [[ $status -ne 0 && $status -ne $SKIP_STATUS && -n "$SCRATCH" ]]; then
        if [[ -f "$SCRATCH/program.log" ]]; then
            echo "---- program log ----" >&2
            cat "$SCRATCH/program.log" >&2
        fi
        keep_evidence
    fi
    if [[ -n "$SCRATCH" ]]; then
        rm -rf "$SCRATCH"
    fi
    exit "$status"
}

require_tools() {
    local tool
    for tool in Xvfb xdotool import compare identify timeout; do
        if ! command -v "$tool" >/dev/null; then
            echo "e2e[$CASE]: skipped: $tool is not installed" >&2
            exit $SKIP_STATUS
        fi
    done
    local var
    for var in TAVREL_BINARY TAVREL_PACK TAVREL_RESULTS TAVREL_DEMO_ARCHIVE E2E_CLOSE_WINDOW E2E_SOURCE_DIR; do
        [[ -n "${!var:-}" ]] || fail "$var is not set"
    done
}

# Starts a private X server on a free display number, which it reports once it accepts clients.
start_xvfb() {
    local display_file="$SCRATCH/display"
    : >"$display_file"
    timeout "$XVFB_TIMEOUT" Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$display_file" \
        >"$SCRATCH/xvfb.log" 2>&1 &
    XVFB_PID=$!
    local number=""
    for _ in $(seq 100); do
        number="$(tr -dc '0-9' <"$display_file")"
        [[ -n "$number" ]] && break
        kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start: $(cat "$SCRATCH/xvfb.log")"
        sleep 0.1
    done
    [[ -n "$number" ]] || fail "Xvfb did not report its display within 10s"
    export DISPLAY=":$number"
    note "Xvfb on $DISPLAY"
}

# A copy of the program in a directory of its own: the base directory, where it finds its archive
# and where results may be written, is where the executable lies.
install_program() {
    mkdir -p "$SCRATCH/app"
    cp "$TAVREL_BINARY" "$SCRATCH/app/tavrel"
}

# Runs the program in the background with the given arguments. TERM=emacs flushes every log line,
# so the log can be read while the program runs.
start_program() {
    (cd "$SCRATCH/app" && exec env TERM=emacs HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/.config" \
        timeout -k 5 "$PROGRAM_TIMEOUT" ./tavrel "$@") >"$SCRATCH/program.log" 2>&1 &
    PROGRAM_PID=$!
}

# Waits for the program's window (found by its class, the executable's name) and gives it the
# keyboard focus; there is no window manager to do that.
wait_for_window() {
    WINDOW="$(timeout "$WINDOW_TIMEOUT" xdotool search --sync --onlyvisible --class '^tavrel$' 2>/dev/null | head -n 1)" || true
    [[ -n "$WINDOW" ]] || fail "no window appeared within ${WINDOW_TIMEOUT}s"
    timeout "$COMMAND_TIMEOUT" xdotool windowfocus --sync "$WINDOW" || fail "could not focus the window"
    note "window $WINDOW"
}

expect_window_size() {
    local size
    size="$(x getwindowgeometry "$WINDOW" | sed -n 's/^ *Geometry: *//p')"
    [[ "$size" == "$1" ]] || fail "window size $size, expected $1"
}

# Waits for the program to end by itself and checks its exit status.
expect_exit() {
    local expected="$1"
    for _ in $(seq $((EXIT_TIMEOUT * 10))); do
        kill -0 "$PROGRAM_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$PROGRAM_PID" 2>/dev/null && fail "the program did not end within ${EXIT_TIMEOUT}s"
    local status=0
    wait "$PROGRAM_PID" || status=$?
    PROGRAM_PID=""
    [[ $status -eq $expected ]] || fail "the program ended with status $status, expected $expected"
    note "the program ended with status $status"
}

expect_log_line() {
    grep -qF -- "$1" "$SCRATCH/program.log" || fail "the log has no line with '$1'"
}

# ---- Input -----------------------------------------------------------------------------------

x() {
    timeout "$COMMAND_TIMEOUT" xdotool "$@" || fail "xdotool $* failed"
}

move_to() {
    x mousemove --window "$WINDOW" "$1" "$2"
}

click_at() {
    move_to "$1" "$2"
    x click "${3:-1}"
}

# ---- Pictures --------------------------------------------------------------------------------

# Takes a screenshot of the window into the file named in SHOT.
take_screenshot() {
    SHOT_COUNT=$((SHOT_COUNT + 1))
    SHOT="$SCRATCH/$(printf '%02d' $SHOT_COUNT)-$1.png"
    timeout "$COMMAND_TIMEOUT" import -window "$WINDOW" "$SHOT" 2>>"$SCRATCH/import.log" ||
        fail "no screenshot of window $WINDOW"
}

# Number of pixels of the two pictures (or the parts [WxH+X+Y] of them) that differ by more than
# the fuzz; "size" when the pictures cannot be compared.
different_pixels() {
    local a="$1" b="$2" region="${3:-}"
    if [[ "$(identify -format '%wx%h' "$a")" != "$(identify -format '%wx%h' "$b")" ]]; then
        echo size
        return
    fi
    local metric
    metric="$(compare -metric AE -fuzz "$COLOUR_FUZZ" "$a$region" "$b$region" null: 2>&1 >/dev/null || true)"
    # Large counts come in exponent notation.
    awk -v m="$metric" 'BEGIN { if (m ~ /^[0-9.e+]+$/) printf "%d\n", m; else print "error: " m }'
}

# Waits until the window shows the expected picture (input is handled asynchronously, so
# polling is the only robust way to know).
expect_picture() {
    local name="$1"
    local expected="$E2E_SOURCE_DIR/expected/$name.png"
    if [[ "${E2E_UPDATE_EXPECTED:-}" == 1 ]]; then
        sleep 2
        take_screenshot "$name"
        cp "$SHOT" "$expected"
        note "stored $expected: look at it before keeping it"
        return
    fi
    [[ -f "$expected" ]] || fail "missing expected picture $expected"
    local deadline=$((SECONDS + PICTURE_TIMEOUT)) diff
    while :; do
        take_screenshot "$name"
        diff="$(different_pixels "$SHOT" "$expected")"
        if [[ "$diff" =~ ^[0-9]+$ ]] && ((diff <= MAX_DIFFERENT_PIXELS)); then
            note "the window shows '$name' ($diff pixels differ)"
            return
        fi
        if ((SECONDS >= deadline)); then
            compare -fuzz "$COLOUR_FUZZ" "$SHOT" "$expected" "$SCRATCH/$name-diff.png" 2>/dev/null || true
            cp "$expected" "$SCRATCH/$name-expected.png"
            fail "the window does not show '$name' after ${PICTURE_TIMEOUT}s: $diff pixels differ"
        fi
        rm -f "$SHOT"
        sleep 0.2
    done
}

# Waits until the region [WxH+X+Y] of the window differs from the same region of the picture
# `before`; the screenshot that shows the change is left in SHOT.
expect_region_change() {
    local before="$1" region="$2" what="$3"
    local deadline=$((SECONDS + PICTURE_TIMEOUT)) diff
    while :; do
        take_screenshot "$(tr ' ' '-' <<<"$what")"
        diff="$(different_pixels "$SHOT" "$before" "$region")"
        if [[ "$diff" =~ ^[0-9]+$ ]] && ((diff > MAX_DIFFERENT_PIXELS)); then
            note "$what ($diff pixels changed)"
            return
        fi
        ((SECONDS < deadline)) || fail "$what: the region $region did not change within ${PICTURE_TIMEOUT}s"
        rm -f "$SHOT"
        sleep 0.2
    done
}

# ---- Results ---------------------------------------------------------------------------------

# Waits until the log has a line with the text and prints what follows the text on the last
# such line. Scripts log once save_results has returned, when every copy is complete.
wait_for_log_text() {
    local text="$1" line
    for _ in $(seq $((PICTURE_TIMEOUT * 10))); do
        line="$(grep -F -- "$text" "$SCRATCH/program.log" | tail -n 1)"
        if [[ -n "$line" ]]; then
            echo "${line#*"$text"}"
            return
        fi
        sleep 0.1
    done
    fail "no log line with '$text' within ${PICTURE_TIMEOUT}s"
}

# Decrypts one results file with the organizers' tool and prints the data it holds.
read_results() {
    local file="$1" password="$2"
    local out="$SCRATCH/extracted"
    rm -rf "$out"
    mkdir -p "$out"
    TAVREL_RESULTS_PASSWORD="$password" timeout "$COMMAND_TIMEOUT" "$TAVREL_RESULTS" --extract "$out" "$file" \
        >"$SCRATCH/results-tool.log" 2>&1 || fail "tavrel-results cannot read $file: $(cat "$SCRATCH/results-tool.log")"
    local extracted
    extracted="$(find "$out" -type f -print -quit)"
    [[ -n "$extracted" ]] || fail "tavrel-results extracted nothing from $file"
    cat "$extracted"
}

# ---- The test task -----------------------------------------------------------------------------
# tests/e2e/task: no text, only shapes, so the pictures are the same on every machine. Its layout:
# tiles 55x55 at x = 20 + 75 i, y = 50; Space slides the ball; Ctrl+S saves to out1 and out2.

readonly TASK_PASSWORD="E2e_task_key"

start_task() {
    install_program
    mkdir -p "$SCRATCH/home" "$SCRATCH/app/out1" "$SCRATCH/app/out2"
    timeout "$COMMAND_TIMEOUT" "$TAVREL_PACK" pack --force "$E2E_SOURCE_DIR/task" "$SCRATCH/app/data_base.bin" \
        >"$SCRATCH/pack.log" 2>&1 || fail "cannot pack the test task: $(cat "$SCRATCH/pack.log")"
    start_program
    wait_for_window
    expect_window_size 320x240
    # The periodic timer fills the bar at the top, then stops.
    expect_picture start
}

case_task_session() {
    start_task

    click_at 47 77 1  # tile 1: left button
    click_at 197 77 3 # tile 3: right button
    click_at 122 77 1 # tile 2: on and off again
    click_at 122 77 1
    move_to 272 77 # hover over tile 4
    x type --delay 30 ab
    x key space # a text input of its own as well
    expect_picture input

    # S alone only types; had it saved as well, out1 would hold two files below.
    x key s
    x key ctrl+s
    expect_picture saved

    local name
    name="$(wait_for_log_text "lua: saved ")"
    [[ "$name" =~ ^Result_2023_E2E[0-9a-f]{8}\.tvr$ ]] || fail "unexpected results file name '$name'"
    [[ "$(ls -A "$SCRATCH/app/out1")" == "$name" ]] || fail "out1 does not hold just $name"
    cmp -s "$SCRATCH/app/out1/$name" "$SCRATCH/app/out2/$name" || fail "the copies in out1 and out2 differ"
    local data
    data="$(read_results "$SCRATCH/app/out1/$name" "$TASK_PASSWORD")"
    [[ "$data" == "tiles=1,0,2,0;typed=ab s;ball=finished" ]] || fail "results data '$data'"
    note "results file $name holds '$data'"

    x key Escape
    expect_exit 0
}

case_task_close() {
    start_task
    timeout "$COMMAND_TIMEOUT" "$E2E_CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
    expect_exit 0
    expect_log_line "lua: close handler"
}

# ---- The demonstration contest --------------------------------------------------------------------
# Its text depends on the machine's fonts, so only the regions that change are compared. Layout
# (demo/demo_task.lua, demo/demo_view.lua): the smallest circle at (340, 330) with radius 22, the
# largest at (540, 220), the Submit button at (600, 522) sized 176x52.

readonly DEMO_PASSWORD="DemoTask2023"

start_demo() {
    install_program
    mkdir -p "$SCRATCH/home/Desktop"
    cp "$TAVREL_DEMO_ARCHIVE" "$SCRATCH/app/data_demo.bin"
    start_program demo
    wait_for_window
    expect_window_size 800x600
}

case_demo_session() {
    start_demo
    sleep 0.5
    local circle="[52x52+314+304]" # the smallest circle with its hover ring
    click_at 540 220                # the largest circle first: a mistake
    take_screenshot demo-start
    move_to 340 330
    expect_region_change "$SHOT" "$circle" "the smallest circle shows a ring under the pointer"
    x click 1
    expect_region_change "$SHOT" "$circle" "the smallest circle turns green when clicked"
    click_at 688 548 # Submit
    local name
    name="$(wait_for_log_text "lua: Results saved as ")"
    [[ -f "$SCRATCH/home/Desktop/$name" ]] || fail "no results file '$name' on the desktop"
    cmp -s "$SCRATCH/home/Desktop/$name" "$SCRATCH/app/$name" ||
        fail "no identical copy of $name in the program's directory"
    local data
    data="$(read_results "$SCRATCH/app/$name" "$DEMO_PASSWORD")"
    grep -qx "order=2" <<<"$data" || fail "the results do not record the click: '$data'"
    grep -qx "mistakes=1" <<<"$data" || fail "the results do not record the mistake: '$data'"
    note "results file $name"

    x key Escape
    expect_exit 0
}

case_demo_close() {
    start_demo
    timeout "$COMMAND_TIMEOUT" "$E2E_CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
    expect_exit 0
}

# ---- Main ------------------------------------------------------------------------------------

main() {
    case "$CASE" in
    task_session | task_close | demo_session | demo_close) ;;
    *)
        echo "usage: run_e2e.sh task_session|task_close|demo_session|demo_close" >&2
        exit 2
        ;;
    esac
    require_tools
    SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/tavrel-e2e.XXXXXX")"
    trap cleanup EXIT
    trap 'exit 1' INT TERM
    start_xvfb
    "case_$CASE"
    note "passed"
}

main
