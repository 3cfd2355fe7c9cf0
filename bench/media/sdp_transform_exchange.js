// The reference side of facade_sdp_bench: sdp-transform parses the offer and
// writes the answer (from its parsed form) `count` times; prints the mean
// nanoseconds per exchange.
'use strict';
const fs = require('fs');
const sdpTransform = require('sdp-transform');

const [offerPath, answerPath, countText] = process.argv.slice(2);
const offer = fs.readFileSync(offerPath, 'latin1');
const answer = sdpTransform.parse(fs.readFileSync(answerPath, 'latin1'));
const count = Number(countText) || 10000;
let sink = 0;
for (let i = 0; i < count / 10; ++i) {  // warm-up
  sink += sdpTransform.parse(offer).media.length + sdpTransform.write(answer).length;
}
const start = process.hrtime.bigint();
for (let i = 0; i < count; ++i) {
  sink += sdpTransform.parse(offer).media.length + sdpTransform.write(answer).length;
}
const elapsed = Number(process.hrtime.bigint() - start);
process.stdout.write(`${elapsed / count}\n`);
if (sink === 0) process.exit(1);
