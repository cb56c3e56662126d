"""Start-up, the render loop as seen from outside, a second click, and the
pictures the suite compares with."""

import time
import unittest

import images
from harness import (IDC_RENDER, IDOK, IDCANCEL, References, VeskTestCase, fnv1a, save_window_shot,
                     wctl, whole_pass_picture)

# The known answers of the native and Windows-side known-answer test: the
# display bytes after 1 and 10 passes from program start.
KNOWN_ANSWERS = {1: 0xaf628caad198dcbb, 10: 0x6c5b3fb24e2f3ee2}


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
        self.assertIsNotNone(vesk.wait_for_pass(0, 5))
        self.assert_square_follows_title(vesk, 'before-second-click')
        # The restart begins a new pass on the sums of the interrupted one,
        # so from then on the square is no whole-pass picture of vesk-render's
        # (a continuing run always shows one). A click that lands right after
        # a resolve interrupts nothing and looks like no restart; click again.
        squares = []
        for _ in range(3):
            vesk.click(IDC_RENDER)
            sample = self.square_between_titles(vesk, 0.5)
            squares.append(sample[2])
            if whole_pass_picture(*sample[:3], slice_may_end_at_resolve=True) is None:
                break
        else:
            self.fail('after three more clicks on Render the square still shows the picture of whole '
                      'passes under titles %d回目 then %d回目: the pass did not restart' % sample[:2])
        # And the restarted run goes on painting.
        sample = self.square_between_titles(vesk, 0.5)
        self.assertIsNotNone(images.first_difference(squares[-1], sample[2]),
                             'the square was not redrawn between two slices')
        vesk.click(IDCANCEL)
        self.assert_ends_cleanly(vesk, 'Cancel after the runs')


class ReferenceTest(unittest.TestCase):
    """The pictures the suite compares with, on their own: without these,
    a fault that vesk-render shares with Vesk.exe would pass every comparison."""

    def test_vesk_render_draws_the_known_answers(self):
        for passes, answer in KNOWN_ANSWERS.items():
            self.assertEqual(fnv1a(References.get(passes).data), answer, 'after %d passes' % passes)

    def test_a_title_one_too_low_fails_the_comparison(self):
        before, after = 4, 6
        side = 256
        older, newer = (images.mapped(References.get(n), side) for n in (before - 1, after - 1))
        partly = images.Picture(side, side, newer.data[:3 * side * 100] + older.data[3 * side * 100:])
        self.assertEqual(whole_pass_picture(before, after, older), before - 1)
        self.assertEqual(whole_pass_picture(before, after, partly), before - 1)
        # What a title one too low leaves on screen: one pass more than it should.
        lower = [images.mapped(References.get(n), side) for n in (before, after)]
        for shown in (lower[0], images.Picture(side, side, lower[1].data[:3 * side * 100] +
                                               lower[0].data[3 * side * 100:])):
            self.assertIsNone(whole_pass_picture(before, after, shown))
