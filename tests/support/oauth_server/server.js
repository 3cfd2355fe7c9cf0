#!/usr/bin/env node
// An OAuth 2.0 authorization server for the loopback tests, over npm's
// @node-oauth/oauth2-server (an implementation independent of the library).
//
// Usage: node server.js --cert FILE --key FILE --record FILE [--lifetime S]
//
// Listens with HTTPS on 127.0.0.1 on an ephemeral port, prints "PORT <n>" on
// its first output line and appends one line per request to the record file
// in the format of https_test_server.py (method, then hex of target, headers
// and body). It exits when its parent goes away or its lifetime ends.
//
// Clients live in memory: the two cloud pairs (id and secret, checked with
// RFC 7617 Basic authentication) and the edge client (id only, in the body).
// Routes:
//   POST /test/code?client=<id>        issues a code for that client (64 hex
//                                      digits) with the out-of-band redirect
//   POST /<cloud>/oxv/oauth2/v1/access_token    code and refresh grants of the cloud
//   GET  /<cloud>/identity/scim/v1/Users/me     the user resource (bearer checked)
//   POST /edge/oauth/access_token      code and refresh grants of the edge
//                                      (client id only; answers user_id, uid,
//                                      sip_token and sip_expires_in too)
//   GET  /<site>/token/access_token?grant_type=..&code=..|refresh_token=..&client_id=<edge id>
//                                      the on-premises grants (as the edge's)
//   GET  /<site>/user/whoami           the on-premises identity: {"user_id":"jane@example.com"}
//   POST /messenger/login              the messenger exchange: a LoginResponse
//                                      for a cloud access token it issued
//   GET  /<cloud>/oxv/oauth2/v1/authorize?client_id=<id>   a sign-in form
//   POST /<cloud>/oxv/oauth2/v1/authorize?client_id=<id>   the form's answer: for
//                                      user "jane" with password "secret" a new
//                                      code on an out-of-band code page (code in
//                                      the title and the body), else the form
// <cloud> is "prod" or "test". Token answers carry refresh_token_expires_in.
// A refresh token is good once: a reused one gets 400 invalid_grant.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const express = require('express');
const OAuth2Server = require('@node-oauth/oauth2-server');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const lifetime = Number(args.lifetime || 900) * 1000;
const recordPath = args.record || '';
const clients = JSON.parse(fs.readFileSync(args.clients, 'utf8'));

const OOB = 'urn:ietf:wg:oauth:2.0:oob';
const hex64 = () => crypto.randomBytes(32).toString('hex');

// id -> { id, secret, grants, redirectUris, edge }
const clientById = new Map();
for (const c of clients) {
  clientById.set(c.id, {
    id: c.id,
    secret: c.secret || '',
    grants: ['authorization_code', 'refresh_token'],
    redirectUris: [OOB],
    edge: !!c.edge,
    accessTokenLifetime: 3600,
    refreshTokenLifetime: 86400,
  });
}
const user = { id: 'user-1', name: 'jane' };
const codes = new Map();
const accessTokens = new Map();
const refreshTokens = new Map();

const model = {
  async getClient(id, secret) {
    const c = clientById.get(id);
    if (!c) return false;
    if (secret !== null && secret !== undefined && secret !== c.secret) return false;
    if ((secret === null || secret === undefined) && !c.edge) return false;
    return c;
  },
  async getAuthorizationCode(code) {
    return codes.get(code) || false;
  },
  async revokeAuthorizationCode(code) {
    return codes.delete(code.authorizationCode);
  },
  async saveToken(token, client, owner) {
    const saved = {
      accessToken: token.accessToken,
      accessTokenExpiresAt: token.accessTokenExpiresAt,
      refreshToken: token.refreshToken,
      refreshTokenExpiresAt: token.refreshTokenExpiresAt,
      client,
      user: owner,
      refresh_token_expires_in: 86400,
    };
    if (client.edge) {
      saved.user_id = 'jane@example.com';
      saved.uid = 'jane';
      saved.sip_token = hex64();
      saved.sip_expires_in = 1800;
    }
    accessTokens.set(saved.accessToken, saved);
    if (saved.refreshToken) refreshTokens.set(saved.refreshToken, saved);
    return saved;
  },
  async getAccessToken(accessToken) {
    return accessTokens.get(accessToken) || false;
  },
  async getRefreshToken(refreshToken) {
    return refreshTokens.get(refreshToken) || false;
  },
  async revokeToken(token) {
    return refreshTokens.delete(token.refreshToken);
  },
};

const cloudServer = new OAuth2Server({ model, allowExtendedTokenAttributes: true });
const edgeServer = new OAuth2Server({
  model,
  allowExtendedTokenAttributes: true,
  requireClientAuthentication: { authorization_code: false, refresh_token: false },
});

function record(req, body) {
  if (!recordPath) return;
  const head = Object.entries(req.headers)
    .map(([k, v]) => `${k}: ${v}`)
    .join('\r\n');
  const line = [req.method, Buffer.from(req.originalUrl).toString('hex'), Buffer.from(head).toString('hex'),
    Buffer.from(body || '').toString('hex')].join('\t') + '\n';
  fs.appendFileSync(recordPath, line);
}

const app = express();
app.use(express.text({ type: () => true, limit: '64kb' }));
app.use((req, res, next) => {
  const raw = typeof req.body === 'string' ? req.body : '';
  record(req, raw);
  req.rawBody = raw;
  req.body = Object.fromEntries(new URLSearchParams(raw));
  next();
});

function send(res, response) {
  res.set(response.headers);
  res.status(response.status).send(response.body);
}

async function token(server, req, res) {
  const request = new OAuth2Server.Request(req);
  const response = new OAuth2Server.Response(res);
  try {
    await server.token(request, response);
  } catch (e) {
    // response already holds the error answer (status and JSON body)
  }
  send(res, response);
}

app.post('/test/code', (req, res) => {
  const client = clientById.get(String(req.query.client || ''));
  if (!client) return res.status(404).send('no such client');
  const code = hex64();
  codes.set(code, {
    authorizationCode: code,
    expiresAt: new Date(Date.now() + 600000),
    redirectUri: client.edge ? undefined : OOB,
    client,
    user,
  });
  return res.type('text/plain').send(code);
});

const signInForm = '<html><head><title>Sign in</title></head><body><form method="post">' +
  '<input id="username" name="username"><input id="password" name="password" type="password">' +
  '<button id="signin" type="submit">Sign in</button></form></body></html>';
app.get('/:cloud/oxv/oauth2/v1/authorize', (req, res) => res.type('text/html').send(signInForm));
app.post('/:cloud/oxv/oauth2/v1/authorize', (req, res) => {
  const client = clientById.get(String(req.query.client_id || ''));
  const form = new URLSearchParams(req.body || '');
  if (!client || client.edge || form.get('username') !== 'jane' || form.get('password') !== 'secret') {
    return res.type('text/html').send(signInForm);
  }
  const code = hex64();
  codes.set(code, { authorizationCode: code, expiresAt: new Date(Date.now() + 600000), redirectUri: OOB, client, user });
  return res.type('text/html').send('<html><head><title>' + code + '</title></head><body><div>code=</div><div>' +
    code + '</div></body></html>');
});

app.post('/:cloud/oxv/oauth2/v1/access_token', (req, res) => token(cloudServer, req, res));
app.post('/edge/oauth/access_token', (req, res) => token(edgeServer, req, res));

// The on-premises grants of a call-control site below /<site>/: the code or
// refresh grant in the query of a GET (the edge client, id only), and the
// identity of a bearer token it issued.
app.get('/:site/token/access_token', async (req, res) => {
  const request = new OAuth2Server.Request({
    method: 'POST',
    query: {},
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'content-length': '1' },
    body: { ...req.query },
  });
  const response = new OAuth2Server.Response(res);
  try {
    await edgeServer.token(request, response);
  } catch (e) {
    // response already holds the error answer
  }
  send(res, response);
});
app.get('/:site/user/whoami', async (req, res) => {
  const request = new OAuth2Server.Request(req);
  const response = new OAuth2Server.Response(res);
  try {
    await cloudServer.authenticate(request, response);
    return res.json({ user_id: 'jane@example.com' });
  } catch (e) {
    res.set(response.headers);
    return res.status(e.code || 500).json({ error: e.name });
  }
});

app.get('/:cloud/identity/scim/v1/Users/me', async (req, res) => {
  const request = new OAuth2Server.Request(req);
  const response = new OAuth2Server.Response(res);
  try {
    await cloudServer.authenticate(request, response);
    return res.json({ id: 'f1e2d3c4-uuid', userName: 'jane@example.com', displayName: 'Jane' });
  } catch (e) {
    // The status and WWW-Authenticate header of RFC 6750 section 3, with
    // the error also in a JSON body.
    res.set(response.headers);
    return res.status(e.code || 500).json({ error: e.name });
  }
});

app.post('/messenger/login', (req, res) => {
  const t = accessTokens.get(req.body.token || '');
  res.type('text/xml');
  if (req.body.cmd !== 'getnubratokenex' || !t || t.client.edge) {
    return res.send('<LoginResponse><response><result>failure</result></response></LoginResponse>');
  }
  return res.send('<LoginResponse><response><result>success</result></response><returnmsg>' +
    '<username>jane@example.com</username><token>' + Buffer.from(hex64()).toString('base64') + '</token>' +
    '<serviceurl>https://messenger.example/</serviceurl><xmppqueltocluster>c1.example</xmppqueltocluster>' +
    '<boshurl>https://bosh.example/http-bind</boshurl><timetolive>3600</timetolive></returnmsg></LoginResponse>');
});

const server = https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) }, app);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});
const parent = process.ppid;
const started = Date.now();
setInterval(() => {
  if (process.ppid !== parent || Date.now() - started > lifetime) process.exit(0);
}, 200).unref();
setTimeout(() => process.exit(0), lifetime).unref();
