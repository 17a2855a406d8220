// Start-up of host delegation: the messages to the host join the page registry,
// then the page listens to its host and tells it that it is ready.
import { createHost } from './delegation.js';

export function initHost(options) {
  const host = createHost(options);
  options.registry.provide({
    sendParentPlayback: host.sendParentPlayback,
    playThroughParent: host.playThroughParent,
    sendParentQueueUpdate: host.sendParentQueueUpdate,
  });
  host.start();
  return host;
}
