// The replay in node. Node's own fetch reads no file path, and this emscripten's loader takes
// it when it is there: without it the loader reads the program's file itself.
if (typeof process !== 'undefined' && typeof globalThis.fetch === 'function') globalThis.fetch = undefined;
// The game finds its asset folder from TUNEPOP_ASSETS, as on the desktop.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  if (typeof process !== 'undefined' && process.env.TUNEPOP_ASSETS) ENV['TUNEPOP_ASSETS'] = process.env.TUNEPOP_ASSETS;
});
