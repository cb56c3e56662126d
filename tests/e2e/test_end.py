"""Ending the program: OK, Cancel and the close box, idle and during a run,
and closing it while the system menu's menu mode is still on."""

from harness import IDC_RENDER, IDCANCEL, IDOK, VeskTestCase, run, tool_env
from test_about_keys import open_system_menu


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

    def test_closing_after_one_escape_from_the_system_menu_ends_the_program(self):
        # One Escape closes the popup but leaves the window in menu mode, whose
        # loop runs inside the dialog's; a close that arrives there must still
        # end the program.
        ways = {'the window manager\'s close': lambda v: run(['wmctrl', '-i', '-c', str(v.win)], env=tool_env()),
                'OK': lambda v: v.click(IDOK)}
        for name, end in ways.items():
            for rendering in (False, True):
                how = '%s after Escape in the system menu %s' % (name, 'during a run' if rendering else 'while idle')
                with self.subTest(how):
                    vesk = self.start()
                    if rendering:
                        vesk.click(IDC_RENDER)
                        self.assertIsNotNone(vesk.wait_for_pass(0, 5), 'no run to end')
                    try:
                        open_system_menu(self, vesk)
                        vesk.key('Escape')
                        end(vesk)
                        self.assert_ends_cleanly(vesk, how)
                    finally:
                        vesk.kill()  # a hung one must not spoil the next case
