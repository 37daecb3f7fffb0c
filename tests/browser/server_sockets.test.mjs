// The test server, which every browser test and benchmark talks to, keeps no
// connection open once it has answered, however the client leaves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { startServer } from './harness.mjs';

let server;

before(async () => {
  server = await startServer();
});

after(async () => {
  await server?.stop();
});

const descriptors = () => fs.readdirSync(`/proc/${server.pid}/fd`).length;

// One raw request; the client ends its side as soon as the answer's head
// has arrived (or after a short wait), as a client dropping a keep-alive
// connection does.
function rawRequest(path, method) {
  const u = new URL(server.base);
  return new Promise((resolve) => {
    const s = net.connect(Number(u.port), '127.0.0.1', () => {
      const body = method === 'POST' ? '{}' : '';
      s.write(`${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vel-Token: ${server.token}\r\n`
        + `Content-Length: ${body.length}\r\n\r\n${body}`);
    });
    let got = '';
    const timer = setTimeout(() => s.destroy(), 15000);
    s.on('data', (d) => { got += d; if (got.includes('\r\n\r\n')) s.end(); });
    s.on('error', () => {});
    s.on('close', () => { clearTimeout(timer); resolve(got.split('\r\n')[0]); });
  });
}

test('connections are closed after the answer, so descriptors do not pile up', async () => {
  const before = descriptors();
  const prefix = new URL(server.base).pathname;
  const kinds = [
    [prefix + '__cmd/kv_load_all', 'POST', 80], // a command (answered off the main thread)
    [prefix + '__test/events', 'POST', 80], // answered at once
    [prefix + 'index.html', 'GET', 20], // the page
  ];
  for (const [path, method, n] of kinds) {
    const heads = await Promise.all(Array.from({ length: n }, () => rawRequest(path, method)));
    assert.deepEqual([...new Set(heads)], ["HTTP/1.1 200 OK"], path);
  }
  // What is still open after these requests: at most a stray few.
  let now = descriptors();
  for (let i = 0; i < 50 && now > before + 2; i++) {
    await new Promise((r) => setTimeout(r, 20));
    now = descriptors();
  }
  assert.ok(now <= before + 2, `descriptors before ${before}, after ${now}`);
});
