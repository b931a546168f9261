// A TCP proxy on 127.0.0.1 that holds every piece of data for a fixed time
// before passing it on, in both directions: a long link on loopback. Prints
// its port on one line, then serves until it is killed.
//   node bench/delay_proxy.mjs <target port> <one-way delay in ms>

import { connect, createServer } from "node:net";

const targetPort = Number(process.argv[2]);
const delayMs = Number(process.argv[3]);
if (!targetPort || !(delayMs >= 0)) throw new Error("usage: node bench/delay_proxy.mjs <target port> <delay ms>");

// Timers of one duration fire in the order they were set, so the pieces
// keep their order.
function relay(from, to) {
  from.on("data", (piece) => setTimeout(() => to.write(piece), delayMs));
  from.on("end", () => setTimeout(() => to.end(), delayMs));
  from.on("error", () => to.destroy());
  from.on("close", (hadError) => { if (hadError) setTimeout(() => to.destroy(), delayMs); });
}

const server = createServer((client) => {
  const upstream = connect(targetPort, "127.0.0.1");
  client.setNoDelay(true);
  upstream.setNoDelay(true);
  relay(client, upstream);
  relay(upstream, client);
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
