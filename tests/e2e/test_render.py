"""Start-up, the render loop as seen from outside, and a second click."""

import time

import images
from harness import IDC_RENDER, IDOK, IDCANCEL, VeskTestCase, save_window_shot, wctl


class StartTest(VeskTestCase):
    def test_opens_titled_vesk_with_the_buttons_and_the_gradient(self):
        vesk = self.start()
        self.assertEqual(vesk.title(), 'Vesk')
        buttons = {int(line.split()[0]): line.split(None, 4)[4] for line in wctl('children', 'main')}
        self.assertEqual(buttons, {IDOK: 'OK', IDCANCEL: 'ｷｬﾝｾﾙ', IDC_RENDER: 'Render'})
        # Nothing paints before the first WM_PAINT has been handled.
        time.sleep(0.5)
        picture, (w, h) = vesk.client_picture()
        side = images.square_side(w, h)
        self.assertGreater(side, 0, 'client %dx%d leaves no room for the square' % (w, h))
        shown = picture.crop(images.SQUARE_X, images.SQUARE_Y, side, side)
        self.assert_picture(shown, images.mapped(images.gradient(), side), 'start-gradient',
                            'placeholder gradient at client %dx%d' % (w, h))
        corners = [shown.pixel(0, 0), shown.pixel(side - 1, 0), shown.pixel(0, side - 1), shown.pixel(side - 1, side - 1)]
        last = (side - 1) * 256 // side
        self.assertEqual(corners, [(255, 0, 0), (255, last, 0), (255, 0, last), (255, last, last)],
                         'red, yellow, magenta and white corners')
        x, y, w, h, _, _ = vesk.geometry()
        save_window_shot('dialog-idle', vesk.win, (x, y, w, h))


class RenderTest(VeskTestCase):
    def test_title_counts_passes_and_square_shows_vesk_render_picture(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        first = vesk.wait_for_pass(0, 5)
        self.assertIsNotNone(first, 'no title N回目 within 5 s of the click (title %r)' % vesk.title())
        self.assertGreaterEqual(first, 1)
        counted = [first]
        for i in range(3):
            n, shown, _ = self.assert_square_follows_title(vesk, 'render-%d' % i)
            self.assertGreater(n, counted[-1], 'titles %s do not count up' % counted)
            counted.append(n)
        x, y, w, h, _, _ = vesk.geometry()
        save_window_shot('dialog-render', vesk.win, (x, y, w, h))
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK during a run')

    def test_second_click_restarts_and_both_runs_unwind_on_stop(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        before = vesk.wait_for_pass(0, 5)
        self.assertIsNotNone(before)
        vesk.click(IDC_RENDER)
        # The click waits for the slice in progress; the next title is the
        # restarted pass, at least one higher.
        after = vesk.wait_for_pass(before, 5)
        self.assertIsNotNone(after, 'title stuck at %d after the second click' % before)
        self.assertGreaterEqual(after, before + 1)
        # The restart keeps the sums of the interrupted pass, so the square
        # no longer equals a whole-pass picture; it must keep changing.
        squares = []
        for _ in range(2):
            n = vesk.wait_for_pass(vesk.pass_number(), 5)
            self.assertIsNotNone(n, 'the title stopped counting after the second click')
            time.sleep(0.5)
            picture, (w, h) = vesk.client_picture()
            side = images.square_side(w, h)
            squares.append(picture.crop(images.SQUARE_X, images.SQUARE_Y, side, side))
        self.assertIsNotNone(images.first_difference(*squares), 'the square was not redrawn between two slices')
        vesk.click(IDCANCEL)
        self.assert_ends_cleanly(vesk, 'Cancel after two runs')
