# Sourced by the Windows scripts: runs the cross-built programs under Wine
# with a prefix of their own inside the build folder (made once, reused), no
# debug chatter, no Mono or Gecko installer and no window system.

# wine_env BUILD_DIR: sets up the environment for the prefix of BUILD_DIR.
wine_env() {
  mkdir -p "$1"
  export WINEPREFIX="$PWD/$1/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# wine_boot_start: starts making the prefix, if it is not made yet, in the
# background (it takes a while, so it runs beside the build).
wine_boot_pid=""
wine_boot_start() {
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot -i >"$WINEPREFIX.boot.log" 2>&1 &
    wine_boot_pid=$!
  fi
}

# wine_ready: waits for the prefix, then keeps a wineserver running and starts
# one program: without them each later start waits seconds for the prefix.
wine_ready() {
  if [[ -n "$wine_boot_pid" ]]; then
    wait "$wine_boot_pid" || true
    wine_boot_pid=""
  fi
  wineserver -p 2>/dev/null || true  # fails when one runs already
  wine cmd /c exit 0 >/dev/null 2>&1 || true
}

# wine_stop: ends the wineserver of the prefix (and the programs it runs).
wine_stop() {
  wineserver -k 2>/dev/null || true
}
