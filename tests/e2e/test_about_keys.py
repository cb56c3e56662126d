"""The About box through the system menu, and the keyboard in and out of a run."""

import time

import images
from harness import (IDC_RENDER, IDCANCEL, IDOK, Config, VeskTestCase, run, save_window_shot, screenshot,
                     tool_env, wait_until, wctl, wctl_picture, x_title, xdotool)

SC_KEYMENU = 0xF100
ABOUT_CAPTION = 'Veskのﾊﾞｰｼﾞｮﾝ情報'
ABOUT_ITEM = 'Vesk のﾊﾞｰｼﾞｮﾝ情報(&A)...'


def about_version_text():
    """The About box's version line for the version vesk-render reports: the
    two programs are made from one version, and the box shows major.minor."""
    line = run([Config.render, '--version']).stdout.decode().strip()
    major, minor = line.split()[-1].split('.')[:2]
    return 'Vesk Version %s.%s' % (major, minor)


def vesk_windows():
    found = run(['xdotool', 'search', '--onlyvisible', '--class', 'vesk.exe'], env=tool_env(), check=False)
    return [int(w) for w in found.stdout.decode().split()]


def open_system_menu(test, vesk):
    """Opens the system menu the way Alt+Space does; returns the popup's X window."""
    before = set(vesk_windows())
    vesk.sys_command(SC_KEYMENU, 0x20)
    popup = wait_until(lambda: [w for w in vesk_windows() if w not in before and x_title(w) is None], 5)
    test.assertTrue(popup, 'the system menu did not open')
    time.sleep(0.3)
    return popup[0]


def window_rect(win):
    out = run(['xwininfo', '-id', str(win)], env=tool_env()).stdout.decode()
    field = lambda name: int(out.split(name + ':')[1].split()[0])
    return field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'), field('Height')


def last_menu_item(popup_picture):
    """The ink of the menu's last item and whether a separator lies right above it.

    Scans up from the bottom: past the frame, through the item's rows, to the
    first row that is a full-width line (the separator)."""
    p = popup_picture
    background = p.pixel(p.width // 2, p.height - 4)
    inner = range(6, p.width - 6)
    bg = bytes(background)

    def full_line(y):
        row = p.row(y)
        return sum(row[3 * x:3 * x + 3] != bg for x in inner) > 0.9 * len(inner)

    y = p.height - 1
    while y > 0 and full_line(y):
        y -= 1
    bottom = y
    while y > 0 and not full_line(y):
        y -= 1
    separator = y > 0 and bottom - y < 40
    return images.ink_box(p, background, 6, y + 1, p.width - 6, bottom + 1), background, separator


def assert_menu_item_is(test, popup, text, locale, face=None):
    """The last item looks like `text` drawn with the menu font, or with its
    size in `face`: a font named outright, which no fault of the menu font's
    choice can share."""
    x, y, w, h = window_rect(popup)
    shot = screenshot().crop(x, y, w, h)
    box, background, separator = last_menu_item(shot)
    test.assertTrue(separator, 'no separator right above the last item of the system menu')
    test.assertIsNotNone(box, 'the last item of the system menu is blank')
    rendered = wctl_picture(['menutext', w, 40, text.encode().hex()] + ([face] if face else []), locale)
    want = images.ink_box(rendered, rendered.pixel(0, 0))
    shown = shot.crop(*box)
    expected = rendered.crop(*want)
    if (box[2], box[3]) != (want[2], want[3]) or images.first_difference(shown, expected):
        images.save_comparison(Config.artifacts, 'menu-item-' + locale, shown, expected)
        test.fail('the system menu\'s last item does not look like %r drawn with %s '
                  '(ink %dx%d, expected %dx%d); see %s/menu-item-%s-*.png'
                  % (text, face or 'the menu font', box[2], box[3], want[2], want[3], Config.artifacts, locale))


class AboutTest(VeskTestCase):
    def open_about(self, vesk):
        vesk.sys_command(0x10)
        found = wait_until(lambda: wctl('children', 'about', check=False), 5)
        self.assertTrue(found, 'the About box did not open')
        win = wait_until(lambda: [w for w in vesk_windows() if x_title(w) == ABOUT_CAPTION], 5)
        self.assertTrue(win, 'no window captioned %r' % ABOUT_CAPTION)
        return win[0], found

    def test_system_menu_ends_with_the_about_item_which_opens_the_about_box(self):
        vesk = self.start()
        popup = open_system_menu(self, vesk)
        assert_menu_item_is(self, popup, ABOUT_ITEM, self.locale)
        # From the highlighted first item, Up wraps to the last.
        vesk.key('Up', 'Return')
        win = wait_until(lambda: [w for w in vesk_windows() if x_title(w) == ABOUT_CAPTION], 5)
        self.assertTrue(win, 'choosing the last item did not open a window captioned %r' % ABOUT_CAPTION)
        children = [line.split(None, 4) for line in wctl('children', 'about')]
        texts = [c[4] if len(c) > 4 else '' for c in children]
        self.assertIn(about_version_text(), texts)
        self.assertTrue(any(c[1] == 'Static' and c[3] == '1' for c in children), 'no icon in the About box')
        self.assertIn('OK', texts)
        x, y, w, h = window_rect(win[0])
        save_window_shot('about', win[0], (x, y, w, h))
        xdotool('key', 'Return')
        self.assertTrue(wait_until(lambda: not wctl('children', 'about', check=False), 5), 'Enter left it open')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after the About box')

    def test_about_box_pauses_the_run_until_closed_each_way(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(0, 5))
        for how in ['OK', 'Return', 'Escape', 'close box']:
            win, _ = self.open_about(vesk)
            paused_at = vesk.pass_number()
            time.sleep(2.5)  # more than two slices
            self.assertEqual(vesk.pass_number(), paused_at, 'rendering went on behind the About box')
            if how == 'OK':
                x, y, w, h = map(int, wctl('ctl', 'about', IDOK)[0].split())
                xdotool('mousemove', x + w // 2, y + h // 2, 'click', '1')
            elif how == 'close box':
                x, y, w, _ = window_rect(win)
                xdotool('mousemove', x + w - 9, y - 9, 'click', '1')
            else:
                xdotool('windowactivate', '--sync', win)
                xdotool('key', how)
            self.assertTrue(wait_until(lambda: not wctl('children', 'about', check=False), 5),
                            'the About box did not close with %s' % how)
            self.assertIsNotNone(vesk.wait_for_pass(paused_at, 5), 'rendering did not resume after %s' % how)
        vesk.click(IDCANCEL)
        self.assert_ends_cleanly(vesk, 'Cancel after the About box')



class KeysTest(VeskTestCase):
    def focus(self):
        return int(wctl('focus', 'main')[0])

    def test_enter_escape_and_tab_do_nothing_during_a_run(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        n = vesk.wait_for_pass(0, 5)
        self.assertIsNotNone(n)
        vesk.activate()
        focus = self.focus()
        for key in ['Tab', 'Return', 'Escape']:
            vesk.key(key)
            n = vesk.wait_for_pass(n, 5)
            n = vesk.wait_for_pass(n, 5)  # the key has surely been pumped by now
            self.assertIsNotNone(n, '%s during a run stopped the title' % key)
            self.assertTrue(vesk.running(), '%s during a run ended the program' % key)
            self.assertEqual(self.focus(), focus, '%s during a run moved the focus' % key)
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

    def test_tab_moves_between_buttons_and_escape_ends_while_idle(self):
        vesk = self.start()
        vesk.activate()
        self.assertEqual(self.focus(), IDOK, 'OK should have the focus at start')
        for expected in [IDCANCEL, IDC_RENDER, IDOK]:
            vesk.key('Tab')
            self.assertTrue(wait_until(lambda: self.focus() == expected, 3),
                            'Tab moved the focus to %d, not %d' % (self.focus(), expected))
        self.assertEqual(vesk.title(), 'Vesk', 'Tab started something')
        vesk.key('Escape')
        self.assert_ends_cleanly(vesk, 'Escape while idle')


class AboutKeysDuringAConvergeRunTest(VeskTestCase):
    def test_enter_held_or_sent_to_the_about_box_closes_only_the_box(self):
        # During a converge run the dialog's own loop is in charge, where Enter
        # is OK: a repeat of the Enter that closed the box, reaching the dialog
        # once it is active again, ended the program. Two ways give one: Enter
        # held past the repeat delay, and xdotool's Enter sent to the box's
        # window, whose release goes to a window already gone.
        def held(win):
            xdotool('windowactivate', '--sync', win)
            xdotool('keydown', 'Return')
            time.sleep(1.2)
            xdotool('keyup', 'Return')

        def sent(win):
            # xdotool fails on the release (BadWindow: the box is gone by
            # then), which leaves Return down in the X server, repeating: a
            # key held for ever, until the release at the end of the test.
            run(['xdotool', 'key', '--window', win, 'Return'], env=tool_env(), check=False)

        vesk = self.start(args=['/converge'])
        vesk.click(IDC_RENDER)
        self.assertIsNotNone(vesk.wait_for_pass(0, 5), 'no converge run')
        for how, press in [('held', held), ('sent to its window', sent)]:
            vesk.sys_command(0x10)
            win = wait_until(lambda: [w for w in vesk_windows() if x_title(w) == ABOUT_CAPTION], 5)
            self.assertTrue(win, 'the About box did not open')
            time.sleep(0.3)
            press(str(win[0]))
            self.assertTrue(wait_until(lambda: not wctl('children', 'about', check=False), 5),
                            'Enter %s left the About box open' % how)
            time.sleep(1.5)  # past the repeat delay
            self.assertTrue(vesk.running(), 'Enter %s to the About box ended the program' % how)
            self.assertIsNotNone(vesk.wait_for_pass(vesk.pass_number() or 0, 5), 'the run did not go on')
            if press is sent:
                xdotool('keyup', 'Return')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK after the About box')
