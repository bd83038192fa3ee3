#!/bin/sh
# Kavrel of the run directory. The paths inside a settings file are relative to
# the working directory: the shipped settings files work when started from the
# run directory (../lib/kavrel-brevan from this launcher).
exec "$(dirname -- "$(readlink -f -- "$0")")/../lib/kavrel-brevan/Kavrel" "$@"
