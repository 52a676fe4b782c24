'use strict';
// Keeps one build of the game (the page, the loader, the program, its data and icons) in a
// cache named by the build's version, and answers from it, so the game starts with no
// network at all. A new build is fetched in the background by the browser's own update check
// and waits: it takes over at the next start or reload of the game's only tab (the page asks
// before its game runs, index.html), never under a running game. The save is in
// IndexedDB, which no cache change touches.
const VERSION = '@VERSION@';
const CACHE = 'tunepop-' + VERSION;
const FILES = @FILES@;
const KEPT = new Set(FILES.map((f) => new URL(f, self.registration.scope).href));
const PAGE = new URL('./', self.registration.scope).href;

self.addEventListener('install', (event) => {
  // Straight from the server, past the browser's HTTP cache, for the page that names the rest;
  // the rest is named by content, so whatever the HTTP cache holds under its name is it.
  event.waitUntil(caches.open(CACHE).then((cache) => Promise.all(FILES.map((f) => {
    const request = new Request(f, {cache: f === './' ? 'no-cache' : 'default'});
    return fetch(request).then((response) => {
      if (!response.ok) throw new Error(f + ': ' + response.status);
      return cache.put(f, response);
    });
  }))));
});

self.addEventListener('activate', (event) => {
  // The old builds' caches go once this one is in charge.
  event.waitUntil(caches.keys().then((names) => Promise.all(
      names.filter((n) => n.startsWith('tunepop-') && n !== CACHE).map((n) => caches.delete(n)))));
});

self.addEventListener('message', (event) => {
  if (event.data === 'version' && event.source) event.source.postMessage({version: VERSION});
  // A page at its start, the game's only tab, asks the waiting build to take over.
  if (event.data === 'take-over') event.waitUntil(self.skipWaiting());
});

function keyOf(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  if (request.mode === 'navigate' && url.origin === location.origin &&
      (url.href.split(/[?#]/)[0] === PAGE || url.href.split(/[?#]/)[0] === PAGE + 'index.html')) {
    return PAGE;
  }
  return KEPT.has(url.href) ? url.href : null;
}

self.addEventListener('fetch', (event) => {
  const key = keyOf(event.request);
  if (!key) return;  // not ours: the network as without a worker
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(key).then((hit) => {
    if (hit) return hit;
    // Evicted or never complete: the network, and the cache is mended on the way.
    return fetch(event.request).then((response) => {
      if (response.ok && key !== PAGE) cache.put(key, response.clone());
      return response;
    });
  })).catch(() => fetch(event.request)));
});
