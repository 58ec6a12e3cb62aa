#!/usr/bin/env bash
# A new user's journeys with the installed desktop program in a real desktop session: an X server
# (Xvfb) with a window manager (openbox), a system-tray host (trayer), a notification daemon (dunst),
# a private session bus with an unlocked keyring and the accessibility bus, xdg-utils with a
# stand-in browser and editor, and the test server. The program is started from its installed
# desktop entry and driven with keys and clicks sent through the X server, typed at a person's pace.
# Each step checks what a person sees or gets: the window with the focus, its title and class, what
# the program's windows show and hold as a screen reader reads them (screen.py), what the screen's
# pixels show (picture.py: the keyboard's focus ring after each Tab of the keyboard-only legs, the
# colours of an emoji), files here and on the server, the daemon's notifications. It leaves a
# screenshot of every step in
# <build folder>/journey/: the first journeys in the desktop's light colours, those after the
# restart in dark ones.
# Usage: journey.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../../tools/desktopsession.sh
source "$here/../../tools/desktopsession.sh"

shots=$build/journey
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
started=()

fail() {
    echo "FAIL: $*" >&2
    shot failure || true
    exit 1
}

# Every process the test starts carries this mark in its environment, so that the clean-up also finds
# those started on its behalf (by the session bus, the program or xdg-open), even after a failure.
export MERRIXDESK_JOURNEY=$work

# The processes that carry the mark, other than this script and the subshell asking.
marked_processes() {
    local environ pid
    for environ in $(grep -lz "^MERRIXDESK_JOURNEY=$work\$" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || echo "$pid"
    done
}

cleanup() {
    local status=$?
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        kill "${started[i]}" 2>/dev/null || true
    done
    stop_everything
    # shellcheck disable=SC2046 # one process id a word
    kill $(marked_processes) 2>/dev/null || true
    # shellcheck disable=SC2317 # called by wait_until
    _all_ended() { [ -z "$(marked_processes)" ]; }
    # shellcheck disable=SC2046
    wait_until 20 _all_ended || kill -KILL $(marked_processes) 2>/dev/null || true
    wait 2>/dev/null || true
    if [ "$status" != 0 ]; then
        echo "The program's output ends with:" >&2
        tail -n 30 "$work/merrixdesk.log" 2>/dev/null >&2 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# start <name> <command> [arguments...]: runs the command in the background, its output to
# <name>.log in the work folder; it is stopped at the end.
start() {
    local name=$1
    shift
    "$@" >>"$work/$name.log" 2>&1 &
    started+=("$!")
}

step=0
# next_shot <name>: sets shot_file to the next step's screenshot, numbered in the order of the steps.
next_shot() {
    step=$((step + 1))
    shot_file=$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")
}
# shot <name>: a screenshot of the whole screen as the next step's.
shot() {
    next_shot "$1"
    import -window root "$shot_file"
}

# The installed program, in a home folder of its own, with the desktop's folders inside it.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install: $(tail -n 5 "$work/install.log")"
entry=$(find "$prefix/share/applications" -name '*.desktop' | head -n 1)
[ -n "$entry" ] || fail "no desktop entry installed"
home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
export HOME=$home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache XDG_DATA_DIRS=$prefix/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg \
    PATH=$prefix/bin:$PATH LANG=C.UTF-8
unset QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION \
    KDE_SESSION_VERSION BROWSER LD_LIBRARY_PATH SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
# Xvfb has no graphics card: Qt Quick draws with its software renderer, the same pictures as through
# Mesa's software OpenGL driver at a fraction of its processor time, and without that driver's own
# leaks, which a sanitized build would report at exit (the driver is unloaded by then, so no
# suppression can name it).
export QT_QUICK_BACKEND=software
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"

# The X server, on a display number it picks itself.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=("$!")
_display_named() { [ -s "$work/display" ]; }
wait_until 30 _display_named || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# A private session bus with an unlocked keyring, a window manager, the notification daemon and a
# tray host.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
start bus dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
wait_until 30 on_bus org.freedesktop.DBus || fail "the session bus did not start: $(cat "$work/bus.log")"
# The login keyring is the default one, as a desktop's log-in makes it, so that nothing asks for a
# keyring password.
mkdir -p "$XDG_DATA_HOME/keyrings"
printf login >"$XDG_DATA_HOME/keyrings/default"
gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf %s journey-keyring) \
    >"$work/keyring.log" 2>&1 &
started+=("$!")
# The desktop's key for the program, Super+M, starts it from its installed entry as a launcher's
# shortcut does; a second start of the running program opens its tray window.
mkdir -p "$XDG_CONFIG_HOME/openbox"
launch_command=$(sed -n 's/^Exec=//p' "$entry" | head -n 1 | sed 's/ %[A-Za-z]//g')
sed "s|</keyboard>|<keybind key=\"W-m\"><action name=\"Execute\"><command>$launch_command</command></action></keybind></keyboard>|" \
    /etc/xdg/openbox/rc.xml >"$XDG_CONFIG_HOME/openbox/rc.xml"
start openbox openbox
# Notifications show at the bottom right, clear of the tray window below the tray icon.
mkdir -p "$XDG_CONFIG_HOME/dunst"
printf '%s\n' '[global]' 'origin = bottom-right' 'offset = 10x10' >"$XDG_CONFIG_HOME/dunst/dunstrc"
start dunst dunst
wait_until 30 on_bus org.freedesktop.secrets || fail "the keyring did not start: $(cat "$work/keyring.log")"
wait_until 30 on_bus org.freedesktop.Notifications || fail "dunst did not start: $(cat "$work/dunst.log")"
_window_manager() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 30 _window_manager || fail "openbox did not start: $(cat "$work/openbox.log")"
start trayer trayer --edge top --align right --SetDockType true --SetPartialStrut true --widthtype request \
    --height 32 --transparent false --tint 0xd0d0d0

# The stand-in browser records each address it is asked to open and, on the server's login page,
# presses "Grant access" (the page's form) as the user would; the stand-in editor records the files
# it is asked to open. Both are the desktop's defaults, the program's own entry handles palvor://
# links once the desktop's cache of entries knows it.
cat >"$work/browser" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$1" >>"$MERRIXDESK_JOURNEY/browser-urls"
origin=$(printf %s "$1" | sed -n 's|^\(https\{0,1\}://[^/]*\)/.*|\1|p')
action=$(curl --silent --fail --insecure "$1" | sed -n 's/.*<form method="post" action="\([^"]*\)".*/\1/p')
[ -n "$action" ] && curl --silent --fail --insecure --request POST "$origin$action" >/dev/null
exec xmessage -title "Journey browser" -default okay "Access granted. You may close this window."
SCRIPT
cat >"$work/editor" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "${1#file://}" >>"$MERRIXDESK_JOURNEY/editor-files"
SCRIPT
chmod +x "$work/browser" "$work/editor"
touch "$work/browser-urls"
logins_asked() { grep -c "/login/v2/flow/" "$work/browser-urls" || true; }
for tool in browser editor; do
    types='x-scheme-handler/http;x-scheme-handler/https;text/html;'
    [ "$tool" = editor ] && types='text/plain;'
    printf '%s\n' '[Desktop Entry]' Type=Application "Name=Journey $tool" "Exec=$work/$tool %u" "MimeType=$types" \
        >"$XDG_DATA_HOME/applications/journey-$tool.desktop"
done
xdg-settings set default-web-browser journey-browser.desktop
xdg-mime default journey-editor.desktop text/plain
update-desktop-database "$prefix/share/applications"
[ "$(xdg-mime query default x-scheme-handler/palvor)" = "$(basename "$entry")" ] ||
    fail "palvor:// links go to '$(xdg-mime query default x-scheme-handler/palvor)', not to the program"

# The test server with its push channel, whose users log in through the browser; commands go to
# it through a pipe, each answered with a "control:" line in its log.
mkdir -p "$work/server/Documents" "$work/server/Photos" "$work/server/Music"
printf 'Shopping: bread, milk\n' >"$work/server/notes.txt"
printf 'Quarterly report\n' >"$work/server/Documents/report.txt"
head -c 100000 /dev/urandom >"$work/server/Photos/beach.jpg"
printf 'A song\n' >"$work/server/Music/song.txt"
# An archive of many letters, which makes the first sync long enough to be paused in its middle.
mkdir "$work/server/Archive"
for letter in $(seq -w 1 200); do
    printf 'Letter %s\n' "$letter" >"$work/server/Archive/letter-$letter.txt"
done
mkfifo "$work/server.in"
exec 4<>"$work/server.in"
# shellcheck disable=SC2034 # read by start_test_server
bin=$build/bin server_input=$work/server.in
start_test_server "$work/server.log" --push --browser-login --user alice \
    --capability user_status/enabled=true --capability user_status/supports_emoji=true "$work/server"
server_control() {
    local answered
    answered=$(grep -c '^control: ' "$work/server.log" || true)
    printf '%s\n' "$*" >&4
    _answered() { [ "$(grep -c '^control: ' "$work/server.log" || true)" -gt "$answered" ]; }
    wait_until 30 _answered || fail "the test server did not answer '$*'"
    grep '^control: ' "$work/server.log" | sed -n "$((answered + 1))p" | grep -qx 'control: ok' ||
        fail "the test server refused '$*': $(grep '^control: ' "$work/server.log" | tail -n 1)"
}

# find_windows <xdotool search arguments>: the windows found, one id a line. A window that goes
# while xdotool looks through the windows makes it stop with an X error: it looks again.
find_windows() {
    local found
    for _ in 1 2 3 4 5; do
        if found=$(xdotool search "$@" 2>"$work/xdotool.err"); then
            printf '%s\n' "$found"
            return 0
        fi
        grep -q 'X Error' "$work/xdotool.err" || return 1
    done
    return 1
}

# window_box <window id>: the window's box on the screen, "X Y WIDTH HEIGHT", its frame (title bar
# and edges drawn by the window manager) included.
window_box() {
    local x y width height left=0 right=0 top=0 bottom=0 extents
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}
        /Width:/ {print "width=" $2} /Height:/ {print "height=" $2}')"
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ,)
    [ -z "$extents" ] || read -r left right top bottom <<<"$extents"
    echo $((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))
}
read -r screen_width screen_height < <(xwininfo -root | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}')
# inside_screen <what> <x> <y> <width> <height>: fails unless the box lies within the screen.
inside_screen() {
    [ "$2" -ge 0 ] && [ "$3" -ge 0 ] && [ $(($2 + $4)) -le "$screen_width" ] && [ $(($3 + $5)) -le "$screen_height" ] ||
        fail "$1 lies at $4x$5+$2+$3, not within the screen of ${screen_width}x$screen_height"
}

# What a person sees, read from the program's accessibility tree (screen.py), and input through the
# X server as a person gives it: typing at a person's pace, clicks where an element shows.
screen() { /usr/bin/python3 "$here/screen.py" "$@"; }
shows() { screen find "$1" "$2" >/dev/null 2>&1; }
# wait_shows <role> <name> [seconds]: waits until the element shows (30 s by default).
wait_shows() {
    wait_until "${3:-30}" shows "$1" "$2" ||
        fail "no $1 \"$2\" shows; showing: $(screen texts | tr '\n' ';' | cut -c 1-600)"
}
click_on() {
    local x y
    wait_shows "$1" "$2"
    read -r x y < <(screen find "$1" "$2")
    xdotool mousemove --sync "$x" "$y" click 1
}
type_text() { xdotool type --delay 75 "$1"; }
focused_window() { xdotool getwindowfocus getwindowname 2>/dev/null || true; }
has_focus() { [ "$(focused_window)" = "$1" ]; }
# wait_focus <title> [other]: the window with the title gets the keyboard focus; a window of the
# program (not "other") carries the class that the desktop entry names, so that a task bar ties it
# to the entry.
focused_class() { xprop -id "$(xdotool getwindowfocus 2>/dev/null)" WM_CLASS 2>/dev/null || true; }
wait_focus() {
    wait_until 30 has_focus "$1" || fail "the focus is on the window '$(focused_window)', not on '$1'"
    [ "${2:-}" = other ] && return
    _with_class() { has_focus "$1" && [[ $(focused_class) == *"\"$wm_class\""* ]]; }
    wait_until 10 _with_class "$1" ||
        fail "the window '$1' has the $(focused_class), the desktop entry names '$wm_class'"
}
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
window_shows() { find_windows --onlyvisible --name "^$1\$" >/dev/null; }
no_window() { ! window_shows "$1"; }
# activate <title>: brings the window to the front with the keyboard, as a task bar or Alt+Tab does.
activate() {
    xdotool windowactivate "$(find_windows --onlyvisible --name "^$1\$" | head -n 1)" 2>/dev/null || true
    wait_focus "$1"
}
# focus_is <pattern>: the element with the keyboard focus, "ROLE|NAME|TEXT", matches the pattern
# (a shell pattern: * stands for any text).
focus_is() {
    # shellcheck disable=SC2053 # the pattern is meant to match
    [[ $(screen focus 2>/dev/null) == $1 ]]
}
# The element with the keyboard focus, and its box, read at once.
focused_element() { screen focus-and-box 2>/dev/null || true; }
picture() { /usr/bin/python3 "$here/picture.py" "$@"; }
# press_to_move <key> <what>: the user presses the key (Tab, shift+Tab) in the window with the focus,
# what the journey names; the keyboard focus goes to another control of the window, which shows its
# focus ring and lies within the window. The screenshot with the ring is the step's.
press_to_move() {
    local key=$1 previous now box=''
    previous=$(focused_element)
    import -window root "$work/before.png"
    xdotool key "$key"
    _moved() {
        now=$(focused_element)
        [ "$now" != "$previous" ] && [ -n "$(sed -n 2p <<<"$now")" ]
    }
    wait_until 10 _moved || fail "$key in $2 left the keyboard focus on '${previous%%$'\n'*}'"
    # shellcheck disable=SC2086 # four numbers
    _ring_shows() {
        box=$(screen focus-box) && import -window root "$work/now.png" &&
            picture ring "$work/now.png" "$work/before.png" $box >"$work/ring" 2>&1
    }
    wait_until 10 _ring_shows || fail "after $key in $2, '$(screen focus)' at $box shows no focus ring: $(cat "$work/ring")"
    next_shot "$2-$key"
    cp "$work/now.png" "$shot_file"
    echo "    $key in $2: ${now%%$'\n'*}"
    local x y width height wx wy wwidth wheight
    read -r x y width height <<<"$box"
    eval "$(xwininfo -id "$(xdotool getwindowfocus)" | awk '/Absolute upper-left X/ {print "wx=" $4}
        /Absolute upper-left Y/ {print "wy=" $4} /Width:/ {print "wwidth=" $2} /Height:/ {print "wheight=" $2}')"
    [ "$x" -ge "$wx" ] && [ "$y" -ge "$wy" ] && [ $((x + width)) -le $((wx + wwidth)) ] &&
        [ $((y + height)) -le $((wy + wheight)) ] ||
        fail "after $key in $2, '$(screen focus)' lies at ${width}x$height+$x+$y, outside its window" \
            "${wwidth}x$wheight+$wx+$wy"
}
# press_until <key> <what> <focus> [presses]: the user presses the key (each press as press_to_move
# checks it) until the element with the focus is the one that screen.py's focus names, within the
# presses (10 by default).
press_until() {
    local press
    for ((press = 0; press < ${4:-10}; press++)); do
        press_to_move "$1" "$2"
        focus_is "$3" && return
    done
    fail "$1 in $2 does not reach '$3'"
}
# tray_status: the status row of the tray window, below its search field.
tray_status() { screen texts | grep -m 1 -A 1 '^text: Search files' | sed -n '2s/^label: //p'; }
# window_inside <title>: the program's window with the title lies within the screen, with its frame.
window_inside() {
    local box
    box=$(window_box "$(find_windows --onlyvisible --name "^$1\$" | head -n 1)")
    # shellcheck disable=SC2086 # four numbers
    inside_screen "the window '$1'" $box
}
# element_inside <role> <name>: the element shows within the screen.
element_inside() {
    local box
    box=$(screen box "$1" "$2") || fail "no $1 \"$2\" shows"
    # shellcheck disable=SC2086 # four numbers
    inside_screen "the $1 \"$2\"" $box
}

# The desktop's accessibility is on, as for a person using a screen reader: the program offers the
# tree of what it shows, which screen.py reads.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null ||
    fail "the accessibility bus did not start"

# launch_program: starts the program as the desktop's menu does, with the Exec line of its installed
# entry (without the field code that a link or a file fills in); it is stopped at the end if it still
# runs.
launch_program() {
    local words word command=()
    read -ra words < <(sed -n 's/^Exec=//p' "$entry" | head -n 1)
    for word in "${words[@]}"; do
        [[ $word == %* ]] || command+=("$word")
    done
    "${command[@]}" >>"$work/merrixdesk.log" 2>&1 &
    program_pid=$!
    started+=("$program_pid")
}

server_control notifications on

# journey <what>: names the journey that follows, with the seconds since the start.
journey() { echo "[$SECONDS s] $1"; }

# wizard_login [prefix] [keyboard]: in the set-up wizard, the user types the server's address, goes on
# (with Tab to Next when with the keyboard alone), logs in through the browser, comes back to the
# wizard and agrees to its data protection page (with the keyboard alone when asked), up to the
# folder options. Each page lies within the screen; its
# screenshot's name starts with the prefix.
wizard="Add Palvor Merrix account"
wizard_login() {
    local logins
    logins=$(logins_asked)
    wait_focus "$wizard"
    wait_until 30 focus_is "text||" || fail "the server address field has not the keyboard focus: $(screen focus)"
    window_inside "$wizard"
    shot "${1:-}wizard-server-address"
    type_text "$server_url"
    # The field keeps the keyboard while the page becomes complete, and holds what was typed.
    wait_until 5 focus_is "text||$server_url" ||
        fail "after typing the address, the keyboard focus is on '$(screen focus)' and the address field holds" \
            "'$(screen texts | sed -n 's/^text: //p' | head -n 1)'"
    shot "${1:-}wizard-address-typed"
    # With the keyboard alone, Tab goes on to Next and the space bar presses it.
    if [ "${2:-}" = keyboard ]; then
        press_until Tab "${1:-}wizard-server-address" "push button|Next|" 3
        xdotool key space
    else
        xdotool key Return
    fi
    _browser_opened() { [ "$(logins_asked)" -gt "$logins" ]; }
    wait_until 60 _browser_opened || fail "the browser was not asked to open the login page"
    wait_focus "Journey browser" other
    shot "${1:-}browser-login"
    # The user closes the browser and comes back to the wizard, which then asks the server at once.
    xdotool key Return
    wait_until 30 no_window "Journey browser" || fail "the browser window did not close"
    activate "$wizard"
    wait_shows "push button" Agree 60
    window_inside "$wizard"
    shot "${1:-}wizard-data-protection"
    if [ "${2:-}" = keyboard ]; then
        press_until Tab "${1:-}wizard-data-protection" "push button|Agree|"
        xdotool key space
    else
        click_on "push button" Agree
    fi
    wait_shows "push button" "Choose different folder"
    window_inside "$wizard"
    element_inside "push button" Connect
    element_inside "push button" Cancel
    shot "${1:-}wizard-folder-options"
}

# The tray window: it hides when the user clicks elsewhere, and shows again from the tray icon.
tray_window_shows() { find_windows --onlyvisible --name '^Palvor Merrix$' >/dev/null; }
close_tray_window() {
    tray_window_shows || return 0
    xdotool mousemove --sync 700 900 click 1
    wait_until 30 eval '! tray_window_shows' || fail "the tray window did not hide when the user clicked elsewhere"
}
# find_tray_icon: sets icon_x and icon_y to the centre of the program's icon in the tray host,
# once the program has put it there (a window of the program's class inside the host's).
find_tray_icon() {
    local icon='' width height
    _icon_embedded() {
        icon=$(xwininfo -tree -id "$(find_windows --onlyvisible --class '^trayer$' | head -n 1)" |
            awk -v class="\"$wm_class\"" 'index($0, class) {print $1; exit}')
        [ -n "$icon" ]
    }
    wait_until 30 _icon_embedded || fail "the program's icon does not show in the tray"
    read -r icon_x icon_y width height < <(window_box "$icon")
    icon_x=$((icon_x + width / 2)) icon_y=$((icon_y + height / 2))
}
open_tray_window() {
    # A click on the icon hides the window when it shows.
    tray_window_shows && has_focus "Palvor Merrix" && return
    find_tray_icon
    xdotool mousemove --sync "$icon_x" "$icon_y" click 1
    wait_focus "Palvor Merrix"
}
# wait_tray_tooltip <text>: the user rests the mouse on the tray icon until its tooltip shows the
# text.
wait_tray_tooltip() {
    local tooltip='' shown
    find_tray_icon
    # The tooltip shows when the mouse comes to the icon and rests there.
    xdotool mousemove --sync $((icon_x - 100)) "$icon_y" mousemove --sync "$icon_x" "$icon_y"
    _tooltip_shows() {
        shown=$(screen texts | sed -n 's/^tool tip: //p' | head -n 1)
        tooltip=${shown:-$tooltip}
        [ "$shown" = "$1" ]
    }
    wait_until 30 _tooltip_shows "$1" || fail "the tray icon's tooltip says \"$tooltip\", not \"$1\""
}
# account_menu <entry>: opens the account menu in the tray window's header until it shows the
# entry. A click that comes while the window still settles on the screen opens nothing: the user
# opens it again.
account_menu() {
    local attempt
    for attempt in 1 2 3; do
        [ "$attempt" = 1 ] || close_tray_window
        open_tray_window
        click_on "push button" "Current account"
        wait_until 5 shows "menu item" "$1" && break
    done
}
# tray_menu <entry>: picks the entry of the account menu.
tray_menu() {
    account_menu "$1"
    click_on "menu item" "$1"
}
# folder_menu <entry>: in the settings window, picks the entry of the folder's menu, opened with a
# right click on its row (the first row of the folder list, the one drawn without a name of its
# own) and gone through with the keyboard: "Pause sync" and "Resume sync" come before the last.
folder_menu() {
    activate "Palvor Merrix Settings"
    local x y windows
    wait_shows "table cell" ""
    read -r x y < <(screen find "table cell" "")
    windows=$(program_windows)
    xdotool mousemove --sync "$x" "$y" click 3
    # The menu is a window of its own.
    _menu_open() { [ "$(program_windows)" -gt "$windows" ]; }
    wait_until 30 _menu_open || fail "the folder's menu did not open"
    xdotool key Up Up
    shot "folder-menu-$1"
    xdotool key Return
}
program_windows() { { find_windows --onlyvisible --classname '^merrixdesk$' || true; } | wc -l; }
server_log_has() { grep -qE "$1" "$work/server.log"; }

journey "First set-up: the wizard, the browser login and Choose what to sync"
mkdir "$home/Cloud"
launch_program
wait_until 60 window_shows "$wizard" || fail "the set-up wizard did not open"
wizard_login
click_on "push button" "Choose different folder"
wait_focus "Local Sync Folder"
type_text "$home/Cloud"
xdotool key Return
wait_until 30 no_window "Local Sync Folder" || fail "the folder chooser did not close"
click_on "push button" "Choose what to sync"
wait_focus "Choose What to Sync"
wait_shows "*" Music
# The keyboard goes to the folder tree: typing a name selects its folder, the space bar unticks it.
type_text Mu
xdotool key space
shot choose-what-to-sync
xdotool key Return
wait_until 30 no_window "Choose What to Sync" || fail "Choose What to Sync did not close"
shot wizard-connect
# The server sends each letter of the archive slowly: the first sync is still going when the user
# pauses it.
server_control fault delayed:3000 -1 GET /remote.php/dav/files/alice/Archive/*
click_on "push button" Connect
# The tray window shows the account and its first sync.
wait_focus "Palvor Merrix"

journey "The first sync paused in its middle from the tray window's account menu, and resumed"
letters_here() { compgen -G "$home/Cloud/Archive/letter-*.txt" | wc -l; }
_syncing() { [ "$(letters_here)" -gt 0 ] && [[ $(tray_status) == Syncing* ]]; }
wait_until 60 _syncing || fail "the tray window does not show the first sync going: $(tray_status)"
tray_menu "Pause sync for all"
wait_shows label "Sync paused"
# The folder's sync log has a line for the start and one for the end of each run: the stopped run
# has ended, with letters still missing.
run_log="$XDG_DATA_HOME/Palvor Merrix/Cloud_sync.log"
_run_ended() {
    [ "$(grep -c '^#=#=#=# Syncrun started ' "$run_log")" = "$(grep -c '^#=#=#=# Syncrun finished ' "$run_log")" ]
}
wait_until 60 _run_ended || fail "the sync run did not end when it was paused"
[ "$(letters_here)" -lt 200 ] || fail "all letters arrived before the sync was paused"
[ "$(tray_status)" = "Sync paused" ] ||
    fail "with $((200 - $(letters_here))) letters missing, the paused sync's status says \"$(tray_status)\""
wait_tray_tooltip "Account synchronization is disabled"
shot first-sync-paused
server_control clear-faults
tray_menu "Resume sync for all"
wait_shows label "All synced!" 120
for file in notes.txt Documents/report.txt Photos/beach.jpg; do
    same_content "$work/server/$file" "$home/Cloud/$file" || fail "$file did not arrive"
done
diff -r "$work/server/Archive" "$home/Cloud/Archive" >/dev/null || fail "the archive did not arrive whole"
[ ! -e "$home/Cloud/Music" ] || fail "Music, unticked in Choose what to sync, was synced"
shot first-sync-done

journey "The tray window from the tray icon"
close_tray_window
open_tray_window
wait_shows label "All synced!"
shot tray-window

journey "Pause and resume from the settings window; a file changed on both sides meanwhile"
tray_menu Settings
wait_focus "Palvor Merrix Settings"
click_on "check box" alice
folder_menu pause
printf 'Shopping: bread, milk, apples, pears\n' >"$home/Cloud/notes.txt"
printf 'Written while the sync was paused\n' >"$home/Cloud/while-paused.txt"
printf 'Shopping: bread, cheese\n' >"$work/notes-on-the-server.txt"
server_put "$work/notes-on-the-server.txt" notes.txt
open_tray_window
wait_shows label "Sync paused"
shot tray-sync-paused
! server_log_has "PUT [^ ]*/while-paused.txt" || fail "while-paused.txt went up while the sync was paused"
# The server answers the download of its notes.txt slowly, so that the tray window shows the run
# that makes the conflict copy (the first after the resume) from its middle to its end.
server_control fault delayed:8000 1 GET /remote.php/dav/files/alice/notes.txt
close_tray_window
folder_menu resume
open_tray_window
screen run-end 120 >"$work/run-end" || fail "the tray window's status did not show the end of a sync run"
_conflict_copy() { compgen -G "$home/Cloud/notes (conflicted copy *).txt" >/dev/null; }
wait_until 60 _conflict_copy || fail "no conflict copy of notes.txt was made"
wait_until 60 same_content "$home/Cloud/while-paused.txt" "$work/server/while-paused.txt" ||
    fail "while-paused.txt did not go up after the sync was resumed"
shot conflict-copy-made

journey "The conflict in the tray window's activity list, solved from it"
IFS='|' read -r status conflict_row <"$work/run-end"
[ "$status" = "Some files could not be synced!" ] && [ -n "$conflict_row" ] ||
    fail "when the run that made the conflict copy ended, the tray window said \"$status\" and its activity" \
        "list offered ${conflict_row:+a \"$conflict_row\"}${conflict_row:-no \"Resolve conflict\"} row"
open_tray_window
wait_shows "push button" "Resolve conflict" 60
# A later run that goes through another folder keeps the conflict in sight: once its file is on the
# server and the run is over, the status still says that something needs a look.
printf 'Written after the conflict\n' >"$home/Cloud/Documents/after-the-conflict.txt"
wait_until 60 same_content "$home/Cloud/Documents/after-the-conflict.txt" \
    "$work/server/Documents/after-the-conflict.txt" || fail "after-the-conflict.txt did not go up"
_idle() { shows label "All synced!" || shows label "Some files could not be synced!"; }
wait_until 60 _idle || fail "the tray window's status stays busy: $(screen texts | tr '\n' ';' | cut -c 1-300)"
wait_until 5 shows label "Some files could not be synced!" ||
    fail "beside an unsolved conflict, the tray window's status says \"$(tray_status)\""
wait_until 5 shows "push button" "Resolve conflict" || fail "the conflict went from the activity list"
shot tray-conflict
click_on "push button" "Resolve conflict"
wait_focus "Sync Conflict"
# Escape closes the dialog and leaves the conflict as it was.
xdotool key Escape
wait_until 30 no_window "Sync Conflict" || fail "Escape did not close the conflict dialog"
_conflict_copy || fail "the conflict dialog closed with Escape removed the conflict copy"
open_tray_window
click_on "push button" "Resolve conflict"
wait_focus "Sync Conflict"
# The user solves it with the keyboard alone.
press_until Tab conflict-dialog "check box|Local version|"
xdotool key space
shot conflict-dialog
press_until Tab conflict-dialog "push button|Keep local version|"
xdotool key Return
wait_until 30 no_window "Sync Conflict" || fail "the conflict dialog did not close"
wait_until 30 eval '! _conflict_copy' || fail "the conflict copy is still there after the local version was kept"
grep -qx 'Shopping: bread, milk, apples, pears' "$home/Cloud/notes.txt" || fail "notes.txt lost the local version"
wait_until 60 same_content "$home/Cloud/notes.txt" "$work/server/notes.txt" ||
    fail "the kept local version of notes.txt did not reach the server"
open_tray_window
wait_shows label "All synced!" 60
shot tray-conflict-solved

# quit_program: Exit in the tray window's account menu; the program ends with status 0 (a
# sanitized build also finds no leak).
quit_program() {
    tray_menu Exit
    local status=0
    _program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
    wait_until 60 _program_ended || fail "the program did not end"
    wait "$program_pid" || status=$?
    [ "$status" = 0 ] || fail "the program ended with status $status"
}

journey "Quit, and a restart in the desktop's dark colours that reconnects without a prompt"
quit_program
# The desktop's colours turn dark: the desktop's Qt settings tool (qt6ct) gives Qt a dark palette.
mkdir -p "$XDG_CONFIG_HOME/qt6ct"
printf '%s\n' '[Appearance]' custom_palette=true color_scheme_path=/usr/share/qt6ct/colors/darker.conf style=Fusion \
    >"$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
export QT_QPA_PLATFORMTHEME=qt6ct
launch_program
# A file changed on the server meanwhile comes down: the program logged in again by itself.
printf 'Quarterly report, second draft\n' >"$work/report.txt"
server_put "$work/report.txt" Documents/report.txt
wait_until 90 same_content "$work/report.txt" "$home/Cloud/Documents/report.txt" ||
    fail "the restarted program did not bring down the changed report.txt"
# Nothing asks for anything: the windows on the screen are the tray host's and the daemon's.
for window in $(find_windows --onlyvisible --name .); do
    class=$(xprop -id "$window" WM_CLASS 2>/dev/null) || continue # gone meanwhile
    [[ $class == *'"trayer"'* || $class == *'"Dunst"'* ]] ||
        fail "after the restart, the window '$(xdotool getwindowname "$window")' ($class) shows"
done
open_tray_window
wait_shows label "All synced!" 60
shot dark-tray-window
tray_menu Settings
wait_focus "Palvor Merrix Settings"
click_on "check box" alice
shot dark-settings

journey "The settings window with the keyboard alone, closed with Escape"
for key in Tab Tab Tab Tab Tab Tab shift+Tab; do
    press_to_move "$key" dark-settings
done
xdotool key Escape
wait_until 30 no_window "Palvor Merrix Settings" || fail "Escape did not close the settings window"

journey "An account added with the keyboard alone, up to its folder options, left with Escape"
tray_menu "Add account"
wizard_login dark- keyboard
press_until Tab dark-wizard-folder-options "push button|Choose what to sync|"
press_to_move shift+Tab dark-wizard-folder-options
xdotool key Escape
wait_until 30 no_window "$wizard" || fail "Escape did not close the wizard"

journey "A user status with an emoji and a message, set with the keyboard alone through the tray window"
close_tray_window
# The mouse rests aside, where the tray window will not be; the desktop's key for the program opens
# the window.
xdotool mousemove --sync 700 900
xdotool key super+m
wait_focus "Palvor Merrix"
press_until Tab tray-keyboard "push button|Current account|"
xdotool key Return
press_until Down tray-keyboard "menu item|Switch to account *|"
# The right arrow opens the account's actions.
xdotool key Right
press_until Down tray-keyboard "menu item|Status message|"
xdotool key Return
press_until Tab tray-keyboard "push button|Choose an emoji|"
xdotool key space
# The picker's categories, and in the food category its first emoji: grapes.
press_until Tab tray-keyboard "list item|*|"
press_until Right tray-keyboard "list item|🍛|"
xdotool key Return
press_until Tab tray-keyboard "list item|🍇|"
xdotool key Return
wait_until 30 eval '! shows "list item" "🍛"' || fail "the emoji picker did not close when an emoji was picked"
press_until Tab tray-keyboard "text|*"
type_text "On holiday"
shot user-status-chosen
press_until Tab tray-keyboard "push button|Apply|"
xdotool key space
_status_on_server() {
    curl --silent --fail --insecure --config - --header 'OCS-APIRequest: true' \
        "${server_url%/}/ocs/v2.php/apps/user_status/api/v1/user_status?format=json" \
        <<<"user = \"$server_user:$server_password\"" | /usr/bin/python3 -c '
import json, sys
status = json.load(sys.stdin)["ocs"]["data"]
sys.exit(0 if (status.get("icon"), status.get("message")) == ("🍇", "On holiday") else 1)'
}
wait_until 30 _status_on_server || fail "the server did not get the status: $(grep user_status "$work/server.log" | tail -n 3)"
# The tray window's header shows it, and so does the account's row in the account menu.
wait_shows label "🍇 On holiday"
account_menu Settings
_shown_twice() { [ "$(screen texts | grep -cx 'label: 🍇 On holiday')" -ge 2 ]; }
wait_until 10 _shown_twice || fail "the account menu does not show the status: $(screen texts | tr '\n' ';' | cut -c 1-600)"
shot user-status-set
read -r x y width height < <(screen box label "🍇 On holiday")
picture colour "$shot_file" "$x" "$y" "$width" "$height" >"$work/colour" ||
    fail "the status's emoji is not drawn in colour: $(cat "$work/colour")"
close_tray_window

journey "A server notification shown by the notification daemon"
server_control notifications add actions
server_control push notify_notification
_notification_shown() { [ "$(dunstctl count displayed)" -gt 0 ]; }
wait_until 60 _notification_shown || fail "the daemon shows no notification"
shot dark-server-notification
# The user closes it; the daemon's history tells what it showed.
dunstctl close-all
dunstctl history | /usr/bin/python3 -c '
import json, sys
shown = [(n["appname"]["data"], n["summary"]["data"]) for n in json.load(sys.stdin)["data"][0]]
sys.exit(0 if ("Palvor Merrix", "Choose an answer") in shown else f"the daemon showed only {shown}")'

journey "A palvor:// link opened through xdg-open reaches the running program"
# The server's web page hands out such links with a token of 128 letters and digits, which the program
# has the server confirm.
token=$(printf 'journey%.0s' $(seq 19) | cut -c 1-128)
server_control editlocally "$token" notes.txt
port=${server_url#http://127.0.0.1:}
port=${port%/}
xdg-open "palvor://open/alice@127.0.0.1:$port/notes.txt?token=$token" >>"$work/xdg-open.log" 2>&1 ||
    fail "xdg-open failed: $(tail -n 5 "$work/xdg-open.log")"
_editor_opened() { grep -qx "$home/Cloud/notes.txt" "$work/editor-files" 2>/dev/null; }
wait_until 60 _editor_opened ||
    fail "the editor was not asked to open notes.txt, only: $(cat "$work/editor-files" 2>/dev/null)"
shot palvor-link-opened

journey "Quit, and a restart at twice the scale: each window and the controls of the header within the screen"
quit_program
export QT_SCALE_FACTOR=2
launch_program
open_tray_window
wait_shows label "All synced!" 60
window_inside "Palvor Merrix"
element_inside "push button" "Current account"
account_menu Exit
for entry in "Pause sync for all" Settings Exit; do
    element_inside "menu item" "$entry"
done
shot scale2-account-menu
click_on "menu item" Settings
wait_focus "Palvor Merrix Settings"
window_inside "Palvor Merrix Settings"
shot scale2-settings
tray_menu "Add account"
# With the keyboard alone here too: Tab brings each control of the pages, the data protection page's
# Agree among them, into sight with its focus ring.
wizard_login scale2- keyboard
# Cancel goes back to the first page; the user closes the window from there, with the keyboard.
# Cancel stands at the bottom right, where the daemon's notifications show: the user closes them
# first.
dunstctl close-all
click_on "push button" Cancel
wait_shows label "Server address"
xdotool key alt+F4
wait_until 30 no_window "$wizard" || fail "the wizard did not close"

journey "Quit"
quit_program
shot quit
echo "The journeys took $SECONDS s; the screenshots are in $shots"
