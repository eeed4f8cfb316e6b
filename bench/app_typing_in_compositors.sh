#!/usr/bin/env bash
# What the application, as a receiver in keyboard mode, types into the focused window of each
# headless compositor (tests/support/wayland-lab), and what its table says for each code.
#   bench/app_typing_in_compositors.sh [RUN...]     (as root, after building app_typing_session)
# Runs, one compositor at a time (all by default):
#   sway-gtk sway-foot sway-xterm weston-gtk mutter-gtk kwin-gtk kwin-xterm kwin-gtk-ru
# Prints: compositor | focused window | code | what arrived | row status | relay's answer.
# Each run's whole output is kept in $APP_TYPING_LOGS (default a new temporary folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/bench/$(basename "$0")"
lab="$root/tests/support/wayland-lab"
session="$root/build/bench/app_typing_session"
codes=('ABC-123' 'a!@#$%^&*()_+{}|:"<>?~' $'line1\nline2' 'Ab1!,ЖЁ' 'café')

# weston's kiosk shell gives the focus to the newest window and takes no orders: a second GTK
# receiver on the same file, started after the application, is the newest. Stopped by --inside.
if [ "${1:-}" = --newest-receiver ]; then
    GDK_BACKEND=wayland timeout 900 /usr/bin/python3 "$lab/text-receiver.py" "$WLAB_OUT/gtk-wayland.txt" \
        > "$WLAB_OUT/newest-receiver.log" 2>&1 &
    echo $! > "$WLAB_OUT/newest-receiver.pid"
    for _ in $(seq 50); do
        [ "$(grep -c ' ready ' "$WLAB_OUT/gtk-wayland.txt.events")" -ge 2 ] && exit 0
        sleep 0.2
    done
    cat "$WLAB_OUT/newest-receiver.log" >&2
    exit 1
fi

# Inside a lab script: the session around the application that a desktop login gives it (a
# Secret Service for its token, the session type), then the measurement.
if [ "${1:-}" = --inside ]; then
    shift
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        exec dbus-run-session -- "$self" --inside "$@"
    fi
    export XDG_SESSION_TYPE=wayland
    keyring=$(mktemp -d)
    # A throwaway password creates and unlocks the login keyring; as the default it is never
    # prompted for.
    mkdir -p "$XDG_DATA_HOME/keyrings"
    printf 'login' > "$XDG_DATA_HOME/keyrings/default"
    printf 'bench' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        --control-directory="$keyring" > /dev/null &
    keyring_pid=$!
    for _ in $(seq 50); do
        gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
            -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
        sleep 0.2
    done
    "$session" "$@"
    status=$?
    [ -s "$WLAB_OUT/newest-receiver.pid" ] && kill "$(cat "$WLAB_OUT/newest-receiver.pid")" 2>/dev/null
    kill "$keyring_pid" 2>/dev/null
    wait "$keyring_pid" 2>/dev/null
    rm -rf "$keyring"
    exit "$status"
fi

[ -x "$session" ] || { echo "build first: cmake --build build --target app_typing_session" >&2; exit 1; }
logs=${APP_TYPING_LOGS:-$(mktemp -d /tmp/app-typing.XXXXXX)}
mkdir -p "$logs"

kde_layout() { echo "gdbus call --session -d org.kde.keyboard -o /Layouts -m org.kde.KeyboardLayouts.setLayout $1 >/dev/null"; }
sway_focus() { echo "swaymsg -q '[$1] focus'"; }

# name | compositor | focused window | lab script and options | receiver | focus command
runs=(
    "sway-gtk|sway|GTK text view (native)|sway-headless.sh --receiver gtk|gtk-wayland|$(sway_focus title=text-receiver)"
    "sway-foot|sway|foot (native)|sway-headless.sh --receiver foot|foot-wayland|$(sway_focus app_id=foot)"
    "sway-xterm|sway|xterm (XWayland)|sway-headless.sh --focus x11|xterm-x11|$(sway_focus class=XTerm)"
    "weston-gtk|weston (--seat)|GTK text view (native)|weston-headless.sh --seat|gtk-wayland|'$self' --newest-receiver"
    "mutter-gtk|mutter + portal|GTK text view (native)|mutter-headless.sh --portal-answer accept|gtk-wayland|"
    "kwin-gtk|KWin + portal, us|GTK text view (native)|kwin-headless.sh --portal --layouts us|gtk-wayland|"
    "kwin-xterm|KWin + portal, us|xterm (XWayland)|kwin-headless.sh --portal --focus x11|xterm-x11|"
    "kwin-gtk-ru|KWin + portal, us,ru (ru active)|GTK text view (native)|kwin-headless.sh --portal --layouts us,ru|gtk-wayland|$(kde_layout 1)"
)
wanted=" $* "
notes=""

table="$logs/table.txt"
printf '%s | %s | %s | %s | %s | %s\n' compositor "focused window" code "what arrived" "row status" "relay's answer" > "$table"
for run in "${runs[@]}"; do
    IFS='|' read -r name compositor window script receiver focus <<< "$run"
    [ $# -gt 0 ] && [[ $wanted != *" $name "* ]] && continue
    echo "== $name" >&2
    read -r -a lab_command <<< "$script"
    lab_command[0]="$lab/${lab_command[0]}"
    focus_option=()
    [ -n "$focus" ] && focus_option=(--focus-command "$focus")
    nice -n 10 timeout 900 "${lab_command[@]}" --events --timeout 600 -- \
        "$self" --inside "${focus_option[@]}" "$receiver" "${codes[@]}" > "$logs/$name.log" 2>&1
    echo "   exit status $?, log $logs/$name.log" >&2
    notes+="$name: the application ran on Qt's $(grep -oP '^platform\t\K.*' "$logs/$name.log" || echo '(none)') platform"$'\n'
    rows=$(grep -P '^row\t' "$logs/$name.log")
    if [ -z "$rows" ]; then
        printf '%s | %s | (no result: %s) | | |\n' "$compositor" "$window" \
            "$(grep -E 'app_typing_session:|did not start|die|cannot' "$logs/$name.log" | tail -n1)" >> "$table"
        continue
    fi
    while IFS=$'\t' read -r _ code arrived status answer; do
        printf '%s | %s | %s | %s | %s | %s\n' "$compositor" "$window" "$code" "$arrived" "$status" "$answer" >> "$table"
    done <<< "$rows"
done
printf '\n%s' "$notes" >> "$table"
cat "$table"
