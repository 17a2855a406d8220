// The cross-device hand-off socket ("/ws"): devices of one account see each
// other, one of them is active, commands go to the active one and a transfer
// moves playback to another.
import { WebSocketServer } from 'ws';

export function createConnectServer({ log, userForToken, faultFor }) {
  const wss = new WebSocketServer({ noServer: true });
  const accounts = new Map(); // userId -> { devices: Map, activeDeviceId, state }
  const sockets = new Set();

  const account = (userId) => {
    if (!accounts.has(userId)) accounts.set(userId, { devices: new Map(), activeDeviceId: '', state: null });
    return accounts.get(userId);
  };

  function send(socket, message) {
    if (socket.readyState !== socket.OPEN) return;
    log.push({ kind: 'ws', direction: 'out', userId: socket.userId ?? null, message, time: Date.now() });
    socket.send(JSON.stringify(message));
  }

  function snapshot(userId) {
    const acc = account(userId);
    const active = acc.devices.get(acc.activeDeviceId);
    return {
      type: 'music:snapshot',
      activeDeviceId: acc.activeDeviceId,
      activeDeviceName: active ? active.name : '',
      devices: [...acc.devices.values()].map(({ id, name, type, canPlay }) => ({ id, name, type, canPlay })),
      state: acc.state,
    };
  }

  const userSockets = (userId) => [...sockets].filter((s) => s.userId === userId);
  const broadcast = (userId, message, except = null) => {
    for (const s of userSockets(userId)) if (s !== except) send(s, message);
  };
  const deviceSocket = (userId, deviceId) => account(userId).devices.get(deviceId)?.socket ?? null;

  function handle(socket, message) {
    if (message.type === 'auth') {
      const user = userForToken(String(message.token ?? ''));
      if (!user) {
        send(socket, { type: 'auth_error' });
        socket.close(4001, 'unauthorized');
        return;
      }
      socket.userId = user.id;
      send(socket, { type: 'auth_ok' });
      return;
    }
    const userId = socket.userId;
    if (!userId) return; // nothing before auth
    const acc = account(userId);
    switch (message.type) {
      case 'music:hello': {
        const id = String(message.deviceId ?? '');
        if (!id) return;
        socket.deviceId = id;
        acc.devices.set(id, { id, name: String(message.deviceName ?? ''), type: String(message.deviceType ?? ''), canPlay: message.canPlay !== false, socket });
        broadcast(userId, snapshot(userId));
        return;
      }
      case 'music:get':
        send(socket, snapshot(userId));
        return;
      case 'music:state': {
        const id = String(message.deviceId ?? '');
        if (message.claim || !acc.activeDeviceId || acc.activeDeviceId === id) {
          acc.activeDeviceId = id;
          acc.state = message.state ?? null;
          broadcast(userId, snapshot(userId), socket);
        }
        return;
      }
      case 'music:command': {
        const target = deviceSocket(userId, acc.activeDeviceId);
        if (target) send(target, { type: 'music:command', requestedBy: message.deviceId, command: message.command });
        return;
      }
      case 'music:transfer': {
        const targetId = String(message.targetDeviceId ?? '');
        const target = deviceSocket(userId, targetId);
        if (!target) return;
        const previous = deviceSocket(userId, acc.activeDeviceId);
        if (previous && previous !== target) send(previous, { type: 'music:deactivate', activeDeviceId: targetId });
        acc.activeDeviceId = targetId;
        send(target, { type: 'music:load', state: { ...(acc.state || {}), isPlaying: message.autoplay !== false } });
        broadcast(userId, snapshot(userId));
        return;
      }
      default:
    }
  }

  function upgrade(req, socketStream, head) {
    wss.handleUpgrade(req, socketStream, head, (socket) => {
      sockets.add(socket);
      log.push({ kind: 'ws', direction: 'open', time: Date.now() });
      socket.on('close', () => {
        sockets.delete(socket);
        const acc = socket.userId ? accounts.get(socket.userId) : null;
        if (acc && socket.deviceId && acc.devices.get(socket.deviceId)?.socket === socket) {
          acc.devices.delete(socket.deviceId);
          if (acc.activeDeviceId === socket.deviceId) acc.activeDeviceId = '';
          broadcast(socket.userId, snapshot(socket.userId));
        }
      });
      const fault = faultFor('GET', 'ws');
      if (fault?.close) {
        socket.terminate();
        return;
      }
      socket.on('message', (data) => {
        let message;
        try {
          message = JSON.parse(String(data));
        } catch {
          log.push({ kind: 'ws', direction: 'in', raw: String(data), time: Date.now() });
          return;
        }
        log.push({ kind: 'ws', direction: 'in', userId: socket.userId ?? null, message, time: Date.now() });
        if (message && typeof message === 'object') handle(socket, message);
      });
    });
  }

  return {
    upgrade,
    // Test controls.
    send(userId, message) {
      broadcast(userId, message);
    },
    sendRaw(userId, text) {
      for (const s of userSockets(userId)) s.send(text);
    },
    devices: (userId) => [...account(userId).devices.values()].map(({ id, name, type, canPlay }) => ({ id, name, type, canPlay })),
    activeDevice: (userId) => account(userId).activeDeviceId,
    lastState: (userId) => account(userId).state,
    close() {
      for (const s of sockets) s.terminate();
      wss.close();
    },
  };
}
