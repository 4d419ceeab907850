// Signs requests with the storage provider's official Node.js SDK, for tests that cross-check
// our own signer. Input: a JSON file (argv[2]) holding an array of
// {SecretId, SecretKey, Method, Key, Query, Headers, KeyTime}; output: a JSON array of the
// Authorization values, in order, on stdout.
'use strict';
const fs = require('fs');
const path = require('path');
const COS = require(path.join(__dirname, 'node_modules', 'cos-nodejs-sdk-v5'));

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map((c) =>
  COS.getAuthorization({
    SecretId: c.SecretId,
    SecretKey: c.SecretKey,
    Method: c.Method,
    Key: c.Key,
    Query: c.Query || {},
    Headers: c.Headers || {},
    KeyTime: c.KeyTime,
  })
);
process.stdout.write(JSON.stringify(out));
