"""Drives the real Vesk.exe under Wine from outside, as a person would: X
input through xdotool and wmctrl, the title from the window manager's
properties, pixels from screenshots. What X cannot tell (the client rectangle
in Win32 terms, where a button is, the keyboard focus) comes from wctl, a
small Win32 program run in the same Wine prefix.

scripts/test-e2e.sh prepares the display, the prefix and the programs and
passes them in the environment (see Config).
"""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

import images

# The picture hash of the known answers, as the packages' check computes it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'packages'))
from picture_hash import fnv1a64 as fnv1a  # noqa: E402


class Config:
    exe = os.environ.get('VESK_EXE', '')
    wctl = os.environ.get('VESK_WCTL', '')
    render = os.environ.get('VESK_RENDER', '')
    artifacts = os.environ.get('VESK_E2E_ARTIFACTS', 'e2e-artifacts')
    work = os.environ.get('VESK_E2E_WORK', 'e2e-work')
    storm_seconds = float(os.environ.get('VESK_STORM_SECONDS', '60'))
    # Where the screenshots for the README go; empty: artefacts only.
    docs = os.environ.get('VESK_E2E_DOCS', '')


# Every wine and X call is bounded, so that a stalled program or a modal loop
# can fail a test but never hang the suite.
CALL_TIMEOUT = 15
# A program still running this long after the click that ends it is hung.
EXIT_TIMEOUT = 10
IDOK, IDCANCEL, IDC_RENDER = 1, 2, 1000
TITLE_RE = re.compile(r'^(\d+)回目$')
# A converge run's: the same, then its readout after a dash, e.g.
# "1234回目 — 85.3 passes/s, noise 0.00121" or at a stop "2177回目 — noise 0.000495, clean 済".
CONVERGE_TITLE_RE = re.compile(r'^(\d+)回目(?: — (?:(\d+\.\d) passes/s)?(?:(?:, )?noise (\S+?))?(, clean)?( 済)?)?$')


def run(args, timeout=CALL_TIMEOUT, env=None, check=True):
    result = subprocess.run(['timeout', '-k', '2', str(timeout)] + args, stdin=subprocess.DEVNULL,
                            capture_output=True, env=env)
    if check and result.returncode != 0:
        raise RuntimeError('%s exited with %d: %s' % (' '.join(args), result.returncode,
                                                      result.stderr.decode(errors='replace').strip()))
    return result


def tool_env():
    # xprop and xdotool print UTF-8 under any UTF-8 locale; C.UTF-8 always exists.
    return dict(os.environ, LC_ALL='C.UTF-8')


def wctl(*args, check=True, locale='C.UTF-8'):
    """Runs the helper; returns its output lines (UTF-8, CRLF stripped)."""
    result = run(['wine', Config.wctl] + [str(a) for a in args], env=dict(tool_env(), LC_ALL=locale), check=False)
    if check and result.returncode != 0:
        raise RuntimeError('wctl %s exited with %d' % (' '.join(map(str, args)), result.returncode))
    return result.stdout.decode('utf-8').replace('\r', '').splitlines()


def wctl_picture(args, locale):
    """A text drawn by wctl (its `text` and `menutext` commands) in the given locale."""
    os.makedirs(Config.work, exist_ok=True)
    out = os.path.join(Config.work, 'wctl-text.ppm')
    run(['wine', Config.wctl] + [str(a) for a in args] + ['Z:' + out], env=dict(tool_env(), LC_ALL=locale))
    with open(out, 'rb') as f:
        return images.read_ppm(f.read())


def xdotool(*args):
    return run(['xdotool'] + [str(a) for a in args], env=tool_env()).stdout.decode('utf-8')


def wait_until(condition, timeout, interval=0.05):
    """Polls condition() until it returns something true; returns it, or None."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(interval)


def x_title(win):
    """The title as the window manager reads it: _NET_WM_NAME, strictly UTF-8."""
    result = run(['xprop', '-id', str(win), '-notype', '_NET_WM_NAME'], env=tool_env(), check=False)
    text = result.stdout.decode('utf-8')  # a mangled title fails here, loudly
    m = re.match(r'_NET_WM_NAME = "(.*)"\s*$', text, re.S)
    return m.group(1) if m else None


def screenshot():
    raw = run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], timeout=30).stdout
    return images.read_ppm(raw)


def wine_processes():
    """Unix pids of every other process that runs in this suite's Wine prefix."""
    prefix = os.environ['WINEPREFIX'].encode()
    pids = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) in (os.getpid(), os.getppid()):
            continue
        try:
            with open('/proc/%s/environ' % entry, 'rb') as f:
                env = f.read().split(b'\0')
        except OSError:
            continue
        if b'WINEPREFIX=' + prefix in env:
            pids.append(int(entry))
    return pids


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return None


class Vesk:
    """One run of Vesk.exe, from its window's appearance to its end."""

    def __init__(self, locale='ja_JP.UTF-8', args=()):
        # Only a backstop for a run the suite lost track of; the storm sets the longest run.
        limit = int(Config.storm_seconds) + 900
        env = dict(os.environ, LC_ALL=locale)
        env.pop('LANG', None)
        self.locale = locale
        # Whether its titles are a converge run's; a test that turns the mode
        # on by other means says so here.
        self.converge = '/converge' in args
        self.proc = subprocess.Popen(['timeout', '-k', '5', str(limit), 'wine', Config.exe] + list(args), env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.win = wait_until(self._find_window, 20, 0.1)
        if not self.win:
            self.kill()
            raise AssertionError('no window titled "Vesk" appeared within 20 s')
        self.pid = wait_until(self._find_pid, 5)

    def _find_window(self):
        if self.proc.poll() is not None:
            raise AssertionError('Vesk.exe ended before its window appeared (status %d)' % self.proc.returncode)
        found = run(['xdotool', 'search', '--onlyvisible', '--class', 'vesk.exe'], env=tool_env(), check=False)
        for win in found.stdout.decode().split():
            if x_title(win) == 'Vesk':
                return int(win)
        return None

    def _find_pid(self):
        for pid in wine_processes():
            if process_name(pid) == 'Vesk.exe':
                return pid
        return None

    # --- what a person sees ---

    def title(self):
        return x_title(self.win)

    def pass_number(self):
        """The number in the title "N回目" (in the converge mode with or
        without its readout), or None while it reads anything else."""
        m = (CONVERGE_TITLE_RE if self.converge else TITLE_RE).match(self.title() or '')
        return int(m.group(1)) if m else None

    def readout(self, title=None):
        """A converge title's (pass, passes per second, noise text, clean,
        stopped), rate and noise None where it has none; None for another title."""
        m = CONVERGE_TITLE_RE.match(title if title is not None else self.title() or '')
        if not m:
            return None
        return (int(m.group(1)), float(m.group(2)) if m.group(2) else None, m.group(3), bool(m.group(4)),
                bool(m.group(5)))

    def geometry(self):
        """(x, y, width, height, iconic, zoomed) of the client area, in screen pixels."""
        x, y, w, h, iconic, zoomed = map(int, wctl('geom', 'main')[0].split())
        return x, y, w, h, bool(iconic), bool(zoomed)

    def restored(self):
        """Whether the window is found and not minimised: False, not an error, while the
        window manager is still bringing it back and the helper cannot find it."""
        try:
            return not self.geometry()[4]
        except RuntimeError:
            return False

    def client_picture(self):
        x, y, w, h, _, _ = self.geometry()
        return screenshot().crop(x, y, w, h), (w, h)

    def rss_kib(self):
        with open('/proc/%d/status' % self.pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
        raise RuntimeError('no VmRSS for Vesk.exe')

    def running(self):
        return self.proc.poll() is None

    # --- what a person does ---

    def control_centre(self, control):
        x, y, w, h = map(int, wctl('ctl', 'main', control)[0].split())
        return x + w // 2, y + h // 2

    def click(self, control):
        x, y = self.control_centre(control)
        xdotool('mousemove', x, y, 'click', '1')

    def click_close_box(self):
        """Clicks the close button of openbox's title bar (right end, above the client area)."""
        x, y, w, _, _, _ = self.geometry()
        xdotool('mousemove', x + w - 9, y - 9, 'click', '1')

    def activate(self):
        xdotool('windowactivate', '--sync', self.win)

    def key(self, *keys):
        xdotool('key', '--clearmodifiers', *keys)

    def sys_command(self, command, lparam=None):
        wctl('sys', 'main', '%X' % command, *(['%X' % lparam] if lparam is not None else []))

    def set_client_size(self, w, h):
        wctl('size', 'main', w, h)

    # --- waiting ---

    def wait_for_pass(self, above=0, timeout=10):
        """Waits for a title N回目 with N > above; returns N, or None."""
        def newer():
            n = self.pass_number()
            return n if n is not None and n > above else None
        return wait_until(newer, timeout)

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """The exit status, or None if the program is still running after `timeout`."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        pid = getattr(self, 'pid', None)
        if pid and process_name(pid) == 'Vesk.exe':
            os.kill(pid, signal.SIGKILL)


class VeskTestCase(unittest.TestCase):
    """Starts a fresh Vesk for each test and makes sure it is gone afterwards."""

    locale = 'ja_JP.UTF-8'

    def start(self, locale=None, args=()):
        vesk = Vesk(locale or self.locale, args)
        self.addCleanup(vesk.kill)
        return vesk

    def assert_ends_cleanly(self, vesk, how):
        status = vesk.wait_exit()
        if status is None:
            self.fail('Vesk.exe still running %d s after %s (hung)' % (EXIT_TIMEOUT, how))
        self.assertEqual(status, 0, 'exit status after %s' % how)
        left = wait_until(lambda: not any(process_name(p) == 'Vesk.exe' for p in wine_processes()), 5)
        self.assertTrue(left, 'a Vesk.exe process is left after %s' % how)

    def square_between_titles(self, vesk, settle=0.3):
        """Waits for two new titles N回目 then M回目 and takes the square while
        M is still up. Returns (N, M, square, client size)."""
        for _ in range(4):
            before = vesk.wait_for_pass(vesk.pass_number() or 0, 10)
            after = vesk.wait_for_pass(before or 0, 10)
            self.assertIsNotNone(after, 'the title stopped counting')
            time.sleep(settle)
            picture, (w, h) = vesk.client_picture()
            if vesk.pass_number() == after:  # both reads inside one slice
                side = images.square_side(w, h)
                return before, after, picture.crop(images.SQUARE_X, images.SQUARE_Y, side, side), (w, h)
        self.fail('no screenshot fell inside one slice')

    def assert_square_follows_title(self, vesk, name, settle=0.3):
        """Checks the square pixel for pixel against vesk-render's pictures
        after the paint that follows a title N回目, mapped to the measured
        client size. Returns (N, passes shown, client size).

        Wine puts what the paint draws through GetDC on the screen when the
        program next pumps messages, after the next slice and its title M, and
        part of a long paint (a large square) even while it draws. So the
        screenshot, taken while M is up, shows the paint after N (N - 1
        passes: the title numbers the pass in progress), perhaps painted over
        from the top down to some row by the paint after M (M - 1 passes).
        A slice that ends right after a resolve shows N passes under the title
        N; that is as rare as the resolve is short beside a pass, and for it
        another pair of titles is taken, while a title one too low never shows
        N - 1 passes."""
        for _ in range(4):
            before, after, shown, (w, h) = self.square_between_titles(vesk, settle)
            if whole_pass_picture(before, after, shown) is not None:
                return before, before - 1, (w, h)
        self.assert_picture(shown, images.mapped(References.get(before - 1), shown.width), name,
                            'titles %d回目 then %d回目, client %dx%d, square %d: not the picture of %d '
                            'passes, nor partly painted over with %d'
                            % (before, after, w, h, shown.width, before - 1, after - 1))

    def assert_picture(self, shown, expected, name, what):
        """Pixel for pixel; on a difference writes both pictures and their difference."""
        diff = images.first_difference(shown, expected)
        if diff is None:
            return
        stem = images.save_comparison(Config.artifacts, name, shown, expected)
        x, y, got, want = diff
        self.fail('%s: %d pixels differ, the first at square (%d, %d): shown %s, expected %s; '
                  'see %s-{shown,expected,difference}.png'
                  % (what, images.count_differences(shown, expected), x, y, got, want, stem))


class References:
    """vesk-render's picture after N passes, rendered once per N and kept."""

    cache = {}

    @classmethod
    def path(cls, passes):
        return os.path.join(Config.work, 'passes-%d.png' % passes)

    @classmethod
    def prefetch(cls, *passes):
        os.makedirs(Config.work, exist_ok=True)
        jobs = [subprocess.Popen(['timeout', '600', Config.render, '--passes', str(n), '--output',
                                  cls.path(n), '--quiet'], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL)
                for n in set(passes) if n > 0 and not os.path.exists(cls.path(n))]
        for job in jobs:
            if job.wait() != 0:
                raise RuntimeError('vesk-render failed with status %d' % job.returncode)

    @classmethod
    def get(cls, passes):
        if passes == 0:
            return images.gradient()
        if passes not in cls.cache:
            cls.prefetch(passes)
            cls.cache[passes] = images.read_png(cls.path(passes))
        return cls.cache[passes]


def whole_pass_picture(before, after, shown, slice_may_end_at_resolve=False):
    """The passes of the whole-pass picture that the square `shown` is after
    the titles `before` then `after` (see assert_square_follows_title), or
    None. With slice_may_end_at_resolve, either title may also show its own
    number of passes."""
    side = shown.width
    spread = (1, 0) if slice_may_end_at_resolve else (1,)
    References.prefetch(*(n - d for n in (before, after) for d in spread))
    newer = [images.mapped(References.get(after - d), side) for d in spread]
    for passes in (before - d for d in spread):
        older = images.mapped(References.get(passes), side)
        if any(images.painted_over(shown, top, older) for top in newer + [older]):
            return passes
    return None


def outside_square_dirt(picture, side, background):
    """Pixels right of the button column that differ from the dialog's
    background and lie outside the square: what an earlier, larger square
    leaves behind when the window does not redraw after shrinking."""
    bg = bytes(background)
    dirty = 0
    for y in range(picture.height):
        line = picture.row(y, 110)
        for k in range(0, len(line), 3):
            x = 110 + k // 3
            inside = (images.SQUARE_X <= x < images.SQUARE_X + side and
                      images.SQUARE_Y <= y < images.SQUARE_Y + side)
            if not inside and line[k:k + 3] != bg:
                dirty += 1
    return dirty


def frame_extents(win):
    """(left, right, top, bottom) of the window manager's frame."""
    out = run(['xprop', '-id', str(win), '-notype', '_NET_FRAME_EXTENTS'], env=tool_env(), check=False)
    m = re.search(r'= (\d+), (\d+), (\d+), (\d+)', out.stdout.decode())
    return tuple(map(int, m.groups())) if m else (0, 0, 0, 0)


def save_window_shot(name, win, client):
    """A screenshot of one window with its frame, for the README."""
    x, y, w, h = client
    left, right, top, bottom = frame_extents(win)
    shot = screenshot().crop(x - left, y - top, w + left + right, h + top + bottom)
    directory = os.path.join(Config.artifacts, 'screenshots')
    os.makedirs(directory, exist_ok=True)
    images.write_png(os.path.join(directory, name + '.png'), shot)
