#!/usr/bin/env python3
"""The converge run's speed under Wine beside vesk-render's parallel mode, and
how soon its square gets below a relMSE of 1e-3.

Run by run-program-timing.sh --converge, which provides the display, the Wine
prefix and the environment of the end-to-end harness (tests/e2e/harness.py).
Each round starts Vesk.exe /converge, sets its client to 386 x 276, clicks
Render and reads its title, the program's own count of passes: the time from
the click until the title passes THRESHOLD_PASSES + 1 (the square then shows
at least the passes that vesk-render's report needs below the bound), and the
passes per second between two titles SECONDS apart. Then vesk-render --mode
parallel --passes N renders on the same cores and its summary gives its
passes per second. Prints each round and the medians.

    converge_timing.py ROUNDS SECONDS RENDER_PASSES THRESHOLD_PASSES
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'e2e'))
from harness import Config, IDOK, IDC_RENDER, Vesk  # noqa: E402


def program_round(seconds, threshold):
    vesk = Vesk(args=['/converge'])
    try:
        vesk.set_client_size(386, 276)
        vesk.click(IDC_RENDER)
        clicked = time.monotonic()
        reached = vesk.wait_for_pass(above=threshold, timeout=120)
        to_threshold = time.monotonic() - clicked
        if reached is None:
            raise RuntimeError('the title of Vesk.exe did not pass %d' % threshold)
        first = vesk.wait_for_pass(above=vesk.pass_number(), timeout=10)
        begun = time.monotonic()
        time.sleep(seconds)
        last = vesk.wait_for_pass(above=vesk.pass_number(), timeout=10)
        ended = time.monotonic()
        vesk.click(IDOK)
        vesk.wait_exit()
        return (last - first) / (ended - begun), to_threshold
    finally:
        vesk.kill()


def render_rate(passes):
    out = subprocess.run([Config.render, '--mode', 'parallel', '--passes', str(passes), '--quiet',
                          '--output', os.path.join(Config.work, 'timing.png')],
                         check=True, capture_output=True).stdout.decode()
    return float(re.search(r'\(([\d.]+) passes/s\)', out).group(1))


def main():
    if len(sys.argv) != 5:
        sys.exit('usage: converge_timing.py ROUNDS SECONDS RENDER_PASSES THRESHOLD_PASSES')
    rounds, seconds, passes, threshold = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(Config.work, exist_ok=True)
    program, render, reach = [], [], []
    for r in range(rounds):
        rate, to_threshold = program_round(seconds, threshold)
        program.append(rate)
        reach.append(to_threshold)
        render.append(render_rate(passes))
        print('round %d: Vesk.exe /converge %.1f passes/s, past pass %d %.2f s after the click; '
              'vesk-render --mode parallel %.1f passes/s' % (r + 1, rate, threshold, to_threshold, render[-1]),
              flush=True)
    print('median: Vesk.exe %.1f passes/s, vesk-render %.1f passes/s, ratio %.3f; %d passes %.2f s after the click'
          % (statistics.median(program), statistics.median(render),
             statistics.median(program) / statistics.median(render), threshold, statistics.median(reach)))


if __name__ == '__main__':
    main()
