"""Runs one command and measures it: what the comparison scripts share."""
import os
import subprocess
import sys
import tempfile
import time


def timed(args, env):
    """Runs args; answers (wall s, user s, system s, peak RSS KiB, stdout, stderr).
    Exits with the command's error output when it fails."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(args, stdout=out, stderr=err, env=env)
        # wait4 gives this child's own CPU time and peak memory.
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    if code != 0:
        sys.exit(f"{args[0]} failed ({code}): {errors.decode(errors='replace')}")
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss, output, errors
