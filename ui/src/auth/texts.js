// The sign-in module's own texts in both page languages, and the service's
// sign-in error codes.

export const TEXTS = Object.freeze({
  ru: Object.freeze({
    signIn: 'Войти',
    signOut: 'Выйти',
    privacy: 'Конфиденциальность',
    deleteAccount: 'Удалить аккаунт',
    title: 'Вход в NUVRA',
    close: 'Закрыть',
    lead: 'Войди аккаунтом NUVRA CLUB: любимые треки, плейлисты и рекомендации будут общими с клубом.',
    steam: 'Войти через Steam',
    psn: 'PlayStation Network',
    nintendo: 'Nintendo Switch',
    psnId: 'PSN Online ID',
    pin: 'PIN для входа',
    friendCode: 'SW-0000-0000-0000',
    switchName: 'Имя профиля Switch',
    submit: 'Войти / создать',
    consoles: 'или консоль',
    qrTitle: 'Вход по QR',
    qrLead: 'Открой NUVRA CLUB на телефоне и отсканируй код',
    qrWait: 'Жду сканирования…',
    qrConfirm: 'Подтверди вход на телефоне',
    qrDone: 'Готово',
    qrRefresh: 'Обновляю код…',
    account: 'Аккаунт NUVRA',
    welcome: 'Ты вошёл в NUVRA',
    expired: 'Сессия истекла, войди снова',
    failed: 'Не удалось войти',
    deleteConfirm: 'Аккаунт NUVRA, история, избранное, плейлисты и связанные данные будут удалены без восстановления. Для подтверждения введи УДАЛИТЬ.',
    deleteWord: 'УДАЛИТЬ',
    deleted: 'Аккаунт удалён',
    deleteFailed: 'Не удалось удалить аккаунт',
    rate: 'Слишком много попыток, подожди немного',
    badPin: 'Неверный PIN',
    badPsn: 'Неверный PSN Online ID (3–16 символов: латиница, цифры, - и _)',
    badCode: 'Неверный friend code',
    badName: 'Укажи имя профиля Switch',
    steamFailed: 'Steam не подтвердил вход',
    network: 'Нет связи с сервером',
  }),
  en: Object.freeze({
    signIn: 'Sign in',
    signOut: 'Sign out',
    privacy: 'Privacy',
    deleteAccount: 'Delete account',
    title: 'Sign in to NUVRA',
    close: 'Close',
    lead: 'Sign in with your NUVRA CLUB account: favorites, playlists and recommendations are shared with the club.',
    steam: 'Sign in with Steam',
    psn: 'PlayStation Network',
    nintendo: 'Nintendo Switch',
    psnId: 'PSN Online ID',
    pin: 'Sign-in PIN',
    friendCode: 'SW-0000-0000-0000',
    switchName: 'Switch profile name',
    submit: 'Sign in / create',
    consoles: 'or a console',
    qrTitle: 'Sign in with QR',
    qrLead: 'Open NUVRA CLUB on your phone and scan the code',
    qrWait: 'Waiting for the scan…',
    qrConfirm: 'Confirm the sign-in on your phone',
    qrDone: 'Done',
    qrRefresh: 'Refreshing the code…',
    account: 'NUVRA account',
    welcome: 'You are signed in to NUVRA',
    expired: 'The session expired, sign in again',
    failed: 'Could not sign in',
    deleteConfirm: 'Your NUVRA account, history, favorites, playlists and associated data will be deleted permanently. Type DELETE to confirm.',
    deleteWord: 'DELETE',
    deleted: 'Account deleted',
    deleteFailed: 'Could not delete the account',
    rate: 'Too many attempts, please wait a little',
    badPin: 'Wrong PIN',
    badPsn: 'Invalid PSN Online ID (3-16 characters: letters, digits, - and _)',
    badCode: 'Invalid friend code',
    badName: 'Enter the Switch profile name',
    steamFailed: 'Steam did not confirm the sign-in',
    network: 'The server is unreachable',
  }),
});

// A Map, so that codes such as "constructor" find nothing.
export const ERRORS = new Map([
  ['rate_limited', 'rate'],
  ['bad_pin', 'badPin'],
  ['bad_psn_id', 'badPsn'],
  ['bad_nintendo_code', 'badCode'],
  ['bad_nintendo_name', 'badName'],
  ['auth_failed', 'steamFailed'],
]);

export function textsFor(lang) {
  return lang === 'en' ? TEXTS.en : TEXTS.ru;
}

// The text for a code from the fragment (unlisted: `failed`).
export function errorText(text, code) {
  const key = ERRORS.get(String(code ?? ''));
  return key ? text[key] : text.failed;
}

// The line under a console form for an answer without a token.
export function consoleErrorText(text, code) {
  const raw = code === undefined || code === null ? '' : String(code);
  const key = ERRORS.get(raw);
  if (key) return text[key];
  return raw ? `${text.failed}: ${raw}` : text.failed;
}
