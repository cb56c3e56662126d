"""The program's commands as a person reaches them on any desktop: the
context menu from a right click and from the keyboard, the converge choice
kept across starts, a second Render that keeps the passes, Save through the
common dialog and Ctrl+C, each picture against vesk-render's."""

import filecmp
import os
import struct
import subprocess
import time

import images
from harness import IDC_RENDER, IDOK, Config, References, VeskTestCase, run, wait_until, wctl, x_title, xdotool
from test_about_keys import vesk_windows
from test_converge import Parallel, steady_title

SETTINGS_KEY = r'HKCU\Software\Vesk'


def forget_choice():
    run(['wine', 'reg', 'delete', SETTINGS_KEY, '/f'], check=False)


def stored_choice():
    """The DWORD "Converge" as `reg query` prints it, or None."""
    out = run(['wine', 'reg', 'query', SETTINGS_KEY, '/v', 'Converge'], check=False).stdout.decode(errors='replace')
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == 'Converge' and len(parts) >= 3:
            return int(parts[-1], 16)
    return None


def owned_dialog():
    """The visible dialog the render dialog owns (the Save dialog here), or None."""
    lines = wctl('geom', 'about', check=False)
    return lines[0] if lines else None


class ContextMenuTest(VeskTestCase):
    def setUp(self):
        forget_choice()
        self.addCleanup(forget_choice)
        os.makedirs(Config.work, exist_ok=True)

    def open_menu(self, vesk, how):
        """Opens the context menu by a right click on the square or by Shift+F10."""
        before = set(vesk_windows())
        if how == 'mouse':
            x, y, w, h, _, _ = vesk.geometry()
            side = images.square_side(w, h)
            xdotool('mousemove', x + images.SQUARE_X + side // 2, y + images.SQUARE_Y + side // 2, 'click', '3')
        else:
            vesk.activate()
            vesk.key('shift+F10')
        popup = wait_until(lambda: [w for w in vesk_windows() if w not in before and x_title(w) is None], 5)
        self.assertTrue(popup, 'the context menu did not open (%s)' % how)
        time.sleep(0.3)

    def choose(self, vesk, how, mnemonic):
        self.open_menu(vesk, how)
        xdotool('key', mnemonic)

    def save_as(self, vesk, how, name):
        """Saves through the menu and the Save dialog, typing the file's name.
        Returns the path and the pass number the title showed meanwhile."""
        path = os.path.join(Config.work, name)
        if os.path.exists(path):
            os.remove(path)
        self.choose(vesk, how, 's')
        self.assertTrue(wait_until(owned_dialog, 10), 'no Save dialog opened')
        time.sleep(0.5)
        shown = steady_title(vesk)
        self.assertIsNotNone(shown, 'the title kept changing with the Save dialog open')
        xdotool('type', '--delay', '10', 'Z:' + path.replace('/', '\\'))
        xdotool('key', 'Return')
        self.assertTrue(wait_until(lambda: os.path.exists(path) and owned_dialog() is None, 10),
                        'no %s after the Save dialog' % name)
        return path, shown

    def test_the_converge_choice_is_made_in_the_context_menu_kept_across_starts_and_saves_the_average(self):
        vesk = self.start()
        self.assertIsNone(stored_choice())
        self.choose(vesk, 'mouse', 'p')
        self.assertTrue(wait_until(lambda: stored_choice() == 1, 5), 'the context menu\'s item stored no choice')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

        # Started without /converge, the run is a converge run: its picture
        # is the parallel mode's, below.
        vesk = self.start()
        vesk.converge = True
        vesk.click(IDC_RENDER)
        before = vesk.wait_for_pass(20, 20)
        self.assertIsNotNone(before, 'the converge run did not count 20 passes within 20 s')
        vesk.click(IDC_RENDER)
        lowest = min(vesk.pass_number() or 0 for _ in range(20) if time.sleep(0.05) is None)
        self.assertGreaterEqual(lowest, before, 'a second Render went back to pass %d from %d' % (lowest, before))
        self.assertIsNotNone(vesk.wait_for_pass(lowest, 5), 'the run did not go on after the second Render')

        png, shown = self.save_as(vesk, 'mouse', 'converge.png')
        expected = Parallel.get(shown - 1)
        self.assert_same_png(png, os.path.join(Config.work, 'parallel-%d.png' % (shown - 1)), expected,
                             'saved at %d回目: vesk-render --mode parallel --passes %d' % (shown, shown - 1))
        pfm, shown = self.save_as(vesk, 'keyboard', 'converge.pfm')
        average = os.path.join(Config.work, 'parallel-average-%d.pfm' % (shown - 1))
        subprocess.run(['timeout', '600', Config.render, '--mode', 'parallel', '--passes', str(shown - 1),
                        '--output', os.devnull, '--average', average, '--quiet'], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(pfm, 'rb') as saved, open(average, 'rb') as expected:
            self.assertTrue(saved.read() == expected.read(),
                            'the saved average at %d回目 is not vesk-render\'s --average of %d passes'
                            % (shown, shown - 1))

        self.choose(vesk, 'keyboard', 'p')
        self.assertTrue(wait_until(lambda: stored_choice() == 0, 5), 'the item did not store its uncheck')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after saving')

    def copied(self):
        """The clipboard's CF_DIB as a picture, rows top to bottom; None while it has none."""
        dib = os.path.join(Config.work, 'clipboard.dib')
        if run(['wine', Config.wctl, 'clipdib', 'Z:' + dib], check=False).returncode != 0:
            return None
        with open(dib, 'rb') as f:
            data = f.read()
        size, width, height, _, bits = struct.unpack('<IiiHH', data[:16])
        self.assertEqual((width, height, bits), (256, 256, 24), 'not a 256 x 256 24-bit bottom-up DIB')
        rows = [data[size + (255 - r) * 768:size + (256 - r) * 768] for r in range(256)]
        return images.Picture(256, 256, b''.join(bytes(row[i + 2 - c] for i in range(0, 768, 3) for c in range(3))
                                                   for row in rows))

    def test_an_exact_run_copies_and_saves_the_picture_of_vesk_render(self):
        vesk = self.start()
        vesk.activate()
        vesk.key('ctrl+c')
        # Every pixel of the placeholder differs from its neighbours: a flip
        # or a swap of channels shows.
        self.assertTrue(wait_until(lambda: (self.copied() or images.Picture(0, 0, b'')).data ==
                                   images.gradient().data, 5),
                        'Ctrl+C did not put the placeholder on the clipboard')
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(2, 20), 'the exact run did not reach pass 2 within 20 s')
        # During the run the key reaches the program through the run's pump,
        # after the slice in progress.
        vesk.activate()
        vesk.key('ctrl+c')
        # Not polled meanwhile: the program's copy would find the clipboard
        # open by wctl and say so in a message box.
        time.sleep(2.5)
        self.assertTrue(wait_until(lambda: (self.copied() or images.gradient()).data != images.gradient().data, 5, 1),
                        'Ctrl+C during an exact run copied nothing new')

        # The title numbers the pass in progress, which the picture is before,
        # unless the slice ended right after a resolve.
        png, shown = self.save_as(vesk, 'keyboard', 'exact.png')
        References.prefetch(shown - 1, shown)
        passes = shown if filecmp.cmp(png, References.path(shown), shallow=False) else shown - 1
        self.assert_same_png(png, References.path(passes), References.get(passes),
                             'saved at %d回目: vesk-render --passes %d' % (shown, passes))
        self.assertIsNotNone(vesk.wait_for_pass(shown, 20), 'the exact run did not go on after the save')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK during an exact run')

    def assert_same_png(self, saved, expected_path, expected, what):
        """Pixel for pixel, then byte for byte: Wine's WIC encodes with libpng's
        defaults, as vesk-render does (Windows' own encoder need not)."""
        self.assert_picture(images.read_png(saved), expected, 'saved-' + os.path.basename(saved), what)
        self.assertTrue(filecmp.cmp(saved, expected_path, shallow=False),
                        '%s: the same pixels, other bytes' % what)
