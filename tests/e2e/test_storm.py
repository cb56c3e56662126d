"""A soak: bursts of clicks, resizes, minimising and the About box during one
long run, with the resident memory sampled throughout. VESK_STORM_SECONDS
sets its length (60 s by default)."""

import json
import os
import threading
import time

from harness import IDC_RENDER, IDOK, Config, VeskTestCase, run, tool_env, wait_until, wctl, xdotool

SIZES = [(700, 560), (386, 276), (300, 500), (900, 700), (400, 20), (571, 444)]
MEMORY_SLACK_KIB = 8 * 1024
SAMPLE_EVERY = 2.0


class StormTest(VeskTestCase):
    def test_storm_of_input_during_a_long_run(self):
        vesk = self.start()
        samples, stop = [], threading.Event()
        started = time.monotonic()

        def sample():
            while not stop.is_set() and vesk.running():
                try:
                    samples.append((time.monotonic() - started, vesk.rss_kib()))
                except (OSError, RuntimeError):
                    break
                stop.wait(SAMPLE_EVERY)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        self.addCleanup(stop.set)

        clicks, bursts, abouts = 0, 0, 0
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
                self.assertTrue(wait_until(lambda: not vesk.geometry()[4], 5), 'not restored during the storm')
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
        passes = vesk.pass_number()
        stop.set()
        sampler.join(10)
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after the storm')

        at_20 = min(samples, key=lambda s: abs(s[0] - 20.0))
        end = samples[-1]
        figures = {'seconds': round(time.monotonic() - started), 'clicks': clicks, 'bursts': bursts,
                   'about_boxes': abouts, 'passes': passes, 'rss_kib_at_20s': at_20[1],
                   'rss_kib_at_end': end[1], 'rss_kib_max': max(s[1] for s in samples),
                   'samples': len(samples)}
        os.makedirs(Config.artifacts, exist_ok=True)
        with open(os.path.join(Config.artifacts, 'storm.json'), 'w') as f:
            json.dump({'figures': figures, 'samples': samples}, f, indent=1)
        print('\nstorm:', json.dumps(figures), flush=True)
        self.assertGreater(clicks, 32, 'the storm did not pass the nesting bound')
        self.assertLessEqual(abs(end[1] - at_20[1]), MEMORY_SLACK_KIB,
                             'resident memory went from %d KiB at %.0f s to %d KiB at %.0f s'
                             % (at_20[1], at_20[0], end[1], end[0]))
