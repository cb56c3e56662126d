"""Ending the program: OK, Cancel and the close box, idle and during a run,
closing it while the system menu's menu mode is still on, and the refusal of
a word on the command line."""

from harness import IDC_RENDER, IDCANCEL, IDOK, VeskTestCase, run, tool_env, wctl
from test_about_keys import open_system_menu


class EndTest(VeskTestCase):
    def end_each_way(self, ways, first=None, where=''):
        """For each way, idle and during a run: does `first`, ends the program
        that way and checks that it ended with status 0 and left nothing."""
        for name, end in ways.items():
            for rendering in (False, True):
                how = '%s%s %s' % (name, where, 'during a run' if rendering else 'while idle')
                with self.subTest(how):
                    vesk = self.start()
                    try:
                        if rendering:
                            vesk.click(IDC_RENDER)
                            self.assertIsNotNone(vesk.wait_for_pass(0, 5), 'no run to end')
                        if first:
                            first(vesk)
                        end(vesk)
                        self.assert_ends_cleanly(vesk, how)
                    finally:
                        vesk.kill()  # a hung one must not spoil the next case

    def test_each_way_of_ending_exits_with_status_zero_and_leaves_nothing(self):
        self.end_each_way({'OK': lambda v: v.click(IDOK), 'Cancel': lambda v: v.click(IDCANCEL),
                           'the close box': lambda v: v.click_close_box()})

    def test_closing_after_one_escape_from_the_system_menu_ends_the_program(self):
        # One Escape closes the popup but leaves the window in menu mode, whose
        # loop runs inside the dialog's; a close that arrives there must still
        # end the program.
        def menu_then_escape(vesk):
            open_system_menu(self, vesk)
            vesk.key('Escape')
        self.end_each_way({'the window manager\'s close': lambda v: run(['wmctrl', '-i', '-c', str(v.win)],
                                                                         env=tool_env()),
                           'OK': lambda v: v.click(IDOK), 'Alt+F4': lambda v: v.key('alt+F4')},
                          menu_then_escape, ' after Escape in the system menu')


class RefusalTest(VeskTestCase):
    def test_a_refused_word_is_quoted_as_typed_in_a_narrow_box_and_ends_with_status_two(self):
        # Each would be taken for /converge, or quoted mangled, if the program
        # read its command line in the ANSI code page (932 here).
        long_word = 'x' * 30000
        cases = [('/converg\u00eb', '/converg\u00eb'), ('-CONVERG\u00c9', '-CONVERG\u00c9'),
                 ('\u65e5\u672c\u8a9e\u00fc', '\u65e5\u672c\u8a9e\u00fc'), (long_word, 'x' * 40 + '\u2026')]
        for word, quoted in cases:
            with self.subTest(word[:20]):
                vesk = self.start(args=[word])
                try:
                    texts = [line.split(None, 4)[4] for line in wctl('children', 'main')
                             if line.split()[1] == 'Static' and len(line.split(None, 4)) > 4]
                    self.assertIn('Vesk: unknown option "%s": the one option is /converge' % quoted, texts)
                    _, _, w, _, _, _ = vesk.geometry()
                    self.assertLess(w, 640, 'the message box is %d px wide' % w)
                    vesk.activate()
                    vesk.key('Return')
                    self.assertEqual(vesk.wait_exit(), 2, 'exit status after the refusal')
                finally:
                    vesk.kill()
