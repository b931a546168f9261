// A loopback TCP relay in front of a server whose server-to-client bytes can
// be slowed to a given rate, so that a transfer is still running while the
// test acts on it; `unlimited()` lets everything through again, `cut()` drops
// every connection. Client-to-server bytes always pass at once.

import { createConnection, createServer } from "node:net";

const TICK_MS = 20;
const HOLD_LIMIT = 1 << 20;

function slowLane(source, target, rate) {
  const held = [];
  let heldBytes = 0;
  const flush = (budget) => {
    while (held.length > 0 && budget > 0) {
      const chunk = held[0];
      const piece = chunk.subarray(0, budget);
      target.write(piece);
      budget -= piece.length;
      heldBytes -= piece.length;
      if (piece.length === chunk.length) held.shift();
      else held[0] = chunk.subarray(piece.length);
    }
    if (heldBytes < HOLD_LIMIT) source.resume();
  };
  const timer = setInterval(() => flush(rate.bytesPerSecond === Infinity ? Infinity : Math.ceil(rate.bytesPerSecond * TICK_MS / 1000)), TICK_MS);
  source.on("data", (chunk) => {
    if (rate.bytesPerSecond === Infinity && held.length === 0) {
      target.write(chunk);
      return;
    }
    held.push(chunk);
    heldBytes += chunk.length;
    if (heldBytes >= HOLD_LIMIT) source.pause();
  });
  source.on("close", () => {
    flush(Infinity);
    clearInterval(timer);
    target.end();
  });
}

export async function startThrottleProxy(targetPort) {
  const rate = { bytesPerSecond: Infinity };
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = createConnection({ host: "127.0.0.1", port: targetPort });
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on("close", () => sockets.delete(socket));
      socket.on("error", () => socket.destroy());
    }
    client.pipe(upstream);
    slowLane(upstream, client, rate);
    client.on("close", () => upstream.destroy());
    upstream.on("close", () => client.destroy());
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    limit(bytesPerSecond) {
      rate.bytesPerSecond = bytesPerSecond;
    },
    unlimited() {
      rate.bytesPerSecond = Infinity;
    },
    // Ends every open connection, as a server that went away would; new
    // ones are still accepted.
    cut() {
      for (const socket of sockets) socket.destroy();
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
