// Registers the service worker on the web host.
