// Service worker of the web host.
