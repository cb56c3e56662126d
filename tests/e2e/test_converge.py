"""The converge run: started with /converge, its title and its readout, its
square against vesk-render's parallel mode, the About box's pause, its stop
when clean, and how soon OK ends it (a second Render: test_context_menu)."""

import os
import re
import subprocess
import time

import images
from harness import (IDC_RENDER, IDOK, Config, VeskTestCase, run, save_window_shot, tool_env, wait_until,
                     wctl, x_title, xdotool)
from test_about_keys import ABOUT_CAPTION, vesk_windows

IDM_ABOUT = 0x10
# A click on OK during a run is answered within this of the time it takes idle.
OK_LATENCY = 0.100
# The stop level the stop's test sets (the registry's advanced setting), so
# that the run stops within seconds on 2 cores: at pass 68, then 144.
TEST_CLEAN_NOISE = 0.00095
SETTINGS_KEY = r'HKCU\Software\Vesk'


def noise_target_stop(target):
    """Where `vesk-render --mode parallel --noise-target` stops: (passes, its noise figure)."""
    os.makedirs(Config.work, exist_ok=True)
    out = subprocess.run(['timeout', '600', Config.render, '--mode', 'parallel', '--noise-target', repr(target),
                          '--passes', '100000', '--output', os.path.join(Config.work, 'noise-target.png'), '--quiet'],
                         check=True, stdin=subprocess.DEVNULL, capture_output=True)
    line = (out.stdout + out.stderr).decode()
    m = re.search(r'(\d+) parallel passes .*, noise (\S+), at the noise target', line)
    if not m:
        raise RuntimeError('no stop at the noise target in: %s' % line)
    return int(m.group(1)), m.group(2)


def cpu_seconds(pid):
    """The user and system time of a process so far."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


class Parallel:
    """vesk-render --mode parallel --passes N (its default seed and
    estimator, which the program's converge run uses), rendered once per N."""

    cache = {}

    @classmethod
    def get(cls, passes):
        if passes not in cls.cache:
            os.makedirs(Config.work, exist_ok=True)
            path = os.path.join(Config.work, 'parallel-%d.png' % passes)
            subprocess.run(['timeout', '600', Config.render, '--mode', 'parallel', '--passes', str(passes),
                            '--output', path, '--quiet'], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
            cls.cache[passes] = images.read_png(path)
        return cls.cache[passes]


def about_window():
    found = [w for w in vesk_windows() if x_title(w) == ABOUT_CAPTION]
    return found[0] if found else None


def viewable(win):
    out = run(['xwininfo', '-id', str(win)], env=tool_env(), check=False)
    return out.returncode == 0 and b'IsViewable' in out.stdout


def steady_title(vesk, quiet=0.6, timeout=10):
    """The title once it has stayed the same for `quiet` seconds, or None."""
    def settled():
        first = vesk.pass_number()
        time.sleep(quiet)
        return first if first is not None and vesk.pass_number() == first else None
    return wait_until(settled, timeout, 0)


class ConvergeTest(VeskTestCase):
    def start_converging(self):
        vesk = self.start(args=['/converge'])
        vesk.click(IDC_RENDER)
        first = vesk.wait_for_pass(0, 5)
        self.assertIsNotNone(first, 'no title N回目 within 5 s of the click (title %r)' % vesk.title())
        return vesk

    def test_about_box_pauses_the_run_on_the_picture_of_vesk_render_parallel(self):
        vesk = self.start_converging()
        counted = vesk.wait_for_pass(vesk.pass_number() + 20, 20)
        self.assertIsNotNone(counted, 'the title did not count 20 passes on within 20 s')
        for attempt in range(2):
            vesk.sys_command(IDM_ABOUT)
            box = wait_until(about_window, 5)
            self.assertTrue(box, 'the About box did not open')
            # Out of the square's way: it opens over the dialog's corner.
            xdotool('windowmove', '--sync', box, 900, 800)
            paused = steady_title(vesk)
            self.assertIsNotNone(paused, 'the title kept changing with the About box open')
            time.sleep(0.3)
            picture, (w, h) = vesk.client_picture()
            side = images.square_side(w, h)
            shown = picture.crop(images.SQUARE_X, images.SQUARE_Y, side, side)
            # The title numbers the pass in progress, the square shows the ones before it.
            self.assert_picture(shown, images.mapped(Parallel.get(paused - 1), side), 'converge-paused-%d' % attempt,
                                'paused at %d回目, client %dx%d: not vesk-render --mode parallel --passes %d'
                                % (paused, w, h, paused - 1))
            self.assertEqual(vesk.pass_number(), paused, 'the run went on behind the About box')
            x, y, w, h = map(int, wctl('ctl', 'about', IDOK)[0].split())
            xdotool('mousemove', x + w // 2, y + h // 2, 'click', '1')
            self.assertTrue(wait_until(lambda: about_window() is None, 5), 'the About box did not close')
            self.assertIsNotNone(vesk.wait_for_pass(paused, 5), 'the run did not resume after the About box')
        if Config.docs:
            # The README's picture is of a clean square: the run's own stop.
            self.assertTrue(wait_until(lambda: (vesk.readout() or (None,) * 5)[4], 300), 'no stop within 300 s')
        x, y, w, h, _, _ = vesk.geometry()
        save_window_shot('dialog-converge', vesk.win, (x, y, w, h))
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK during a converge run')

    def ok_latency(self, vesk):
        """From the click on OK to the window's unmapping, as the X server sees it."""
        x, y = vesk.control_centre(IDOK)
        xdotool('mousemove', x, y)
        clicked = time.monotonic()
        xdotool('click', '1')
        gone = wait_until(lambda: not viewable(vesk.win), 5, 0.001)
        latency = time.monotonic() - clicked
        self.assertTrue(gone, 'the window was still there 5 s after OK')
        return latency

    def test_ok_during_a_run_is_answered_within_100_ms_of_an_idle_program(self):
        # Wine and the window manager take about a tenth of a second to take
        # a window down after its EndDialog, idle or not: that part is measured
        # on an idle program and the run may add at most OK_LATENCY to it.
        idle = self.start()
        baseline = self.ok_latency(idle)
        self.assert_ends_cleanly(idle, 'OK while idle')
        vesk = self.start_converging()
        self.assertIsNotNone(vesk.wait_for_pass(vesk.pass_number() + 20, 20))
        latency = self.ok_latency(vesk)
        print('OK answered in %.0f ms during a converge run, %.0f ms idle' % (latency * 1e3, baseline * 1e3))
        self.assertLessEqual(latency - baseline, OK_LATENCY,
                             'OK during a converge run took %.0f ms, idle %.0f ms' % (latency * 1e3, baseline * 1e3))
        self.assert_ends_cleanly(vesk, 'OK during a converge run')

    def test_the_title_carries_the_readout_and_the_run_stops_by_itself_when_clean(self):
        run(['wine', 'reg', 'add', SETTINGS_KEY, '/v', 'CleanNoise', '/t', 'REG_SZ', '/d', repr(TEST_CLEAN_NOISE),
             '/f'])
        self.addCleanup(run, ['wine', 'reg', 'delete', SETTINGS_KEY, '/v', 'CleanNoise', '/f'], check=False)
        # vesk-render's stops first, so that it does not share the CPUs with the run watched.
        stops = [(level, noise_target_stop(level)) for level in (TEST_CLEAN_NOISE, TEST_CLEAN_NOISE / 2)]
        vesk = self.start_converging()
        seen = []

        def watching(field):
            # Polls the title, keeping each one seen, until its readout has `field`.
            def poll():
                title = vesk.title() or ''
                if not seen or seen[-1] != title:
                    seen.append(title)
                readout = vesk.readout(title)
                return readout if readout and readout[field] else None
            return poll
        for level, (passes, figure) in stops:
            at = wait_until(watching(4), 120)
            self.assertIsNotNone(at, 'the run did not stop within 120 s at the level %g; titles %r' % (level, seen))
            # The estimate, its figure and the picture of vesk-render's stop at that level.
            self.assertEqual(vesk.title(), '%d回目 — noise %s, clean 済' % (passes + 1, figure))
            time.sleep(0.5)
            spent = cpu_seconds(vesk.pid)
            time.sleep(2)
            spent = cpu_seconds(vesk.pid) - spent
            picture, (w, h) = vesk.client_picture()
            side = images.square_side(w, h)
            shown = picture.crop(images.SQUARE_X, images.SQUARE_Y, side, side)
            self.assert_picture(shown, images.mapped(Parallel.get(passes), side), 'converge-stop-%d' % passes,
                                'stopped at %d回目, client %dx%d: not vesk-render --mode parallel --passes %d'
                                % (passes + 1, w, h, passes))
            self.assertEqual(vesk.readout(), at, 'the title changed after the stop')
            # A run would keep a core busy all along; the dialog idles.
            self.assertLess(spent, 0.5, 'Vesk.exe used %.2f s of CPU in the 2 s after the stop' % spent)
            vesk.click(IDC_RENDER)
            self.assertIsNotNone(vesk.wait_for_pass(passes + 1, 20), 'a Render after the stop did not go on')
        # The rate shows while a run goes; on a slow machine the polls above may
        # have seen only the stops, so the run after the last Render is watched too.
        self.assertIsNotNone(wait_until(watching(1), 30), 'no passes per second in the titles %r' % seen)
        running = [vesk.readout(t) for t in seen]
        self.assertTrue(any(r and r[2] and not r[4] for r in running), 'no noise while running in %r' % seen)
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after the stop')
