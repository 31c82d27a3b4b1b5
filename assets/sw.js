// Service worker of the pages: it takes control at once and lets every request go to the
// network unchanged. The editor front end brings its own worker with offline caching.
self.addEventListener('install', function () {
  self.skipWaiting();
});
self.addEventListener('activate', function (event) {
  event.waitUntil(self.clients.claim());
});
