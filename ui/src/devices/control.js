// The device button in the player bar and the dialog that moves playback to
// another of the user's devices.
import { el } from '../core/dom.js';
import { playableDevices, activeDeviceLabel, deviceIcon } from './wire.js';

export const TEXTS = Object.freeze({
  titlePrefix: 'Играет на: ',
  noDevices: 'Другие устройства пока не подключены',
  signIn: 'Войди в аккаунт, чтобы увидеть устройства',
  playing: 'Играет сейчас',
  switchHere: 'Переключить сюда',
  transferFailed: 'Не удалось переключить устройство',
  transferring: 'Переключаю на ',
  someDevice: 'выбранное устройство',
  defaultName: 'NUVRA Music',
});

// deps: { deviceId(), fallbackName, signedIn(), sendTransfer(targetId) -> bool, showToast }
export function createDeviceControl({ refs, connect, deps, doc = globalThis.document }) {
  const make = (tag, props, children) => el(tag, props, children, doc);
  const isRemote = () => connect.activeDeviceId !== '' && connect.activeDeviceId !== deps.deviceId();

  // A device that plays sends its state about every 650 ms, and every
  // snapshot asks for a redraw: what is drawn is remembered and an unchanged
  // control is left alone (a rebuilt list also loses the pointer's hover).
  let drawn = null;

  function renderDeviceControl() {
    const devices = playableDevices(connect.devices);
    const label = activeDeviceLabel({ ...connect, devices, fallback: deps.fallbackName });
    const view = JSON.stringify([
      label,
      isRemote(),
      connect.activeDeviceId,
      devices.length ? devices.map((d) => [String(d.id ?? ''), String(d.type ?? ''), String(d.name ?? '')]) : deps.signedIn(),
    ]);
    if (view === drawn) return;
    drawn = view;
    if (refs.deviceLabel) {
      refs.deviceLabel.textContent = label;
      refs.deviceLabel.setAttribute('data-no-i18n', '');
    }
    if (refs.deviceButton) {
      refs.deviceButton.title = `${TEXTS.titlePrefix}${label}`;
      refs.deviceButton.classList.toggle('remote', isRemote());
    }
    const list = refs.deviceList;
    if (!list) return;
    if (!devices.length) {
      list.replaceChildren(make('div', { className: 'device-empty', text: deps.signedIn() ? TEXTS.noDevices : TEXTS.signIn }));
      return;
    }
    const fragment = doc.createDocumentFragment();
    for (const device of devices) {
      const id = String(device.id ?? '');
      const active = id !== '' && id === connect.activeDeviceId;
      const button = make('button', {
        className: ['device-item', active && 'active'],
        attrs: { type: 'button', disabled: active },
        dataset: { deviceId: id },
      }, [
        make('span', { className: 'device-icon', text: deviceIcon(device.type), attrs: { 'aria-hidden': 'true' } }),
        make('span', { className: 'device-copy' }, [
          make('strong', { text: String(device.name || TEXTS.defaultName), attrs: { 'data-no-i18n': true } }),
          make('small', { text: active ? TEXTS.playing : TEXTS.switchHere }),
        ]),
        make('span', { className: 'device-mark', text: active ? '●' : '›', attrs: { 'aria-hidden': 'true' } }),
      ]);
      button.addEventListener('click', () => transferPlaybackToDevice(id));
      fragment.append(button);
    }
    list.replaceChildren(fragment);
  }

  function transferPlaybackToDevice(id) {
    const target = String(id ?? '');
    if (!target || target === connect.activeDeviceId) return false;
    if (!deps.sendTransfer(target)) {
      deps.showToast(TEXTS.transferFailed, 'error');
      return false;
    }
    if (refs.deviceDialog?.open) refs.deviceDialog.close();
    const device = (Array.isArray(connect.devices) ? connect.devices : []).find((d) => String(d?.id ?? '') === target);
    deps.showToast(`${TEXTS.transferring}${device?.name || TEXTS.someDevice}`);
    return true;
  }

  return { renderDeviceControl, transferPlaybackToDevice };
}
