// A throw-away certificate authority and a leaf for localhost, 127.0.0.1 and
// ::1, made with the openssl command line into a fresh temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

export function makeTestCertificates(dir = mkdtempSync(path.join(tmpdir(), 'nuvra-standin-tls-'))) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3', '-subj', '/CN=NUVRA Stand-in Test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
    dir,
  );
  openssl(['req', ...ec, '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=localhost'], dir);
  writeFileSync(
    path.join(dir, 'leaf.ext'),
    [
      'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1',
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      '',
    ].join('\n'),
  );
  openssl(
    ['x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem',
      '-days', '3', '-extfile', 'leaf.ext'],
    dir,
  );
  // The SPKI pin of the leaf, for chromium's --ignore-certificate-errors-spki-list.
  const pubDer = execFileSync('openssl', ['x509', '-in', 'leaf.pem', '-pubkey', '-noout'], { cwd: dir });
  const spki = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { cwd: dir, input: pubDer });
  const spkiHash = execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: spki }).toString('base64');
  return {
    dir,
    caFile: path.join(dir, 'ca.pem'),
    cert: readFileSync(path.join(dir, 'leaf.pem')),
    key: readFileSync(path.join(dir, 'leaf.key')),
    spkiHash,
  };
}
