"""Japanese text as a person sees it, under a Japanese and a non-Japanese locale.

The program's texts are code page 932; they reach Win32 as UTF-16 whatever
the ANSI code page is. Under C.UTF-8 (code page 1252) a narrow path would
show "?" or mojibake where the Japanese locale shows the right glyphs.

The pictures a screen is compared with are drawn with the fonts that the
prefix's settings choose, named outright (IPA P Gothic for the dialog font,
IPA Gothic for Wine's menu font), so that a locale's wrong choice of font,
such as one without Latin letters that draws boxes, cannot be shared by the
picture it is compared with."""

import time

import images
from harness import IDC_RENDER, IDCANCEL, IDOK, TITLE_RE, Config, VeskTestCase, screenshot, wctl, wctl_picture
from test_about_keys import ABOUT_ITEM, assert_menu_item_is, open_system_menu

DIALOG_FONT = ('ＭＳ Ｐゴシック', 9)
DIALOG_FACE, MENU_FACE = 'IPAPGothic', 'IPAGothic'


class JapaneseTextTest(VeskTestCase):
    locale = 'ja_JP.UTF-8'

    def test_fonts_in_use_have_every_glyph(self):
        face, points = DIALOG_FONT
        for text in ['ｷｬﾝｾﾙ', 'Veskのﾊﾞｰｼﾞｮﾝ情報', '1234567890回目', ABOUT_ITEM]:
            used, missing = wctl('glyphs', face, points, text.encode().hex(), locale=self.locale)
            self.assertEqual(int(missing), 0, '%s lacks glyphs for %r' % (used, text))
        for text in [ABOUT_ITEM, 'Restore Close Alt+F4']:
            used, missing = wctl('menuglyphs', text.encode().hex(), locale=self.locale)
            self.assertEqual(int(missing), 0, 'the menu font (%s) lacks glyphs for %r' % (used, text))
        # The faces the pictures are drawn with are there, whole.
        for face in [DIALOG_FACE, MENU_FACE]:
            used, missing = wctl('glyphs', face, points, ABOUT_ITEM.encode().hex(), locale=self.locale)
            self.assertEqual((used, int(missing)), (face, 0), 'the reference face %s' % face)

    def test_cancel_button_draws_its_glyphs(self):
        vesk = self.start()
        x, y, w, h = map(int, wctl('ctl', 'main', IDCANCEL)[0].split())
        time.sleep(0.3)
        button = screenshot().crop(x, y, w, h)
        rendered = wctl_picture(['text', DIALOG_FACE, DIALOG_FONT[1], w, h, 'ｷｬﾝｾﾙ'.encode().hex()], self.locale)
        # Inside the button's 3-D border, the ink is the text alone.
        box = images.ink_box(button, rendered.pixel(0, 0), 4, 4, w - 4, h - 4)
        want = images.ink_box(rendered, rendered.pixel(0, 0))
        self.assertIsNotNone(box, 'the Cancel button shows no text')
        shown, expected = button.crop(*box), rendered.crop(*want)
        if box[2:] != want[2:] or images.first_difference(shown, expected):
            stem = images.save_comparison(Config.artifacts, 'cancel-' + self.locale, shown, expected)
            self.fail('the Cancel button does not show ｷｬﾝｾﾙ in %s (ink %dx%d, expected %dx%d); '
                      'see %s-*.png' % (DIALOG_FACE, box[2], box[3], want[2], want[3], stem))
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

    def test_title_reads_as_utf8_from_outside(self):
        vesk = self.start()
        vesk.click(IDC_RENDER)
        n = vesk.wait_for_pass(0, 5)
        title = vesk.title()
        self.assertIsNotNone(n, 'title %r is not N回目' % title)
        self.assertRegex(title, TITLE_RE)
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')

    def test_about_item_draws_its_glyphs(self):
        vesk = self.start()
        popup = open_system_menu(self, vesk)
        assert_menu_item_is(self, popup, ABOUT_ITEM, self.locale, MENU_FACE)
        vesk.key('Escape', 'Escape')
        vesk.click(IDOK)
        self.assert_ends_cleanly(vesk, 'OK')


class NonJapaneseLocaleTextTest(JapaneseTextTest):
    locale = 'C.UTF-8'
