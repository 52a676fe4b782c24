// The page's half of the browser platform (web_platform.cpp is the other): the store's
// folder kept in IndexedDB, links, the page's life-cycle, audio unlock and frame times.
// Linked into the loader with --js-library.

mergeInto(LibraryManager.library, {
  // SDL's audio calls the last two from the page's side (its own start on a gesture).
  $tunepopWeb__deps: ['$FS', '$IDBFS', '$ENV', '$autoResumeAudioContext', '$dynCall'],
  $tunepopWeb__postset: 'tunepopWeb.install();',
  $tunepopWeb: {
    folder: '/progress',
    // 'ready': the folder is kept in IndexedDB; 'session': only in memory until the page closes.
    storage: 'unknown',
    syncing: false,
    again: false,
    writeWarned: false,
    failedWrites: 0,
    firstFrameAt: 0,
    lastFrameAt: 0,
    frameTimes: [],
    background: '',

    install: function () {
      Module['preRun'] = [].concat(Module['preRun'] || []);
      Module['preRun'].push(function () {
        ENV['TUNEPOP_ASSETS'] = '/assets';
        tunepopWeb.mountStorage();
        tunepopWeb.filesReady = true;
        tunepopWeb.mountPacks();
      });
      Module['tunepopPackArrived'] = function () { tunepopWeb.mountPacks(); };
      // Hidden is "goes to the background", shown again "returns to the foreground", at once
      // (a hidden page gets no frames to notice it in).
      document.addEventListener('visibilitychange', function () {
        if (runtimeInitialized) Module['_tunepop_web_visibility'](document.hidden ? 1 : 0);
      });
      // Browsers start audio only inside a gesture; keep asking until it runs.
      var unlock = function () {
        var sdl = Module['SDL2'];
        var ctx = sdl && sdl.audioContext;
        if (ctx && ctx.state === 'suspended') ctx.resume();
      };
      ['pointerup', 'touchend', 'mousedown', 'keydown', 'click'].forEach(function (type) {
        document.addEventListener(type, unlock, true);
      });
      Module['tunepop'] = {
        tree: function () { return JSON.parse(UTF8ToString(Module['_tunepop_web_tree']())); },
        node: function (name) {
          return JSON.parse(UTF8ToString(ccall('tunepop_web_node', 'number', ['string'], [name])));
        },
        store: function () { return JSON.parse(UTF8ToString(Module['_tunepop_web_store']())); },
        tables: function () { return JSON.parse(UTF8ToString(Module['_tunepop_web_tables']())); },
        effectsPlayed: function () { return Module['_tunepop_web_effects_played'](); },
        audioState: function () {
          var sdl = Module['SDL2'];
          return sdl && sdl.audioContext ? sdl.audioContext.state : 'none';
        },
        storage: function () { return tunepopWeb.storage; },
        failedWrites: function () { return tunepopWeb.failedWrites; },
        firstFrameAt: function () { return tunepopWeb.firstFrameAt; },
        ended: function () { return !!tunepopWeb.ended; },
        frameTimes: function () { return tunepopWeb.frameTimes.slice(); },
        clearFrameTimes: function () { tunepopWeb.frameTimes.length = 0; },
      };
    },

    // The asset packs the page fetched (index.html): each one's files go into /assets as it
    // comes, once the file system stands. The pack holds a 4-byte little-endian length, a
    // JSON list of [path, size] in that length, then the files' bytes in that order.
    filesReady: false,
    mountPacks: function () {
      if (!tunepopWeb.filesReady) return;
      (Module['tunepopPacks'] || []).forEach(function (pack) {
        if (!pack.bytes || pack.mounted) return;
        var bytes = pack.bytes;
        var length = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
        var index = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length)));
        var at = 4 + length;
        index.forEach(function (entry) {
          var path = '/assets/' + entry[0];
          FS.mkdirTree(path.substring(0, path.lastIndexOf('/')));
          // The file keeps its slice of the pack: no copy.
          FS.writeFile(path, bytes.subarray(at, at + entry[1]), {canOwn: true});
          at += entry[1];
        });
        pack.mounted = true;
      });
    },

    sessionOnly: function (why) {
      tunepopWeb.storage = 'session';
      console.warn('tunepop: this browser keeps no storage for the page (' + why +
                   '); progress lasts until the page is closed');
    },

    // Reads the stored folder before main opens the store in it.
    mountStorage: function () {
      FS.mkdir(tunepopWeb.folder);
      try {
        if (typeof indexedDB === 'undefined' || !indexedDB) throw new Error('no IndexedDB');
        FS.mount(IDBFS, {}, tunepopWeb.folder);
      } catch (e) {
        tunepopWeb.sessionOnly(e.message || String(e));
        return;
      }
      addRunDependency('tunepop-storage');
      var settled = false;
      var settle = function (err) {
        if (settled) return;
        settled = true;
        if (err) {
          tunepopWeb.sessionOnly(err.message || String(err));
        } else {
          tunepopWeb.storage = 'ready';
        }
        removeRunDependency('tunepop-storage');
      };
      // A storage that never answers must not keep the game from starting.
      setTimeout(function () { settle(new Error('IndexedDB did not answer')); }, 8000);
      try {
        FS.syncfs(true, settle);
      } catch (e) {
        settle(e);
      }
    },

    // After every flush: the folder goes to IndexedDB; flushes during a write are taken
    // together by the next one.
    writeBack: function () {
      if (tunepopWeb.storage !== 'ready') return;
      if (tunepopWeb.syncing) {
        tunepopWeb.again = true;
        return;
      }
      tunepopWeb.syncing = true;
      FS.syncfs(false, function (err) {
        tunepopWeb.syncing = false;
        var why = err ? (err.message || err.name || String(err)) : '';
        if (err) {
          tunepopWeb.failedWrites++;
          if (!tunepopWeb.writeWarned) {
            tunepopWeb.writeWarned = true;
            console.warn('tunepop: progress cannot be written to this browser\'s storage (' + why +
                         '); it lasts until the page is closed');
          }
        }
        // The game's "not saved" notice follows the browser's answer.
        ccall('tunepop_web_storage_result', null, ['number', 'string'], [err ? 0 : 1, why]);
        if (tunepopWeb.again) {
          tunepopWeb.again = false;
          tunepopWeb.writeBack();
        }
      });
    },
  },

  tunepop_web_store_flushed__deps: ['$tunepopWeb'],
  tunepop_web_store_flushed: function () {
    tunepopWeb.writeBack();
  },

  tunepop_web_storage_kept__deps: ['$tunepopWeb'],
  tunepop_web_storage_kept: function () {
    return tunepopWeb.storage === 'ready' ? 1 : 0;
  },

  // Packs not mounted yet: those the program waits for before its first screen ends (0), or
  // every one (1).
  tunepop_web_packs_waiting__deps: ['$tunepopWeb'],
  tunepop_web_packs_waiting: function (all) {
    return (Module['tunepopPacks'] || []).filter(function (p) { return (all || p.wait) && !p.mounted; }).length;
  },

  tunepop_web_open_url__deps: ['$tunepopWeb'],
  tunepop_web_open_url: function (url) {
    window.open(UTF8ToString(url), '_blank', 'noopener,noreferrer');
  },

  // The game closed itself (its exit popup): a page cannot close, so it says so.
  tunepop_web_ended__deps: ['$tunepopWeb'],
  tunepop_web_ended: function (status) {
    tunepopWeb.ended = true;
    if (Module['onGameEnded']) Module['onGameEnded'](status);
  },

  tunepop_web_frame_shown__deps: ['$tunepopWeb'],
  tunepop_web_frame_shown: function (red, green, blue) {
    var now = performance.now();
    if (!tunepopWeb.firstFrameAt) {
      tunepopWeb.firstFrameAt = now;
      if (Module['onFirstFrame']) Module['onFirstFrame'](now);
    } else {
      var times = tunepopWeb.frameTimes;
      times.push(now - tunepopWeb.lastFrameAt);
      if (times.length > 20000) times.splice(0, times.length - 10000);
    }
    tunepopWeb.lastFrameAt = now;
    // The page around the frame takes the frame's clear colour.
    var colour = 'rgb(' + red + ',' + green + ',' + blue + ')';
    if (colour !== tunepopWeb.background) {
      tunepopWeb.background = colour;
      document.body.style.backgroundColor = colour;
    }
  },
});
