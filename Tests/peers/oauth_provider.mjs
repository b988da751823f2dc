// Google's OAuth 2.0 authorization and token endpoints for the cloud tests: the npm oauth2-mock-server on
// 127.0.0.1 with the paths Google uses ("/o/oauth2/v2/auth", "/token"). It checks PKCE (S256), signs the
// nonce of the authorization request and the client id as "aud" into the ID token, and issues it as Google's
// account service does ("iss", or what CORVANE_TEST_ID_TOKEN_ISSUER says). The subject and e-mail come from
// CORVANE_TEST_ID_TOKEN_SUBJECT and CORVANE_TEST_ID_TOKEN_EMAIL. Prints "listening <port>" once it serves.
import { OAuth2Server } from 'oauth2-mock-server';

const port = Number(process.argv[2] ?? 0);
const issuer = process.env.CORVANE_TEST_ID_TOKEN_ISSUER ?? 'https://accounts.google.com';
const subject = process.env.CORVANE_TEST_ID_TOKEN_SUBJECT ?? 'corvane-google-subject';
const email = process.env.CORVANE_TEST_ID_TOKEN_EMAIL ?? 'corvane.tester@example.com';

const server = new OAuth2Server(undefined, undefined, {
  endpoints: { authorize: '/o/oauth2/v2/auth', token: '/token' },
});
await server.issuer.keys.generate('RS256');
server.service.on('beforeTokenSigning', (token) => {
  token.payload.iss = issuer;
  token.payload.sub = subject;
  token.payload.email = email;
  token.payload.email_verified = true;
});
await server.start(port, '127.0.0.1');
console.log(`listening ${server.address().port}`);

const stop = async () => {
  await server.stop();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
