import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { TEXTS, errorText, consoleErrorText, textsFor } from '../../ui/src/auth/texts.js';
import { createTokenStore, readFragment, initials, displayName, GIVEN_UP_KEY } from '../../ui/src/auth/session.js';
import { MemoryStorage } from './fake-page.mjs';

const broken = {
  getItem() {
    throw new Error('denied');
  },
  setItem() {
    throw new Error('denied');
  },
  removeItem() {
    throw new Error('denied');
  },
};

function fakeWindow({ local = new MemoryStorage(), session = new MemoryStorage(), savedToken, setSessionToken } = {}) {
  const calls = [];
  const win = { localStorage: local, sessionStorage: session };
  if (savedToken !== undefined) {
    win.NUVRAMusicDesktop = Object.freeze({
      savedToken,
      setSessionToken: setSessionToken ?? (async (token) => {
        calls.push(token);
        return null;
      }),
    });
  }
  return { win, calls, local, session };
}

test('both languages have the same 37 texts', () => {
  assert.equal(Object.keys(TEXTS.ru).length, 37);
  assert.deepEqual(Object.keys(TEXTS.en), Object.keys(TEXTS.ru));
  assert.equal(textsFor('en').deleteWord, 'DELETE');
  assert.equal(textsFor('xx').deleteWord, 'УДАЛИТЬ');
});

test('error codes map to their texts', () => {
  const ru = TEXTS.ru;
  const cases = [
    ['bad_pin', 'Неверный PIN', 'Неверный PIN'],
    ['rate_limited', ru.rate, ru.rate],
    ['bad_psn_id', ru.badPsn, ru.badPsn],
    ['bad_nintendo_code', ru.badCode, ru.badCode],
    ['bad_nintendo_name', ru.badName, ru.badName],
    ['auth_failed', ru.steamFailed, ru.steamFailed],
    ['mystery', 'Не удалось войти', 'Не удалось войти: mystery'],
    ['constructor', 'Не удалось войти', 'Не удалось войти: constructor'],
    [undefined, 'Не удалось войти', 'Не удалось войти'],
    ['', 'Не удалось войти', 'Не удалось войти'],
  ];
  for (const [code, fragment, form] of cases) {
    assert.equal(errorText(ru, code), fragment, String(code));
    assert.equal(consoleErrorText(ru, code), form, String(code));
  }
});

test('the stored token comes first, the shell\'s saved token is the last resort', () => {
  const cases = [
    [{ local: new MemoryStorage({ nuvra_music_token: 'mine' }), savedToken: 'shell' }, 'mine'],
    [{ savedToken: 'shell' }, 'shell'],
    [{ local: broken, savedToken: 'shell' }, 'shell'],
    [{}, ''],
    [{ savedToken: '' }, ''],
  ];
  for (const [options, want] of cases) assert.equal(createTokenStore(fakeWindow(options).win).storedToken(), want);
});

test('every token change goes to the shell; a given-up token is not taken back from it', async () => {
  const { win, calls, local, session } = fakeWindow({ savedToken: 'shell' });
  const store = createTokenStore(win);
  store.saveToken('fresh');
  assert.equal(local.getItem('nuvra_music_token'), 'fresh');
  store.saveToken('');
  assert.equal(local.getItem('nuvra_music_token'), null);
  assert.deepEqual(calls, ['fresh', '']);
  assert.equal(session.getItem(GIVEN_UP_KEY), '1');
  // The page reloaded in the same run: the shell still offers its old token.
  assert.equal(createTokenStore(win).storedToken(), '');
  // A new sign-in lifts the mark.
  store.saveToken('again');
  assert.equal(session.getItem(GIVEN_UP_KEY), null);
});

test('failures of storage and of the shell are ignored', async () => {
  let rejected = false;
  const { win } = fakeWindow({
    local: broken,
    session: broken,
    savedToken: 's',
    setSessionToken: () => {
      rejected = true;
      return Promise.reject(new Error('session_lock_failed'));
    },
  });
  const store = createTokenStore(win);
  store.saveToken('x');
  store.saveUser({ id: 1 });
  assert.equal(rejected, true);
  assert.equal(store.storedUser(), null);
  const throwing = fakeWindow({ savedToken: 's', setSessionToken: () => { throw new Error('gone'); } });
  assert.doesNotThrow(() => createTokenStore(throwing.win).saveToken(''));
  await new Promise((r) => setImmediate(r));
});

test('the stored user must be an object', () => {
  const cases = [['{"id":"u","username":"n"}', { id: 'u', username: 'n' }], ['[1]', null], ['"text"', null], ['{bad', null], [null, null]];
  for (const [raw, want] of cases) {
    const local = new MemoryStorage(raw === null ? {} : { nuvra_music_user: raw });
    assert.deepEqual(createTokenStore(fakeWindow({ local }).win).storedUser(), want, String(raw));
  }
  const { win, local } = fakeWindow();
  const store = createTokenStore(win);
  store.saveUser({ id: 'u' });
  assert.equal(local.getItem('nuvra_music_user'), '{"id":"u"}');
  store.saveUser(null);
  assert.equal(local.getItem('nuvra_music_user'), null);
});

test('fragment, initials and names', () => {
  assert.deepEqual(readFragment('#token=a%2Bb&x=1'), { token: 'a+b', error: '' });
  assert.deepEqual(readFragment('#error=bad_pin'), { token: '', error: 'bad_pin' });
  assert.deepEqual(readFragment(''), { token: '', error: '' });
  const cases = [[{ username: 'тестер' }, 'ТЕ'], [{}, 'NU'], [{ username: '' }, 'NU'], [{ username: 'x' }, 'X'], [{ username: '😀ab' }, '😀A'], [null, 'NU']];
  for (const [user, want] of cases) assert.equal(initials(user), want);
  assert.equal(displayName({ username: 'n' }, TEXTS.ru), 'n');
  assert.equal(displayName({}, TEXTS.ru), 'Аккаунт NUVRA');
});
