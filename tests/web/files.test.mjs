// The files panel in a real web view against the scripted stand-in shell:
// the panel's column heads follow the language in every tab.

import assert from "node:assert/strict";
import { pageSuite, test, waitUntil } from "./browser.mjs";
import { pageHelpers } from "./page-helpers.mjs";

const suite = pageSuite();
const { browser } = suite;
const { openSshTab } = pageHelpers(suite);

const click = (selector) => browser.run("document.querySelector(arguments[0]).click()", selector);

test("the panel's column heads follow the language in every open tab", async () => {
  await openSshTab({}, "{ connect_saved: (args, n) => 'sess-' + n }");
  await click('[data-profile="p1"] .connection-open');
  await waitUntil(() => browser.run("return document.querySelectorAll('#tabbar .session-tab').length === 2"), "the second tab");
  const heads = () => browser.run("return [...document.querySelectorAll('.file-container .file-labels')].map((head) => head.textContent)");
  assert.deepEqual(await heads(), ["名称大小", "名称大小"]);
  await browser.run(`document.getElementById('open-settings').click();
    const select = document.getElementById('setting-language');
    select.parentElement.querySelector('.ui-select-trigger').click();
    document.querySelector('.ui-select-menu .ui-select-option[data-value="en"]').click();
    document.querySelector('#settings-form button[type=submit]').click();`);
  assert.equal(await browser.run("return document.documentElement.lang"), "en");
  assert.deepEqual(await heads(), ["NameSize", "NameSize"]);
});
