"""Sizing, maximising and minimising the dialog, idle and during a run."""

import time

import images
from harness import (IDC_RENDER, IDOK, Config, VeskTestCase, outside_square_dirt, run, tool_env, wait_until,
                     xdotool)


class WindowTest(VeskTestCase):
    def resize(self, vesk, w, h):
        vesk.set_client_size(w, h)
        self.assertTrue(wait_until(lambda: vesk.geometry()[2:4] == (w, h), 5),
                        'client did not become %dx%d (is %dx%d)' % ((w, h) + vesk.geometry()[2:4]))

    def assert_clean_outside(self, vesk, picture, side, what):
        background = picture.pixel(2, picture.height - 2)  # below the buttons: never part of a square
        dirt = outside_square_dirt(picture, side, background)
        if dirt:
            images.save_comparison(Config.artifacts, what.replace(' ', '-'), picture, picture)
            self.fail('%s: %d pixels outside the %d-pixel square are not background %s'
                      % (what, dirt, side, background))

    def test_idle_square_refits_every_size_and_leaves_nothing_behind(self):
        vesk = self.start()
        # Large to small, so that each step shows whether the last square was wiped.
        for w, h, side in [(642, 532, 512), (386, 276, 256), (385, 275, 255), (300, 500, 170),
                           (250, 140, 120)]:
            self.resize(vesk, w, h)
            self.assertEqual(images.square_side(w, h), side)
            time.sleep(0.4)
            picture, _ = vesk.client_picture()
            shown = picture.crop(images.SQUARE_X, images.SQUARE_Y, side, side)
            self.assert_picture(shown, images.mapped(images.gradient(), side), 'idle-%dx%d' % (w, h),
                                'gradient at client %dx%d' % (w, h))
            self.assert_clean_outside(vesk, picture, side, 'idle after shrinking to %dx%d' % (w, h))
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

    def test_too_small_client_draws_nothing_during_a_run(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(0, 5))
        for w, h in [(400, 20), (130, 300)]:
            self.resize(vesk, w, h)
            n = vesk.wait_for_pass(vesk.pass_number(), 5)
            self.assertIsNotNone(vesk.wait_for_pass(n, 5), 'stopped counting at client %dx%d' % (w, h))
            picture, _ = vesk.client_picture()
            self.assert_clean_outside(vesk, picture, 0, 'run at client %dx%d' % (w, h))
        self.resize(vesk, 386, 276)
        self.assert_square_follows_title(vesk, 'after-too-small')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after a client too small')

    def test_shrinking_during_a_run_refits_and_wipes_the_old_square(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(0, 5))
        self.resize(vesk, 300, 500)
        _, _, (w, h) = self.assert_square_follows_title(vesk, 'run-300x500')
        self.assertEqual((w, h), (300, 500))
        picture, _ = vesk.client_picture()
        self.assert_clean_outside(vesk, picture, 170, 'run after shrinking to 300x500')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

    def test_maximise_and_restore_during_a_run(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(0, 5))
        run(['wmctrl', '-i', '-r', str(vesk.win), '-b', 'add,maximized_vert,maximized_horz'], env=tool_env())
        self.assertTrue(wait_until(lambda: vesk.geometry()[5], 5), 'not maximised')
        _, _, (w, h) = self.assert_square_follows_title(vesk, 'run-maximised')
        self.assertGreater(images.square_side(w, h), 800, 'maximised client is only %dx%d' % (w, h))
        run(['wmctrl', '-i', '-r', str(vesk.win), '-b', 'remove,maximized_vert,maximized_horz'], env=tool_env())
        self.assertTrue(wait_until(lambda: not vesk.geometry()[5], 5), 'still maximised')
        vesk.wait_for_pass(vesk.pass_number(), 5)
        self.assertIsNotNone(vesk.wait_for_pass(vesk.pass_number(), 5))
        picture, (w, h) = vesk.client_picture()
        self.assert_clean_outside(vesk, picture, images.square_side(w, h), 'run after leaving maximised')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

    def test_minimise_and_restore_during_a_run_keep_counting(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(0, 5))
        xdotool('windowminimize', vesk.win)
        self.assertTrue(wait_until(lambda: vesk.geometry()[4], 5), 'not minimised')
        n = vesk.wait_for_pass(vesk.pass_number(), 5)
        self.assertIsNotNone(vesk.wait_for_pass(n, 5), 'title stopped counting while minimised')
        run(['wmctrl', '-i', '-a', str(vesk.win)], env=tool_env())
        self.assertTrue(wait_until(vesk.restored, 5), 'not restored')
        self.assert_square_follows_title(vesk, 'after-restore')
        self.assertTrue(vesk.running())
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after minimise and restore')

