"""A soak: bursts of clicks, resizes, minimising and the About box during one
long run, with the resident memory sampled throughout and its growth fitted
to a line. VESK_STORM_SECONDS sets its length (60 s by default)."""

import json
import os
import threading
import time

import images
from harness import IDC_RENDER, IDOK, Config, VeskTestCase, run, tool_env, wait_until, wctl, xdotool

SIZES = [(700, 560), (386, 276), (300, 500), (900, 700), (400, 20), (571, 444)]
SAMPLE_EVERY = 1.0
# The memory a run settles into is reached within this many seconds; the
# growth is fitted over the samples after it.
SETTLED_AFTER = 15.0
# Bounds on the fitted growth. Resizes and the About box move the resident
# memory up and down by a MiB or two, which leaves the slope of a minute's
# samples uncertain by about 0.75 MiB a minute; the bounds sit at four times
# that, about 45 clicks a minute. A leak of 64 KiB a click, or 3 MiB a minute
# from any cause, fails (two readings 8 MiB apart did before).
MAX_KIB_PER_CLICK = 64
MAX_KIB_PER_MINUTE = 3 * 1024


def slope(points):
    """Least-squares slope of y over x."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else 0.0


class StormTest(VeskTestCase):
    def test_storm_of_input_during_a_long_run(self):
        vesk = self.start()
        samples, stop = [], threading.Event()
        started = time.monotonic()

        clicks = 0

        def sample():
            while not stop.is_set() and vesk.running():
                try:
                    samples.append((time.monotonic() - started, clicks, vesk.rss_kib()))
                except (OSError, RuntimeError):
                    break
                stop.wait(SAMPLE_EVERY)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        self.addCleanup(stop.set)

        bursts, abouts = 0, 0
        vesk.click(IDC_RENDER)
        clicks += 1
        self.assertIsNotNone(vesk.wait_for_pass(0, 5), 'the first run did not start')
        # Past the nesting bound of 32 however short the storm is asked to be.
        while time.monotonic() - started < Config.storm_seconds or clicks <= 32:
            self.assertTrue(vesk.running(), 'Vesk.exe ended during the storm (status %s)' % vesk.proc.returncode)
            bursts += 1
            for _ in range(4):
                vesk.click(IDC_RENDER)
                clicks += 1
                time.sleep(0.2)
            w, h = SIZES[bursts % len(SIZES)]
            vesk.set_client_size(w, h)
            if h < 150:  # too small to show the buttons: let a slice paint it, then make room again
                time.sleep(1.2)
                vesk.set_client_size(571, 444)
            if bursts % 2 == 0:
                xdotool('windowminimize', vesk.win)
                time.sleep(0.5)
                run(['wmctrl', '-i', '-a', str(vesk.win)], env=tool_env())
                self.assertTrue(wait_until(vesk.restored, 5), 'not restored during the storm')
            if bursts % 3 == 0:
                vesk.sys_command(0x10)
                self.assertTrue(wait_until(lambda: wctl('ctl', 'about', IDOK, check=False), 5),
                                'the About box did not open during the storm')
                x, y, bw, bh = map(int, wctl('ctl', 'about', IDOK)[0].split())
                xdotool('mousemove', x + bw // 2, y + bh // 2, 'click', '1')
                self.assertTrue(wait_until(lambda: not wctl('ctl', 'about', IDOK, check=False), 5),
                                'the About box did not close during the storm')
                abouts += 1
            # Between bursts the run must go on counting.
            n = vesk.wait_for_pass(vesk.pass_number() or 0, 10)
            self.assertIsNotNone(vesk.wait_for_pass(n or 0, 10), 'the title stopped counting after burst %d' % bursts)
        # However deep the storm nested and unwound its runs, the one left
        # still paints.
        squares = [self.square_between_titles(vesk)[2] for _ in range(2)]
        self.assertIsNotNone(images.first_difference(*squares), 'the square was not redrawn after the storm')
        passes = vesk.pass_number()
        stop.set()
        sampler.join(10)
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after the storm')

        settled = [s for s in samples if s[0] >= SETTLED_AFTER]
        self.assertGreaterEqual(len(settled), 10, 'too few memory samples after %.0f s' % SETTLED_AFTER)
        per_minute = 60 * slope([(t, rss) for t, _, rss in settled])
        per_click = slope([(c, rss) for _, c, rss in settled])
        figures = {'seconds': round(time.monotonic() - started), 'clicks': clicks, 'bursts': bursts,
                   'about_boxes': abouts, 'passes': passes, 'rss_kib_settled': settled[0][2],
                   'rss_kib_at_end': samples[-1][2], 'rss_kib_max': max(s[2] for s in samples),
                   'kib_per_minute': round(per_minute, 1), 'kib_per_click': round(per_click, 2),
                   'samples': len(samples)}
        os.makedirs(Config.artifacts, exist_ok=True)
        with open(os.path.join(Config.artifacts, 'storm.json'), 'w') as f:
            json.dump({'figures': figures, 'samples': samples}, f, indent=1)
        print('\nstorm:', json.dumps(figures), flush=True)
        what = 'resident memory grew by %.1f KiB a minute, %.2f KiB a click, from %.0f s to %.0f s (%d samples)' % (
            per_minute, per_click, settled[0][0], settled[-1][0], len(settled))
        self.assertLessEqual(per_click, MAX_KIB_PER_CLICK, what)
        self.assertLessEqual(per_minute, MAX_KIB_PER_MINUTE, what)
