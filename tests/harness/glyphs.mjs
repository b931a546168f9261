// Whether the page's Chinese texts are drawn with glyphs of a font that has
// them. A font stack without a CJK font draws every ideograph as the
// missing-glyph box: "连接" then looks, pixel for pixel, like two characters
// that no font has. An ideograph of a CJK font is about one em wide.

import assert from "node:assert/strict";

// A page script (run synchronously) that draws the texts in the fonts of
// the page's sans and mono elements on a canvas.
export const CHINESE_GLYPHS_SCRIPT = `
  const size = 32;
  const draw = (font, text) => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 48;
    const context = canvas.getContext('2d');
    context.font = font;
    context.fillText(text, 8, 36);
    return { width: context.measureText(text).width, pixels: context.getImageData(0, 0, 160, 48).data.join() };
  };
  const fontOf = (element) => size + 'px ' + getComputedStyle(element).fontFamily;
  const mono = document.getElementById('quick-command-input');
  const texts = [['sans', document.body, '连接'], ['sans', document.body, document.getElementById('global-status').textContent],
    ['mono', mono, '连接']];
  return texts.map(([kind, element, text]) => {
    const font = fontOf(element);
    const shown = draw(font, text);
    const missing = draw(font, String.fromCodePoint(0x10FFFD).repeat(text.length));
    return { kind, text, font, boxes: shown.pixels === missing.pixels,
      em: Math.round((shown.width / size / text.length) * 10) / 10 };
  });`;

export function assertNoBoxes(drawn) {
  assert.ok(drawn.length > 0);
  for (const { kind, text, font, boxes, em } of drawn) {
    assert.ok(text !== "", `an empty ${kind} text`);
    assert.equal(boxes, false, `"${text}" in ${kind} (${font}) is drawn as missing-glyph boxes`);
    assert.ok(em >= 0.9 && em <= 1.1, `"${text}" in ${kind} (${font}): ${em} em a character, not an ideograph's width`);
  }
}
