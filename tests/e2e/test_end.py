"""Ending the program: OK, Cancel and the close box, idle and during a run."""

from harness import IDC_RENDER, IDCANCEL, IDOK, VeskTestCase


class EndTest(VeskTestCase):
    def test_each_way_of_ending_exits_with_status_zero_and_leaves_nothing(self):
        ways = {'OK': lambda v: v.click(IDOK), 'Cancel': lambda v: v.click(IDCANCEL),
                'the close box': lambda v: v.click_close_box()}
        for name, end in ways.items():
            for rendering in (False, True):
                how = '%s %s' % (name, 'during a run' if rendering else 'while idle')
                with self.subTest(how):
                    vesk = self.start()
                    if rendering:
                        vesk.click(IDC_RENDER)
                        self.assertIsNotNone(vesk.wait_for_pass(0, 5), 'no run to end')
                    end(vesk)
                    self.assert_ends_cleanly(vesk, how)
