# Sourced by scripts/bench for its "windows" mode: the start-up cost of
# `wine tarnwick.exe --version` against a static hello.exe that imports
# KERNEL32 only (built here with mingw-w64), in paired runs under the same
# Wine prefix, printed as the ratio of the median wall times. Wall time is
# the only measure Wine gives here; pairing the runs (one of each, in turn)
# keeps a change in the machine's load from favouring either program.
#
# bench_windows [path/to/tarnwick.exe]   (default:
#   build/windows-release/tarnwick.exe, built when it is not given)
#   TARNWICK_BENCH_RUNS sets the number of pairs (default 50).
bench_windows() {
  local exe
  if (($# > 0)); then
    exe=$(realpath "$1")
  else
    [[ -f build/windows-release/build.ninja ]] || cmake --preset windows-release >/dev/null
    cmake --build --preset windows-release --target tarnwick >/dev/null
    exe=$PWD/build/windows-release/tarnwick.exe
  fi
  [[ -f $exe ]] || { echo "bench: $exe: no such file" >&2; return 1; }
  source scripts/lib/wine.sh
  wine_env build/windows-release
  wine_boot_start
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench.XXXXXX")
  # The reference: a program that writes one line with KERNEL32 alone (no C
  # runtime, no other DLL).
  cat >"$work/hello.c" <<'C'
#include <windows.h>
void start(void) {
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "hello, world\n", 13, &done, NULL);
  ExitProcess(0);
}
C
  x86_64-w64-mingw32-gcc -O2 -static -nostdlib -e start -o "$work/hello.exe" "$work/hello.c" \
    -lkernel32
  wine_ready
  local status=0
  python3 - "$exe" "$work/hello.exe" "${TARNWICK_BENCH_RUNS:-50}" <<'PY' || status=$?
import os
import statistics
import subprocess
import sys
import time

exe, hello, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])


def imports(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], check=True,
                         capture_output=True, text=True).stdout
    return sorted({l.split(":", 1)[1].strip() for l in out.splitlines() if "DLL Name:" in l})


def wall(argv):
    start = time.perf_counter()
    done = subprocess.run(["wine"] + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("bench: wine %s exited with %d" % (" ".join(argv), done.returncode))
    return took


for argv in ([hello], [exe, "--version"]):  # warm the prefix and the page cache
    wall(argv)
hello_s, tarnwick_s = [], []
for _ in range(pairs):
    hello_s.append(wall([hello]))
    tarnwick_s.append(wall([exe, "--version"]))
h, t = statistics.median(hello_s), statistics.median(tarnwick_s)
print("Windows start-up under Wine (wall time, medians of %d paired runs):" % pairs)
print("  %-42s %9.1f ms  imports %s" % ("hello.exe, static", h * 1000, " ".join(imports(hello))))
print("  %-42s %9.1f ms  imports %s" % ("tarnwick.exe --version", t * 1000, " ".join(imports(exe))))
ratio = t / h
print("  %-42s %9.2fx     (goal 1.15x: %s)"
      % ("ratio", ratio, "within goal" if ratio <= 1.15 else "OVER goal"))
load = os.getloadavg()[0]
if load > os.cpu_count():
    print("  note: load average %.1f on %d processors: the times are noisy" % (load, os.cpu_count()))
PY
  wine_stop
  rm -rf "$work"
  return "$status"
}
