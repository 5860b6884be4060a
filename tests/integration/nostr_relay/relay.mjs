// A local Nostr relay for the mesh tests: @nostr-relay/core with an in-memory event store, served
// by `ws` on 127.0.0.1 over ws:// or, with --cert and --key, wss://. Prints "READY <port>" once
// listening. Tag filters ("#g") are applied here: the core package leaves them to the store and
// does not check them for live delivery.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { EventRepository, EventUtils } from '@nostr-relay/common';
import { NostrRelay } from '@nostr-relay/core';
import { WebSocketServer } from 'ws';

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const port = Number(opt('--port') ?? 0);
const cert = opt('--cert');
const key = opt('--key');
// A relay that turns down each connection's first subscription, as a rate-limited relay does.
const closeFirstReq = args.includes('--close-first-req');
// A permissive relay, as a hostile one would be: every event it is sent goes at once to every
// open subscription, duplicates included, unchecked and unstored.
const passEverything = args.includes('--pass-everything');
const subscriptions = new Map();  // ws -> subscription ids

function tagsMatch(event, filter) {
  for (const [name, values] of Object.entries(filter)) {
    if (!name.startsWith('#') || !Array.isArray(values)) continue;
    const tag = name.slice(1);
    if (!event.tags.some((t) => t[0] === tag && values.includes(t[1]))) return false;
  }
  return true;
}
const coreMatch = EventUtils.isMatchingFilter.bind(EventUtils);
EventUtils.isMatchingFilter = (event, filter) => coreMatch(event, filter) && tagsMatch(event, filter);

class MemoryRepository extends EventRepository {
  constructor() {
    super();
    this.events = new Map();
  }
  isSearchSupported() {
    return false;
  }
  replaceKey(e) {
    if (e.kind === 0 || e.kind === 3 || (e.kind >= 10000 && e.kind < 20000)) return `${e.pubkey}:${e.kind}`;
    if (e.kind >= 30000 && e.kind < 40000) return `${e.pubkey}:${e.kind}:${EventUtils.extractDTagValue(e) ?? ''}`;
    return null;
  }
  upsert(e) {
    if (this.events.has(e.id)) return { isDuplicate: true };
    const rk = this.replaceKey(e);
    if (rk) {
      for (const [id, old] of this.events) {
        if (this.replaceKey(old) !== rk) continue;
        if (old.created_at > e.created_at) return { isDuplicate: true };
        this.events.delete(id);
      }
    }
    this.events.set(e.id, e);
    return { isDuplicate: false };
  }
  find(filter) {
    const now = Math.floor(Date.now() / 1000);
    let out = [...this.events.values()].filter((e) => {
      const exp = EventUtils.extractExpirationTimestamp(e);
      return (!exp || exp > now) && EventUtils.isMatchingFilter(e, filter);
    });
    out.sort((a, b) => b.created_at - a.created_at);
    if (filter.limit !== undefined) out = out.slice(0, filter.limit);
    return out;
  }
  async destroy() {}
}

const relay = new NostrRelay(new MemoryRepository(), { logLevel: 4 });
const server = cert ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }) : http.createServer();
const wss = new WebSocketServer({ server, maxPayload: 1 << 20 });
wss.on('connection', (ws) => {
  relay.handleConnection(ws);
  ws.on('message', async (data) => {
    let message;
    try {
      message = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (passEverything && Array.isArray(message)) {
      if (message[0] === 'REQ') {
        if (!subscriptions.has(ws)) subscriptions.set(ws, new Set());
        subscriptions.get(ws).add(message[1]);
        ws.send(JSON.stringify(['EOSE', message[1]]));
      } else if (message[0] === 'CLOSE') {
        subscriptions.get(ws)?.delete(message[1]);
      } else if (message[0] === 'EVENT' && message[1]) {
        for (const [peer, ids] of subscriptions) for (const id of ids) peer.send(JSON.stringify(['EVENT', id, message[1]]));
        ws.send(JSON.stringify(['OK', message[1].id, true, '']));
      }
      return;
    }
    try {
      await relay.handleMessage(ws, message);
      if (closeFirstReq && Array.isArray(message) && message[0] === 'REQ' && !ws.closedOnce) {
        ws.closedOnce = true;
        await relay.handleMessage(ws, ['CLOSE', message[1]]);
        ws.send(JSON.stringify(['CLOSED', message[1], 'rate-limited: slow down']));
      }
    } catch (e) {
      console.error('relay error', e);
    }
  });
  ws.on('close', () => {
    subscriptions.delete(ws);
    relay.handleDisconnect(ws);
  });
  ws.on('error', () => {});
});
server.listen(port, '127.0.0.1', () => {
  console.log(`READY ${server.address().port}`);
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
