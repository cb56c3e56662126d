#!/usr/bin/env python3
"""The real program's passes per CPU second beside vesk-render's, on one core.

Run by run-program-timing.sh, which provides the display, the Wine prefix and
the environment of the end-to-end harness (tests/e2e/harness.py). Each round
starts Vesk.exe, pins every thread of its process to the core, sets its client
to 386 x 276, clicks Render, lets it warm up, then divides the CPU time its
process spends (utime + stime from /proc) by the passes its title counts in
that time (both read as the title changes, at the end of a slice); then it
runs vesk-render --passes N on the same core and divides its CPU time by N.
Prints both per round and the ratio of the medians.

    program_timing.py ROUNDS SECONDS CPU RENDER_PASSES
"""
import os
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'e2e'))
from harness import Config, IDOK, IDC_RENDER, Vesk  # noqa: E402

TICK = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def program_ms_per_pass(seconds, cpu):
    vesk = Vesk()
    try:
        subprocess.run(['taskset', '-a', '-p', '-c', cpu, str(vesk.pid)], check=True, capture_output=True)
        vesk.set_client_size(386, 276)
        vesk.click(IDC_RENDER)
        # The title changes once a slice, so both readings are taken as it
        # changes: the passes it counts and the CPU time then span the same slices.
        start_pass = vesk.wait_for_pass(above=2, timeout=30)
        start_cpu = cpu_seconds(vesk.pid)
        time.sleep(seconds)
        end_pass = vesk.wait_for_pass(above=vesk.pass_number() or 0, timeout=10)
        end_cpu = cpu_seconds(vesk.pid)
        if start_pass is None or end_pass is None:
            raise RuntimeError('the title of Vesk.exe stopped counting passes')
        vesk.click(IDOK)
        vesk.wait_exit()
        return (end_cpu - start_cpu) * 1e3 / (end_pass - start_pass), end_pass - start_pass
    finally:
        vesk.kill()


def render_ms_per_pass(passes, cpu):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(['taskset', '-c', cpu, Config.render, '--passes', str(passes), '--quiet',
                    '--output', os.path.join(Config.work, 'timing.png')], check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ((after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)) * 1e3 / passes


def main():
    if len(sys.argv) != 5:
        sys.exit('usage: program_timing.py ROUNDS SECONDS CPU RENDER_PASSES')
    rounds, seconds, cpu, passes = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    os.makedirs(Config.work, exist_ok=True)
    program, render = [], []
    for r in range(rounds):
        ms, counted = program_ms_per_pass(seconds, cpu)
        program.append(ms)
        render.append(render_ms_per_pass(passes, cpu))
        print('round %d: Vesk.exe %.2f ms of CPU a pass (%d passes counted), vesk-render %.2f ms'
              % (r + 1, ms, counted, render[-1]), flush=True)
    print('median: Vesk.exe %.2f ms, vesk-render %.2f ms; passes per CPU second, Vesk.exe / vesk-render: %.3f'
          % (statistics.median(program), statistics.median(render),
             statistics.median(render) / statistics.median(program)))


if __name__ == '__main__':
    main()
