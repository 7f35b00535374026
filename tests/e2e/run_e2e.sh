#!/usr/bin/env bash
# End-to-end tests: the real program in a virtual X server of its own (Xvfb), driven with
# xdotool as a participant would, checked by screenshots and by the results files it writes.
#
#   run_e2e.sh <case>        cases: task_session, task_close, demo_session, demo_close, demo_time_up,
#                            demo_shutdown
#                            demo_rtl_name
#                            demo_window_modes
#                            window_appearance
#                            dev_error_screen
#
# Paths come from the environment (ctest sets them; see CMakeLists.txt in this folder):
#   TAVREL_BINARY, TAVREL_PACK, TAVREL_RESULTS, TAVREL_DEV_TOOL, TAVREL_DEMO_ARCHIVE, TAVREL_DEMO_ROUND_ARCHIVE,
#   E2E_CLOSE_WINDOW, E2E_MAP_KEYS, E2E_SOURCE_DIR (this folder), E2E_DOCS_DIR (docs/images,
#   the guide's screenshots of the demo), E2E_OUTPUT_DIR (where a failing case leaves its
#   evidence).
# With E2E_UPDATE_EXPECTED=1 the cases store their screenshots as the new expected pictures
# instead of comparing (the demo's go to the guide); look at every one before keeping it.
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
    for tool in Xvfb xdotool import compare identify convert timeout xprop xwininfo; do
        if ! command -v "$tool" >/dev/null; then
            echo "e2e[$CASE]: skipped: $tool is not installed" >&2
            exit $SKIP_STATUS
        fi
    done
    local var
    for var in TAVREL_BINARY TAVREL_PACK TAVREL_RESULTS TAVREL_DEMO_ARCHIVE TAVREL_DEMO_ROUND_ARCHIVE E2E_CLOSE_WINDOW \
        E2E_MAP_KEYS E2E_SOURCE_DIR E2E_DOCS_DIR; do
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

# Where expect_picture finds its pictures, and a rectangle "X0,Y0 X1,Y1" left out of its
# comparisons (painted black in both pictures): set them for one call, as in
# MASK="..." expect_picture name.
EXPECTED_DIR=""
MASK=""

# A copy of the picture with the MASK rectangle painted black, in the scratch directory.
masked_copy() {
    local out="$SCRATCH/masked-$2.png"
    convert "$1" -fill black -draw "rectangle $MASK" "$out" || fail "cannot mask $1"
    echo "$out"
}

# Number of pixels of the two pictures (or the parts [WxH+X+Y] of them) that differ by more than
# the fuzz; "size" when the pictures cannot be compared.
different_pixels() {
    local a="$1" b="$2" region="${3:-}"
    if [[ "$(identify -format '%wx%h' "$a")" != "$(identify -format '%wx%h' "$b")" ]]; then
        echo size
        return
    fi
    if [[ -n "$MASK" ]]; then
        a="$(masked_copy "$a" a)"
        b="$(masked_copy "$b" b)"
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
    local expected="${EXPECTED_DIR:-$E2E_SOURCE_DIR/expected}/$name.png"
    if [[ "${E2E_UPDATE_EXPECTED:-}" == 1 ]]; then
        sleep 2
        take_screenshot "$name"
        mkdir -p "$(dirname "$expected")"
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

# Waits until the region [WxH+X+Y] of the window looks as in the picture `before` again.
expect_region_like() {
    local before="$1" region="$2" what="$3"
    local deadline=$((SECONDS + PICTURE_TIMEOUT)) diff
    while :; do
        take_screenshot "$(tr ' ' '-' <<<"$what")"
        diff="$(different_pixels "$SHOT" "$before" "$region")"
        if [[ "$diff" =~ ^[0-9]+$ ]] && ((diff <= MAX_DIFFERENT_PIXELS)); then
            note "$what ($diff pixels differ)"
            return
        fi
        ((SECONDS < deadline)) || fail "$what: the region $region still differs ($diff pixels) after ${PICTURE_TIMEOUT}s"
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
        # grep fails until the line is there; pipefail would end the script with it.
        line="$(grep -F -- "$text" "$SCRATCH/program.log" | tail -n 1 || true)"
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
    expect_title "Конкурс Люмик" # the default
    timeout "$COMMAND_TIMEOUT" "$E2E_CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
    expect_exit 0
    expect_log_line "lua: close handler"
}

# ---- The window as the X server sees it --------------------------------------------------------

# A property of the window as xprop prints it, in a UTF-8 locale so that titles come out whole.
window_property() {
    LC_ALL=C.UTF-8 timeout "$COMMAND_TIMEOUT" xprop -id "$WINDOW" "$@" || fail "xprop $* failed"
}

expect_title() {
    local title
    title="$(window_property -notype _NET_WM_NAME)"
    [[ "$title" == "_NET_WM_NAME = \"$1\"" ]] || fail "the window's title reads: $title"
}

# The icon as 32-bit numbers: width, height, then one straight-alpha ARGB word per pixel.
expect_icon() {
    local icon
    icon="$(window_property -notype -f _NET_WM_ICON 32c _NET_WM_ICON)"
    [[ "$icon" == "_NET_WM_ICON = $1" ]] || fail "the window's icon reads: $icon; expected $1"
}

expect_minimum_size() {
    local hints
    hints="$(window_property WM_NORMAL_HINTS)"
    grep -qF "program specified minimum size: $1 by $2" <<<"$hints" || fail "the window's size hints: $hints"
}

# The window's size as the X server has it.
expect_server_size() {
    local info
    info="$(timeout "$COMMAND_TIMEOUT" xwininfo -id "$WINDOW")" || fail "xwininfo failed"
    grep -qx "  Width: $1" <<<"$info" && grep -qx "  Height: $2" <<<"$info" ||
        fail "the window is not $1 x $2: $info"
}

# tests/e2e/appearance sets the title, a 3x1 icon (opaque red, green at alpha 51, transparent)
# and a minimum size of 320x240 on a window of 300x200, and logs the wheel events.
readonly APPEARANCE_TITLE="Задача № 1 — ☃"
readonly FIRST_ICON="3, 1, $((0xFFFF0000)), $((0x3300FF00)), 0"
readonly SECOND_ICON="1, 1, $((0xFF0000FF))"

case_window_appearance() {
    install_program
    mkdir -p "$SCRATCH/home"
    timeout "$COMMAND_TIMEOUT" "$TAVREL_PACK" pack --force "$E2E_SOURCE_DIR/appearance" "$SCRATCH/app/data_base.bin" \
        >"$SCRATCH/pack.log" 2>&1 || fail "cannot pack the task: $(cat "$SCRATCH/pack.log")"
    start_program
    wait_for_window
    wait_for_log_text "lua: ready" >/dev/null
    expect_title "$APPEARANCE_TITLE"
    expect_icon "$FIRST_ICON"
    expect_minimum_size 320 240
    expect_server_size 320 240 # grown to the minimum

    # Buttons 4 and 5 turn the wheel away from and towards the user, 6 and 7 tilt it left and
    # right; each event comes with the pointer's position in the window.
    move_to 50 60
    x click 4
    wait_for_log_text "lua: wheel 0 1 at 50 60" >/dev/null
    x click 5
    wait_for_log_text "lua: wheel 0 -1 at 50 60" >/dev/null
    move_to 100 30
    x click 6
    wait_for_log_text "lua: wheel -1 0 at 100 30" >/dev/null
    x click 7
    wait_for_log_text "lua: wheel 1 0 at 100 30" >/dev/null

    # Re-created smaller than its minimum, the window keeps title, icon and minimum size. The
    # probes show that the program has sent what the keys before them asked for.
    x key i
    x key p
    wait_for_log_count "lua: probe 320x240" 1
    expect_icon "$SECOND_ICON"
    x key m
    wait_for_log_text "lua: window re-created" >/dev/null
    wait_for_window # a new window on the screen
    x key p
    wait_for_log_count "lua: probe 320x240" 2
    expect_title "$APPEARANCE_TITLE"
    expect_icon "$SECOND_ICON"
    expect_minimum_size 320 240
    expect_server_size 320 240
    move_to 30 40
    x click 4
    wait_for_log_text "lua: wheel 0 1 at 30 40" >/dev/null

    # Without a handler the wheel reaches no script: by the probe's time the turn was handled.
    x key n
    wait_for_log_text "lua: wheel handler removed" >/dev/null
    x click 5
    x key p
    wait_for_log_count "lua: probe" 3
    local wheels
    wheels="$(grep -c "lua: wheel [-0-9]" "$SCRATCH/program.log" || true)"
    ((wheels == 5)) || fail "$wheels wheel events reached the script, expected 5"

    x key Escape
    expect_exit 0
}

# ---- The demonstration contest --------------------------------------------------------------------
# demo/: text in the font shipped in its archive, so whole windows are compared, but for the
# clock, which counts down (masked). The screenshots of the tasks are those of the guide
# (docs/images/demo-*.png): refreshing them with E2E_UPDATE_EXPECTED=1 refreshes the guide too.
# Layout of the 960x640 window (demo/base/lib, demo/round):
#   map: swatches yellow, green, blue at (64, 244), (64, 292), (64, 340); region labels at
#     Ashby (440, 296), Brook (661, 276), Cliff (750, 368), Dale (674, 444), Elms (508, 453),
#     Firth (381, 402), Glen (555, 364); the status line 44..916 x 514..548
#   the steps of the contest: 20..940 x 74..114
#   pictures: tray slots tree (717, 259), sun (717, 350), boat (717, 441); frames sky (268, 259),
#     sea (328, 418), meadow (558, 406)
#   round: choice 3 at (546, 433)
#   footer: Next (738, 608), Submit (869, 608); questions: last button (636, 379), the one
#     before it (504, 379), or with "Leave without saving" (596, 379) and Stay (424, 379)

readonly DEMO_PASSWORD="DemoTask2023"
readonly DEMO_STATUS_LINE="[872x34+44+514]"
readonly DEMO_STEPS="[920x40+20+74]"

# Starts the contest in the base archive given with the program arguments after it.
launch_demo() {
    local archive="$1"
    shift
    install_program
    mkdir -p "$SCRATCH/home/Desktop"
    cp "$archive" "$SCRATCH/app/data_demo.bin"
    cp "$TAVREL_DEMO_ROUND_ARCHIVE" "$SCRATCH/app/"
    start_program demo "$@"
    wait_for_window
}

# Starts the demo contest, or the one in the base archive given.
start_demo() {
    launch_demo "${1:-$TAVREL_DEMO_ARCHIVE}"
    expect_window_size 960x640
    wait_for_log_text "lua: demo: screen start" >/dev/null
}

# The demo's clock, at the right end of the header, for a window of the given width.
clock_mask() {
    echo "$(($1 - 150)),10 $(($1 - 18)),54"
}

# Waits for a picture of the guide (docs/images), the clock masked.
expect_demo_picture() {
    local width="${2:-960}"
    MASK="$(clock_mask "$width")" EXPECTED_DIR="$E2E_DOCS_DIR" expect_picture "$1"
}

demo_click() {
    click_at "$1" "$2"
    sleep 0.1 # xdotool's clicks come faster than a participant's
}

# Drags with the left button held, in steps, as a hand would.
demo_drag() {
    local x0="$1" y0="$2" x1="$3" y1="$4" step
    move_to "$x0" "$y0"
    x mousedown 1
    for step in 1 2 3 4 5 6; do
        move_to $((x0 + (x1 - x0) * step / 6)) $((y0 + (y1 - y0) * step / 6))
        sleep 0.05
    done
    x mouseup 1
}

# Checks one member of the saved JSON, a line "key": value with or without its comma.
expect_json_member() {
    local data="$1" key="$2" value="$3"
    grep -qE "^ *\"$key\": $value,?\$" <<<"$data" || fail "the results have no member \"$key\": $value: $data"
}

demo_name() {
    # Backspace must take the whole two-byte ë.
    timeout "$COMMAND_TIMEOUT" "$E2E_MAP_KEYS" ediaeresis eacute || fail "cannot map the keys for ë and é"
    x type --delay 50 "Zoë"
    x key BackSpace
    x type --delay 50 "é Lee"
    expect_demo_picture demo-start
    local start="$SHOT"
    x key Return
    local name
    name="$(wait_for_log_text "lua: demo: contest started by ")"
    [[ "$name" == "Zoé Lee" ]] || fail "the name typed reads '$name'"
    wait_for_log_text "lua: demo: screen task 1" >/dev/null
    expect_region_change "$start" "$DEMO_STEPS" "the first task is shown"
}

# Starts with the screenshot of the first task, as demo_name leaves it in SHOT.
demo_map() {
    local before="$SHOT"
    demo_click 555 364 # yellow: Glen, Cliff, Firth
    demo_click 750 368
    demo_click 381 402
    demo_click 64 292 # green: Ashby, Dale, then Elms, which borders Dale
    demo_click 440 296
    demo_click 674 444
    demo_click 508 453
    expect_demo_picture demo-map
    demo_click 64 340 # blue: Brook ends the complaint, then Elms
    demo_click 661 276
    expect_region_like "$before" "$DEMO_STATUS_LINE" "the message about the wrong click is gone"
    demo_click 508 453
    expect_region_change "$before" "$DEMO_STATUS_LINE" "a message says that every region is coloured"
}

demo_pictures() {
    demo_click 738 608 # Next
    wait_for_log_text "lua: demo: screen task 2" >/dev/null
    demo_drag 717 350 275 265 # the sun near the sky's frame: it snaps in
    wait_for_log_text "lua: demo: picture sun rests in frame sky" >/dev/null
    demo_drag 717 259 545 395 # the tree into the meadow
    wait_for_log_text "lua: demo: picture tree rests in frame meadow" >/dev/null
    move_to 640 560
    expect_demo_picture demo-pictures

    # A smaller window: everything is laid out again, the pictures resampled to the new size.
    x windowsize "$WINDOW" 800 600
    wait_for_log_text "lua: demo: laid out for 800x600" >/dev/null
    MASK="$(clock_mask 800)" expect_picture demo-pictures-800x600
    # The smallest size the demo allows, which it tells the window manager.
    expect_minimum_size 640 480
    x windowsize "$WINDOW" 640 480
    wait_for_log_text "lua: demo: laid out for 640x480" >/dev/null
    MASK="$(clock_mask 640)" expect_picture demo-pictures-640x480
    x windowsize "$WINDOW" 960 640
    wait_for_log_text "lua: demo: laid out for 960x640" >/dev/null
    expect_window_size 960x640
    demo_drag 717 441 320 410 # the boat onto the sea
    wait_for_log_text "lua: demo: picture boat rests in frame sea" >/dev/null
}

demo_round() {
    demo_click 738 608 # Next: the task comes out of the encrypted archive
    wait_for_log_text "lua: demo: unlocked demo_round.bin" >/dev/null
    demo_click 546 433
    expect_demo_picture demo-round
}

demo_submit() {
    demo_click 869 608
    wait_for_log_text "lua: demo: asking 'Submit your answers?'" >/dev/null
    expect_demo_picture demo-submit
    demo_click 636 379
    local name
    name="$(wait_for_log_text "lua: demo: answers saved as ")"
    # The name, then "_", then the checksum: the two stay apart.
    [[ "$name" =~ ^Result_2023_Zoé\ Lee_[0-9a-f]{8}\.tvr$ ]] || fail "unexpected results file name '$name'"
    move_to 10 600
    expect_demo_picture demo-finish
    [[ -f "$SCRATCH/home/Desktop/$name" ]] || fail "no results file '$name' on the desktop"
    cmp -s "$SCRATCH/home/Desktop/$name" "$SCRATCH/app/$name" ||
        fail "no identical copy of $name in the program's directory"
    local data
    data="$(read_results "$SCRATCH/app/$name" "$DEMO_PASSWORD")"
    expect_json_member "$data" participant '"Zoé Lee"'
    expect_json_member "$data" finished '"submitted"'
    local region
    for region in Glen:yellow Cliff:yellow Firth:yellow Ashby:green Dale:green Brook:blue Elms:blue; do
        expect_json_member "$data" "${region%:*}" "\"${region#*:}\""
    done
    expect_json_member "$data" refused_clicks 1
    expect_json_member "$data" sun '"sky"'
    expect_json_member "$data" tree '"meadow"'
    expect_json_member "$data" boat '"sea"'
    expect_json_member "$data" choice 3
    expect_json_member "$data" correct true
    note "results file $name"
}

case_demo_session() {
    start_demo
    demo_name
    demo_map
    demo_pictures
    demo_round
    demo_submit
    x key Escape # leaving asks even now, and says the answers are saved
    wait_for_log_text "lua: demo: asking 'Leave the contest?'" >/dev/null
    x key Return
    expect_exit 0
    expect_log_line "lua: demo: leaving, answers saved"
}

case_demo_close() {
    start_demo
    take_screenshot start
    local start="$SHOT"
    # The name field says why Enter or a key did nothing.
    x key Return
    wait_for_log_text "lua: demo: name field: Type your name first, then press Enter." >/dev/null
    x type --delay 20 "$(printf 'a%.0s' $(seq 33))"
    wait_for_log_text "lua: demo: name field: A name has at most 32 characters." >/dev/null
    x key --delay 20 $(printf 'BackSpace %.0s' $(seq 32))
    x type --delay 50 "Ann"
    x key Return
    wait_for_log_text "lua: demo: screen task 1" >/dev/null
    expect_region_change "$start" "$DEMO_STEPS" "the first task is shown"
    local before="$SHOT" question="[480x210+240+215]"
    timeout "$COMMAND_TIMEOUT" "$E2E_CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
    wait_for_log_text "lua: demo: asking 'Leave without saving?'" >/dev/null
    expect_region_change "$before" "$question" "the close button asks first"
    demo_click 424 379 # Stay
    expect_region_like "$before" "$question" "the question is gone"
    timeout "$COMMAND_TIMEOUT" "$E2E_CLOSE_WINDOW" "$WINDOW" || fail "could not ask the window to close"
    expect_region_change "$before" "$question" "the second close request asks again"
    demo_click 596 379 # Leave without saving
    expect_exit 0
    expect_log_line "lua: demo: leaving, answers not saved"
    local asked
    asked="$(log_count "lua: demo: asking 'Leave without saving?'")"
    ((asked == 2)) || fail "the close requests asked $asked times in all, expected 2"
    [[ -z "$(ls -A "$SCRATCH/home/Desktop")" ]] || fail "a results file was saved without Submit"
}

# The demo contest with a time limit of 3 s: when the time is up, the answers given so far are
# saved without a question.
case_demo_time_up() {
    local tree="$SCRATCH/short" archive="$SCRATCH/short.bin"
    timeout "$COMMAND_TIMEOUT" "$TAVREL_PACK" extract "$TAVREL_DEMO_ARCHIVE" "$tree" >"$SCRATCH/pack.log" 2>&1 ||
        fail "cannot unpack the demo: $(cat "$SCRATCH/pack.log")"
    sed -i 's/"time_limit_seconds": [0-9]*/"time_limit_seconds": 3/' "$tree/data/contest.json"
    grep -q '"time_limit_seconds": 3,' "$tree/data/contest.json" || fail "the demo's time limit is not where this test expects it"
    timeout "$COMMAND_TIMEOUT" "$TAVREL_PACK" pack "$tree" "$archive" >"$SCRATCH/pack.log" 2>&1 ||
        fail "cannot pack the shortened demo: $(cat "$SCRATCH/pack.log")"
    start_demo "$archive"
    x type --delay 50 "Tim"
    x key Return
    wait_for_log_text "lua: demo: screen task 1" >/dev/null
    demo_click 555 364 # Glen, yellow
    wait_for_log_text "lua: demo: time is up" >/dev/null
    local name
    name="$(wait_for_log_text "lua: demo: answers saved as ")"
    local data
    data="$(read_results "$SCRATCH/home/Desktop/$name" "$DEMO_PASSWORD")"
    expect_json_member "$data" finished '"time up"'
    expect_json_member "$data" seconds_left 0
    expect_json_member "$data" Glen '"yellow"'
    expect_json_member "$data" Ashby '"none"'
    expect_json_member "$data" opened false # the third task, never reached
    x key Escape
    wait_for_log_text "lua: demo: asking 'Leave the contest?'" >/dev/null
    x key Return
    expect_exit 0
}

# The machine shuts down (or an organizer stops the program) during a task: the demo saves the
# answers given so far without a question, and the program ends with both copies written.
case_demo_shutdown() {
    start_demo
    x type --delay 50 "Ann"
    x key Return
    wait_for_log_text "lua: demo: screen task 1" >/dev/null
    move_to 10 600
    take_screenshot task
    local before="$SHOT"
    demo_click 555 364 # Glen, yellow
    move_to 10 600     # away, so that the colour is not the pointer's preview
    expect_region_change "$before" "[20x20+545+354]" "Glen is coloured"
    # Straight to the program: the timeout wrapper would hand the signal on, but would then kill
    # the program 5 s later, which a slow (sanitizer) build may need for saving.
    local program
    program="$(pgrep -P "$PROGRAM_PID" -x tavrel)" || fail "cannot find the program's process"
    kill -TERM "$program"
    expect_exit 0
    expect_log_line "Quit requested by a signal"
    expect_log_line "lua: demo: the program is asked to quit"
    local name
    name="$(wait_for_log_text "lua: demo: answers saved as ")"
    cmp -s "$SCRATCH/home/Desktop/$name" "$SCRATCH/app/$name" ||
        fail "no identical copies of $name on the desktop and in the program's directory"
    local data
    data="$(read_results "$SCRATCH/home/Desktop/$name" "$DEMO_PASSWORD")"
    expect_json_member "$data" participant '"Ann"'
    expect_json_member "$data" finished '"interrupted"'
    expect_json_member "$data" Glen '"yellow"'
    expect_json_member "$data" Ashby '"none"'
    expect_json_member "$data" opened false # the third task, never reached
    note "results file $name"
}

# A Hebrew name is typed right to left: it starts at the right end of the field, the caret
# stays at its left end, where the next letter goes, and Backspace takes the last letter typed.
case_demo_rtl_name() {
    start_demo
    timeout "$COMMAND_TIMEOUT" "$E2E_MAP_KEYS" hebrew_dalet hebrew_nun hebrew_he hebrew_kaph hebrew_finalnun ||
        fail "cannot map the keys for the Hebrew letters"
    x type --delay 50 "דנה כהנ"
    x key BackSpace
    x type --delay 50 "ן"
    MASK="$(clock_mask 960)" expect_picture demo-rtl-name
    x key Return
    local name
    name="$(wait_for_log_text "lua: demo: contest started by ")"
    [[ "$name" == "דנה כהן" ]] || fail "the name typed reads '$name'"
    x key Escape
    wait_for_log_text "lua: demo: asking 'Leave without saving?'" >/dev/null
    demo_click 596 379 # Leave without saving
    expect_exit 0
}

# Waits until the log holds `count` lines with the text.
# How often a line with the text was logged: a line repeated in a row is logged once and then
# counted, "(the previous line was repeated N times)".
log_count() {
    awk -v text="$1" '
        index($0, text) { n++; after = 1; next }
        after && match($0, /\(the previous line was repeated [0-9]+ times\)/) {
            split(substr($0, RSTART), words, " ")
            n += words[6]
        }
        { after = 0 }
        END { print n + 0 }' "$SCRATCH/program.log"
}

wait_for_log_count() {
    local text="$1" count="$2" found=0
    for _ in $(seq $((PICTURE_TIMEOUT * 10))); do
        found="$(grep -cF -- "$text" "$SCRATCH/program.log" || true)"
        ((found >= count)) && return
        sleep 0.1
    done
    fail "$found log lines with '$text' within ${PICTURE_TIMEOUT}s, expected $count"
}

# Leaves the demo from its start screen: Esc asks, Return answers with the last button, leave.
leave_demo() {
    x key Escape
    wait_for_log_text "lua: demo: asking '" >/dev/null
    x key Return
    expect_exit 0
}

# --force-fullscreen and --force-windowed pin the demo's window mode for the whole run (the
# full-screen one wins when both are given); without them F11 switches between the two.
case_demo_window_modes() {
    launch_demo "$TAVREL_DEMO_ARCHIVE" --force-windowed --force-fullscreen
    wait_for_log_text "lua: demo: window full screen (--force-fullscreen)" >/dev/null
    expect_window_size 1024x768
    x key F11
    wait_for_log_text "lua: demo: F11 changes nothing: --force-fullscreen keeps the window" >/dev/null
    expect_window_size 1024x768
    leave_demo

    launch_demo "$TAVREL_DEMO_ARCHIVE" --force-windowed
    wait_for_log_text "lua: demo: window in a frame (--force-windowed)" >/dev/null
    expect_window_size 960x640
    x key F11
    wait_for_log_text "lua: demo: F11 changes nothing: --force-windowed keeps the window" >/dev/null
    expect_window_size 960x640
    leave_demo

    launch_demo "$TAVREL_DEMO_ARCHIVE"
    wait_for_log_count "lua: demo: window in a frame" 1
    expect_window_size 960x640
    x key F11
    wait_for_log_count "lua: demo: window full screen" 1
    wait_for_window # the window on the screen is a new one
    expect_window_size 1024x768
    x key F11
    wait_for_log_count "lua: demo: window in a frame" 2
    wait_for_window
    expect_window_size 960x640
    leave_demo
}

# ---- Development mode ------------------------------------------------------------------------
# A task whose setup() fails, run by tavrel-dev: its window shows the error; once the task is
# mended and saved, tavrel-dev restarts it and the window shows the task.

write_dev_task() {
    printf '%s\n' "$1" >"$SCRATCH/task/Tavrel_Demo_main.lua.new"
    mv "$SCRATCH/task/Tavrel_Demo_main.lua.new" "$SCRATCH/task/Tavrel_Demo_main.lua"
}

# Percentage of the screenshot's pixels within the fuzz of the colour $1.
colour_share() {
    convert "$SHOT" -alpha off -fuzz 12% -fill white -opaque "$1" -fill black +opaque white -format '%[fx:100*mean]' info:
}

# Waits until more than $2 % of a program window's pixels have the colour $1; the window is
# looked up anew each time, as a restarted task has a window of its own.
expect_colour_share() {
    local colour="$1" least="$2" what="$3"
    local deadline=$((SECONDS + PICTURE_TIMEOUT)) share=0
    while :; do
        WINDOW="$(timeout "$COMMAND_TIMEOUT" xdotool search --onlyvisible --class '^tavrel$' 2>/dev/null | tail -n 1)" || true
        SHOT_COUNT=$((SHOT_COUNT + 1))
        SHOT="$SCRATCH/$(printf '%02d' $SHOT_COUNT)-$(tr ' ' '-' <<<"$what").png"
        # The window of a task that is being restarted may go before its screenshot is taken.
        if [[ -n "$WINDOW" ]] && timeout "$COMMAND_TIMEOUT" import -window "$WINDOW" "$SHOT" 2>>"$SCRATCH/import.log"; then
            share="$(colour_share "$colour")"
            if awk -v s="$share" -v l="$least" 'BEGIN { exit !(s > l) }'; then
                note "$what: $share % of the window in $colour"
                return
            fi
        fi
        ((SECONDS < deadline)) || fail "$what: $share % of the window in $colour, expected more than $least %"
        sleep 0.2
    done
}

case_dev_error_screen() {
    [[ -n "${TAVREL_DEV_TOOL:-}" ]] || fail "TAVREL_DEV_TOOL is not set"
    mkdir -p "$SCRATCH/task" "$SCRATCH/home"
    write_dev_task 'function setup() error("the task is broken") end'
    (cd "$SCRATCH/task" && exec env TERM=emacs HOME="$SCRATCH/home" XDG_CACHE_HOME="$SCRATCH/cache" \
        timeout -k 5 "$PROGRAM_TIMEOUT" "$TAVREL_DEV_TOOL" --program "$TAVREL_BINARY" --debounce 100) \
        >"$SCRATCH/program.log" 2>&1 &
    PROGRAM_PID=$!
    wait_for_window
    expect_window_size 800x500
    # Dark red behind white text.
    expect_colour_share "rgb(89,0,0)" 80 "the error screen"
    expect_colour_share white 0.3 "the error screen's text"
    if [[ "${E2E_UPDATE_EXPECTED:-}" == 1 ]]; then
        cp "$SHOT" "$E2E_DOCS_DIR/dev-error-screen.png"
        note "stored $E2E_DOCS_DIR/dev-error-screen.png: look at it before keeping it"
    fi
    expect_log_line 'setup() error: [string "Tavrel_Demo_main.lua"]:1: the task is broken'

    write_dev_task 'function setup()
    application:create_window_size_border(320, 240)
    application:get_window():set_draw_func(function(cr) cr:set_source_rgb(0, 1, 0) cr:paint() end)
end'
    # The first task has ended once the second one has its window: no screenshot is taken of a
    # window that is going (import would hold the X server until its time runs out).
    wait_for_log_count "Initialized SDL renderer" 2
    expect_colour_share "rgb(0,255,0)" 95 "the mended task"
    expect_log_line "tavrel-dev: restarting the task"
}

# ---- Main ------------------------------------------------------------------------------------

main() {
    case "$CASE" in
    task_session | task_close | demo_session | demo_close | demo_time_up | demo_shutdown | demo_rtl_name | demo_window_modes | \
        window_appearance | dev_error_screen) ;;
    *)
        echo "usage: run_e2e.sh task_session|task_close|demo_session|demo_close|demo_time_up|demo_shutdown|demo_rtl_name|demo_window_modes|window_appearance|dev_error_screen" >&2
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
