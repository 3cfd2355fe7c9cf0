// Reads one session description on standard input and prints what the
// independent parser made of it, one "path=value" line per field, sorted
// ("media[1].rtp[0].codec=H264"). Arrays print their length as "path.length".
'use strict';
const sdpTransform = require('sdp-transform');

function flatten(value, path, out) {
  if (Array.isArray(value)) {
    out.push(`${path}.length=${value.length}`);
    value.forEach((item, i) => flatten(item, `${path}[${i}]`, out));
  } else if (value !== null && typeof value === 'object') {
    for (const key of Object.keys(value)) {
      flatten(value[key], path ? `${path}.${key}` : key, out);
    }
  } else {
    out.push(`${path}=${String(value)}`);
  }
}

let text = '';
process.stdin.setEncoding('latin1');
process.stdin.on('data', (chunk) => { text += chunk; });
process.stdin.on('end', () => {
  const out = [];
  flatten(sdpTransform.parse(text), '', out);
  out.sort();
  process.stdout.write(out.join('\n') + '\n');
});
