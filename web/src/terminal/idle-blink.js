// The cursor blinks while the terminal is in use and stands still, shown,
// once it has been left alone for a while, as the desktop's own text fields
// do. Every blink is a new frame of painting, which a window drawn without
// a GPU would spend for as long as it sits there.

// The desktop's own text fields stop blinking after ten seconds.
export const BLINK_IDLE_MS = 10000;

const realClock = {
  now: () => globalThis.performance.now(),
  set: (callback, ms) => globalThis.setTimeout(callback, ms),
  clear: (handle) => globalThis.clearTimeout(handle),
};

// A terminal add-on: a key, output, or the terminal taking the focus counts
// as use and starts the blink again.
export class IdleBlinkAddon {
  constructor(clock = realClock) {
    this.clock = clock;
    this.terminal = null;
    this.timer = null;
    this.lastUse = 0;
    this.subscriptions = [];
    this.used = () => this.markUse();
  }

  activate(terminal) {
    this.terminal = terminal;
    this.blinking = terminal.options.cursorBlink === true;
    this.subscriptions = [terminal.onData(this.used), terminal.onWriteParsed(this.used)];
    terminal.textarea?.addEventListener("focus", this.used);
    this.markUse();
  }

  markUse() {
    this.lastUse = this.clock.now();
    if (!this.blinking) this.setBlink(true);
    if (this.timer === null) this.timer = this.clock.set(() => this.check(), BLINK_IDLE_MS);
  }

  // One timer for a stretch of use, set again for what is left of the wait.
  check() {
    const idle = this.clock.now() - this.lastUse;
    if (idle < BLINK_IDLE_MS) {
      this.timer = this.clock.set(() => this.check(), BLINK_IDLE_MS - idle);
      return;
    }
    this.timer = null;
    this.setBlink(false);
  }

  setBlink(on) {
    this.blinking = on;
    this.terminal.options.cursorBlink = on;
  }

  dispose() {
    if (this.timer !== null) this.clock.clear(this.timer);
    this.timer = null;
    for (const subscription of this.subscriptions) subscription.dispose();
    this.subscriptions = [];
    this.terminal?.textarea?.removeEventListener("focus", this.used);
    this.terminal = null;
  }
}
