// The independent check of our events: every line of the file is one event, which nostr-tools
// must verify (id and signature) and whose id must carry the proof of work given as the second
// argument. Prints "verified N" and exits 0, or names the first failing line and exits 1.
import fs from 'node:fs';
import { verifyEvent } from 'nostr-tools/pure';
import { getPow } from 'nostr-tools/nip13';

const [file, difficulty] = process.argv.slice(2);
const lines = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim() !== '');
let n = 0;
for (const line of lines) {
  const event = JSON.parse(line);
  if (!verifyEvent(event)) {
    console.log(`invalid event on line ${n + 1}`);
    process.exit(1);
  }
  if (getPow(event.id) < Number(difficulty)) {
    console.log(`too little work on line ${n + 1}`);
    process.exit(1);
  }
  n++;
}
console.log(`verified ${n}`);
