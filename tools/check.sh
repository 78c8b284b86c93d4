#!/bin/sh
# R CMD check --as-cran --no-manual of the tarball that R CMD build makes,
# offline: no incoming-feasibility look-ups, and the future-timestamp check
# takes the local clock instead of asking a time server.  Exit status 1 on any ERROR or WARNING; the NOTEs
# that remain are listed.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
R=${R:-R}
rm -rf build/check && mkdir -p build/check
cd build/check || exit 2
$R CMD build --no-manual ../.. >build.log 2>&1 || { cat build.log; exit 1; }
_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  $R CMD check --as-cran --no-manual Tavrin_*.tar.gz >check.log 2>&1
log=Tavrin.Rcheck/00check.log
[ -f "$log" ] || { tail -40 check.log; exit 1; }
status_line=$(grep -E "^Status:" "$log" | tail -1)
grep -E -B1 -A12 "\.\.\. (NOTE|WARNING|ERROR)$" "$log" | sed -n '1,200p'
echo "check: ${status_line:-no status line}"
case "$status_line" in
  *ERROR*|*WARNING*|"") exit 1 ;;
esac
exit 0
