#!/bin/sh
# The session bus of one test. The services it starts inherit its output; with
# that output on /dev/null, a service that outlives the test cannot keep the
# test's output open (CTest waits for it to close).
exec dbus-daemon "$@" >/dev/null 2>&1
