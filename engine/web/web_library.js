// The page's half of the browser platform (web_platform.cpp is the other): the store's
// folder kept in IndexedDB and held by one tab at a time, links and sharing, the page's
// life-cycle (wake lock, the back gesture), vibration, frame times, files dropped onto the
// page or picked through its hidden file input, and the effects ($tunepopAudio).
// Linked into the loader with --js-library.

mergeInto(LibraryManager.library, {
  // SDL's audio, linked but never opened (effects go through $tunepopAudio), names the last two;
  // $JSEvents: a lost WebGL context keeps the canvas's handlers.
  $tunepopWeb__deps: ['$FS', '$IDBFS', '$MEMFS', '$ENV', '$JSEvents', '$autoResumeAudioContext', '$dynCall',
                      '$tunepopAudio'],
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
    // This tab holds the save (the others wait for it); true where the browser has no locks.
    owner: true,
    scene: '',
    wakeLock: null,
    wakeLockWanted: false,
    vibrations: 0,

    install: function () {
      Module['preRun'] = [].concat(Module['preRun'] || []);
      Module['preRun'].push(function () {
        ENV['TUNEPOP_ASSETS'] = '/assets';
        tunepopWeb.holdSave();
        tunepopWeb.mountStorage();
        tunepopWeb.filesReady = true;
        tunepopWeb.mountPacks();
      });
      Module['tunepopPackArrived'] = function () { tunepopWeb.mountPacks(); };
      // Hidden is "goes to the background", shown again "returns to the foreground", at once
      // (a hidden page gets no frames to notice it in). A hidden page may be thrown away
      // without another word, so what the game stored then goes to IndexedDB at once.
      document.addEventListener('visibilitychange', function () {
        if (runtimeInitialized) Module['_tunepop_web_visibility'](document.hidden ? 1 : 0);
        if (document.hidden) tunepopWeb.writeNow();
        tunepopWeb.followScene();
      });
      // A page kept for going back (persisted) only goes to the background; any other is gone
      // for good, and the game closes first.
      window.addEventListener('pagehide', function (e) {
        if (runtimeInitialized && !tunepopWeb.ended) {
          Module['_tunepop_web_visibility'](1);
          if (!e.persisted) {
            tunepopWeb.closed = true;
            Module['_tunepop_web_closing']();
          }
        }
        tunepopWeb.writeNow();
      });
      tunepopWeb.takeBackGesture();
      tunepopWeb.followDrawing();
      Module['tunepop'] = {
        tree: function () { return JSON.parse(UTF8ToString(Module['_tunepop_web_tree']())); },
        node: function (name) {
          return JSON.parse(UTF8ToString(ccall('tunepop_web_node', 'number', ['string'], [name])));
        },
        store: function () { return JSON.parse(UTF8ToString(Module['_tunepop_web_store']())); },
        tables: function () { return JSON.parse(UTF8ToString(Module['_tunepop_web_tables']())); },
        effectsPlayed: function () { return Module['_tunepop_web_effects_played'](); },
        audioState: function () { return Module['tunepopAudio'].state(); },
        storage: function () { return tunepopWeb.storage; },
        failedWrites: function () { return tunepopWeb.failedWrites; },
        firstFrameAt: function () { return tunepopWeb.firstFrameAt; },
        // True while the game waits for an asset still on its way, its last frame up.
        waiting: function () { return !!Module['_tunepop_web_waiting'](); },
        ended: function () { return !!tunepopWeb.ended; },
        frameTimes: function () { return tunepopWeb.frameTimes.slice(); },
        clearFrameTimes: function () { tunepopWeb.frameTimes.length = 0; },
        // The application's answer to a driver command ('songs'), or null.
        answer: function (command) {
          return JSON.parse(UTF8ToString(ccall('tunepop_web_answer', 'number', ['string'], [command])));
        },
        // True while the store's folder is still on its way to IndexedDB.
        writingBack: function () { return tunepopWeb.syncing || tunepopWeb.again; },
        filesTaken: function () { return tunepopWeb.filesTaken; },
        saveOwner: function () { return tunepopWeb.owner; },
        scene: function () { return tunepopWeb.scene; },
        wakeLock: function () { return tunepopWeb.wakeLock ? 'held' : 'released'; },
        vibrations: function () { return tunepopWeb.vibrations; },
        drawing: function () { return tunepopWeb.drawing; },
      };
      tunepopWeb.takeDroppedFiles();
    },

    filesTaken: 0,
    fileInput: null,

    // Files dropped onto the page, or picked through the hidden input that pickFile opens, are
    // written into the module's file system one at a time and handed to the application.
    takeDroppedFiles: function () {
      var input = document.createElement('input');
      input.type = 'file';
      input.id = 'tunepop-file-input';
      input.hidden = true;
      input.addEventListener('change', function () {
        tunepopWeb.takeFiles(input.files);
        input.value = '';
      });
      tunepopWeb.fileInput = input;
      var place = function () { if (!input.parentNode) document.body.appendChild(input); };
      if (document.body) place(); else document.addEventListener('DOMContentLoaded', place);
      document.addEventListener('dragover', function (e) {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      });
      document.addEventListener('drop', function (e) {
        e.preventDefault();
        if (e.dataTransfer) tunepopWeb.takeFiles(e.dataTransfer.files);
      });
    },

    takeFiles: function (list) {
      var files = Array.prototype.slice.call(list || []);
      var next = function () {
        var file = files.shift();
        if (!file) return;
        file.arrayBuffer().then(function (bytes) {
          tunepopWeb.giveFile(file.name, new Uint8Array(bytes));
        }, function (err) {
          console.warn('tunepop: the file ' + file.name + ' could not be read (' + (err && err.message) + ')');
        }).then(next);
      };
      next();
    },

    // The file's own name is kept (the game may show it), in a folder of its own, and removed
    // once the application has had it.
    giveFile: function (name, bytes) {
      if (!runtimeInitialized) return;
      var folder = '/tmp/dropped';
      var safe = String(name || '').replace(/[\/\\\x00-\x1f]/g, '_').slice(-200);
      if (safe === '' || safe === '.' || safe === '..') safe = 'file';
      var path = folder + '/' + safe;
      try {
        try { FS.mkdir(folder); } catch (e) { /* there already */ }
        FS.writeFile(path, bytes);
        ccall('tunepop_web_file_dropped', null, ['string'], [path]);
        tunepopWeb.filesTaken++;
      } finally {
        try { FS.unlink(path); } catch (e) { /* never written */ }
      }
    },

    // 'shown', 'lost' (the WebGL context is gone) or 'failed' (it came back, the game's drawing not).
    drawing: 'shown',

    // A phone takes the WebGL context away under memory pressure. Cancelling the loss is what
    // lets the browser give it back; until then the game pauses as in the background, and then
    // draws again on a new renderer with every picture made again.
    followDrawing: function () {
      var canvas = Module['canvas'];
      if (!canvas) return;
      canvas.addEventListener('webglcontextlost', function (e) {
        e.preventDefault();
        tunepopWeb.drawing = 'lost';
        if (!runtimeInitialized) return;
        // Deleting the GL context with the renderer takes every html5 handler off the canvas
        // (SDL's touches among them): they are put back as they were.
        var kept = JSEvents.eventHandlers.filter(function (h) { return h.target === canvas; });
        Module['_tunepop_web_drawing_lost']();
        kept.forEach(function (h) {
          if (JSEvents.eventHandlers.indexOf(h) >= 0) return;
          h.target.addEventListener(h.eventTypeString, h.eventListenerFunc, h.useCapture);
          JSEvents.eventHandlers.push(h);
        });
      }, false);
      canvas.addEventListener('webglcontextrestored', function () {
        var made = runtimeInitialized ? Module['_tunepop_web_drawing_restored'](document.hidden ? 1 : 0) : 1;
        tunepopWeb.drawing = made ? 'shown' : 'failed';
      }, false);
    },

    // The system's back gesture is the game's back key: one history entry stands above the
    // page, and every step back through it is taken back and handed to the game, which
    // decides (through its exit popup) whether the page is left.
    takeBackGesture: function () {
      if (!window.history || typeof history.pushState !== 'function') return;
      history.pushState({tunepop: 'back'}, '');
      window.addEventListener('popstate', function () {
        if (tunepopWeb.ended) return;
        history.pushState({tunepop: 'back'}, '');
        if (runtimeInitialized) Module['_tunepop_web_back']();
      });
    },

    // The screen stays on while a play scene runs, and only while the page is seen.
    followScene: function () {
      var playing = (Module['playScenes'] || []).indexOf(tunepopWeb.scene) >= 0;
      var want = playing && !document.hidden && !tunepopWeb.ended;
      if (want === tunepopWeb.wakeLockWanted) return;
      tunepopWeb.wakeLockWanted = want;
      if (!want) {
        var held = tunepopWeb.wakeLock;
        tunepopWeb.wakeLock = null;
        if (held) held.release().catch(function () {});
        return;
      }
      if (!navigator.wakeLock || typeof navigator.wakeLock.request !== 'function') return;
      navigator.wakeLock.request('screen').then(function (lock) {
        if (!tunepopWeb.wakeLockWanted) {
          lock.release().catch(function () {});
          return;
        }
        tunepopWeb.wakeLock = lock;
        lock.addEventListener('release', function () {
          if (tunepopWeb.wakeLock === lock) tunepopWeb.wakeLock = null;
        });
      }).catch(function (e) {
        console.log('tunepop: the screen may turn off during play (' + (e.message || e.name) + ')');
      });
    },

    // One tab at a time writes the save, so that no tab's older copy undoes another's records.
    // The others play without saving, say so, and wait; the first to get the save next takes
    // it over where it stands, with what was played in it meanwhile (takeSave).
    holdSave: function () {
      if (!navigator.locks || typeof navigator.locks.request !== 'function') return;
      addRunDependency('tunepop-save-lock');
      navigator.locks.request('tunepop-save', {ifAvailable: true}, function (lock) {
        tunepopWeb.owner = !!lock;
        removeRunDependency('tunepop-save-lock');
        if (!lock) {
          if (Module['onSaveElsewhere']) Module['onSaveElsewhere'](true);
          navigator.locks.request('tunepop-save', function () {
            tunepopWeb.saveFree = true;
            // Before the store has opened it is taken at the opening (tunepop_web_shut_save).
            if (tunepopWeb.shut) tunepopWeb.takeSave();
            return new Promise(function () {});
          });
          return null;
        }
        return new Promise(function () {});  // held as long as the page lives
      }).catch(function (e) {
        // Locks the page may not use (an opaque origin): the tab writes, as without locks.
        console.log('tunepop: the save is not guarded against other tabs (' + (e.message || e.name) + ')');
        tunepopWeb.owner = true;
        removeRunDependency('tunepop-save-lock');
      });
    },

    // While another tab holds the save this one keeps its folder and file read-only, so its
    // store keeps what the game writes waiting (web_platform.cpp); the modes they had, by path.
    shut: null,
    saveFree: false,

    // The save came to this tab: the folder as the tab that held it left it in IndexedDB,
    // then the store lands on it what waited here (records under their rules, games as rows
    // of their own) and writes from now on. The game runs on throughout. Should IndexedDB
    // not answer, the tab starts again on the save, as nothing it played can be kept then.
    takeSave: function () {
      var folder = tunepopWeb.folder;
      var db = IDBFS.dbs && IDBFS.dbs[folder];
      var take = function (entries) {
        // In this one task, so that no frame of the game meets the files half put in.
        var shut = tunepopWeb.shut;
        tunepopWeb.shut = null;
        Object.keys(shut).forEach(function (path) { FS.chmod(path, shut[path]); });
        if (entries) {
          FS.readdir(folder).forEach(function (name) {
            var path = folder + '/' + name;
            if (name === '.' || name === '..' || entries[path] || !FS.isFile(FS.stat(path).mode)) return;
            FS.unlink(path);
          });
          Object.keys(entries).sort().forEach(function (path) {
            IDBFS.storeLocalEntry(path, entries[path], function (e) { if (e) throw e; });
          });
        }
        tunepopWeb.owner = true;
        if (Module['onSaveElsewhere']) Module['onSaveElsewhere'](false);
        ccall('tunepop_web_save_taken', null, [], []);
      };
      var failed = function (e) {
        console.warn('tunepop: the save could not be read (' + ((e && (e.message || e.name)) || e) +
                     '); starting again on it');
        location.reload();
      };
      if (tunepopWeb.storage !== 'ready' || !db) return take(null);
      try {
        var entries = {};
        var tx = db.transaction([IDBFS.DB_STORE_NAME], 'readonly');
        var cursor = tx.objectStore(IDBFS.DB_STORE_NAME).openCursor();
        cursor.onsuccess = function (e) {
          var c = e.target.result;
          if (!c) return;
          var path = String(c.key);
          if (path === folder || path.indexOf(folder + '/') === 0) entries[path] = c.value;
          c.continue();
        };
        tx.oncomplete = function () {
          try {
            take(entries);
          } catch (e) {
            failed(e);
          }
        };
        tx.onerror = tx.onabort = function (e) {
          if (e && e.preventDefault) e.preventDefault();
          failed(tx.error);
        };
      } catch (e) {
        failed(e);
      }
    },

    // The persistent-storage wish, asked once the storage works; the browser's answer is logged.
    askToPersist: function () {
      if (!navigator.storage || typeof navigator.storage.persist !== 'function') {
        console.log('tunepop: this browser offers no persistent storage');
        return;
      }
      navigator.storage.persist().then(function (granted) {
        console.log('tunepop: persistent storage ' + (granted ? 'granted' : 'not granted'));
      }).catch(function (e) {
        console.log('tunepop: persistent storage not granted (' + (e.message || e.name) + ')');
      });
    },

    // The folder's files written to IndexedDB in one transaction issued now, for a page that
    // may be gone before a full write-back's round trips: the browser commits a transaction
    // whose requests are all issued. Calls done once it has landed (or failed).
    writeNow: function (done) {
      done = done || function () {};
      var db = IDBFS.dbs && IDBFS.dbs[tunepopWeb.folder];
      if (tunepopWeb.storage !== 'ready' || !tunepopWeb.owner || !db) return done();
      try {
        var tx = db.transaction([IDBFS.DB_STORE_NAME], 'readwrite');
        var files = tx.objectStore(IDBFS.DB_STORE_NAME);
        FS.readdir(tunepopWeb.folder).forEach(function (name) {
          if (name === '.' || name === '..') return;
          var path = tunepopWeb.folder + '/' + name;
          var stat = FS.stat(path);
          if (!FS.isFile(stat.mode)) return;
          var node = FS.lookupPath(path).node;
          files.put({'timestamp': stat.mtime, 'mode': stat.mode,
                     'contents': MEMFS.getFileDataAsTypedArray(node).slice()}, path);
        });
        tx.oncomplete = function () { done(); };
        tx.onerror = tx.onabort = function (e) {
          if (e && e.preventDefault) e.preventDefault();
          done();
        };
        if (typeof tx.commit === 'function') tx.commit();
      } catch (e) {
        done();
      }
    },

    // The asset packs the page fetched (index.html): each one's files go into /assets as it
    // comes, once the file system stands and its pictures are decoded (the browser decodes
    // WebP; SDL_image takes a picture's pixels from Module.preloadedImages by its path). The
    // pack holds a 4-byte little-endian length, a JSON list of [path, size] in that length,
    // then the files' bytes in that order. The program is told of each file once it is there.
    filesReady: false,
    mountPacks: function () {
      if (!tunepopWeb.filesReady) return;
      (Module['tunepopPacks'] || []).forEach(function (pack) {
        if (!pack.bytes || pack.mounting) return;
        pack.mounting = true;
        var bytes = pack.bytes;
        var length = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, true);
        var index = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length)));
        var at = 4 + length;
        var files = index.map(function (entry) {
          var file = {name: entry[0], bytes: bytes.subarray(at, at + entry[1]), canvas: null};
          at += entry[1];
          return file;
        });
        Promise.all(files.map(function (file) {
          if (!/\.png$/i.test(file.name)) return null;
          return tunepopWeb.decodePicture(file.bytes).then(function (canvas) { file.canvas = canvas; }, function (e) {
            console.warn('tunepop: the picture ' + file.name + ' cannot be decoded (' + (e && e.message || e) + ')');
          });
        })).then(function () {
          Module['preloadedImages'] = Module['preloadedImages'] || {};
          files.forEach(function (file) {
            var path = '/assets/' + file.name;
            FS.mkdirTree(path.substring(0, path.lastIndexOf('/')));
            // The file keeps its slice of the pack: no copy.
            FS.writeFile(path, file.bytes, {canOwn: true});
            if (file.canvas) Module['preloadedImages'][path] = file.canvas;
          });
          pack.mounted = true;
          if (runtimeInitialized) {
            files.forEach(function (file) { ccall('tunepop_web_pack_file', null, ['string'], [file.name]); });
          }
        });
      });
    },

    // A picture's pixels, as the browser decodes them, in a canvas kept for reading.
    decodePicture: function (bytes) {
      return createImageBitmap(new Blob([bytes], {type: 'image/webp'}),
                               {premultiplyAlpha: 'none', colorSpaceConversion: 'none'}).then(function (bitmap) {
        var canvas = document.createElement('canvas');
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        canvas.getContext('2d', {willReadFrequently: true}).drawImage(bitmap, 0, 0);
        bitmap.close();
        return canvas;
      });
    },

    // A file of a pack not mounted yet.
    coming: function (name) {
      return (Module['tunepopPacks'] || []).some(function (p) { return !p.mounted && p.files.indexOf(name) >= 0; });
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
          tunepopWeb.askToPersist();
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
      if (tunepopWeb.storage !== 'ready' || !tunepopWeb.owner) return;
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

  // Another tab holds the save: the folder and the save's file (where there is one) are
  // kept read-only until it comes to this tab.
  tunepop_web_shut_save__deps: ['$tunepopWeb'],
  tunepop_web_shut_save: function (file) {
    var shut = {};
    [tunepopWeb.folder, UTF8ToString(file)].forEach(function (path) {
      var mode;
      try {
        mode = FS.stat(path).mode;
      } catch (e) {
        return;  // no save yet: the folder alone keeps one from being made
      }
      shut[path] = mode;
      FS.chmod(path, mode & ~146);  // no one writes (0222)
    });
    tunepopWeb.shut = shut;
    // The save came before the store opened: taken once it has.
    if (tunepopWeb.saveFree) setTimeout(tunepopWeb.takeSave, 0);
  },

  tunepop_web_store_flushed__deps: ['$tunepopWeb'],
  tunepop_web_store_flushed: function () {
    tunepopWeb.writeBack();
  },

  tunepop_web_storage_kept__deps: ['$tunepopWeb'],
  tunepop_web_save_owner__deps: ['$tunepopWeb'],
  tunepop_web_save_owner: function () {
    return tunepopWeb.owner ? 1 : 0;
  },

  // The boards' server is the page's own origin when tunepop-server served the page (it names
  // itself in every answer). The page is asked for again, which the service worker answers from
  // its copy with the headers it came with: no failed request on another server or offline.
  tunepop_web_server__deps: ['$tunepopWeb'],
  tunepop_web_server: function (out, size) {
    if (tunepopWeb.server === undefined) {
      tunepopWeb.server = null;
      if (location.protocol === 'http:' || location.protocol === 'https:') {
        fetch(new URL('./', location.href).href)
          .then(function (r) {
            if (r.ok && r.headers.get('Server') === 'tunepop-server') tunepopWeb.server = location.origin;
          })
          .catch(function () {});
      }
    }
    if (!tunepopWeb.server) return 0;
    stringToUTF8(tunepopWeb.server, out, size);
    return 1;
  },

  tunepop_web_storage_kept: function () {
    return tunepopWeb.storage === 'ready' ? 1 : 0;
  },

  tunepop_web_pick_file__deps: ['$tunepopWeb'],
  tunepop_web_pick_file: function (accept) {
    var input = tunepopWeb.fileInput;
    if (!input) return;
    input.accept = UTF8ToString(accept);
    input.click();
  },

  // A file the program wants only once it needs it (a fallback font for a title's letters):
  // fetched from beside the page, written into /assets, and the program told either way.
  tunepop_web_fetch_asset__deps: ['$tunepopWeb'],
  tunepop_web_fetch_asset: function (name) {
    var file = UTF8ToString(name);
    var address = (Module['tunepopApart'] || {})[file];
    var told = function (ok) { ccall('tunepop_web_asset_arrived', null, ['string', 'number'], [file, ok]); };
    if (!address) {
      told(0);
      return;
    }
    fetch(address).then(function (response) {
      if (!response.ok) throw new Error(String(response.status));
      return response.arrayBuffer();
    }).then(function (bytes) {
      var path = '/assets/' + file;
      FS.mkdirTree(path.substring(0, path.lastIndexOf('/')));
      FS.writeFile(path, new Uint8Array(bytes), {canOwn: true});
      told(1);
    }).catch(function (e) {
      console.warn('tunepop: ' + file + ' did not come (' + (e.message || e) + ')');
      told(0);
    });
  },

  // Packs not mounted yet.
  tunepop_web_packs_waiting__deps: ['$tunepopWeb'],
  tunepop_web_packs_waiting: function () {
    return (Module['tunepopPacks'] || []).filter(function (p) { return !p.mounted; }).length;
  },

  // 1 while the asset of that name is in a pack not mounted yet.
  tunepop_web_coming__deps: ['$tunepopWeb'],
  tunepop_web_coming: function (name) {
    return tunepopWeb.coming(UTF8ToString(name)) ? 1 : 0;
  },

  // 1 for an asset the page is never sent (the desktop's own).
  tunepop_web_left_out__deps: ['$tunepopWeb'],
  tunepop_web_left_out: function (name) {
    return (Module['tunepopLeftOut'] || []).indexOf(UTF8ToString(name)) >= 0 ? 1 : 0;
  },

  // The program waits for the asset: its pack is fetched next (index.html).
  tunepop_web_want__deps: ['$tunepopWeb'],
  tunepop_web_want: function (name) {
    if (Module['tunepopWant']) Module['tunepopWant'](UTF8ToString(name));
  },

  tunepop_web_open_url__deps: ['$tunepopWeb'],
  tunepop_web_open_url: function (url) {
    window.open(UTF8ToString(url), '_blank', 'noopener,noreferrer');
  },

  // A store address is no use to a phone that may lack the store: the page itself is shared
  // (the system's share sheet, else its link copied).
  tunepop_web_share__deps: ['$tunepopWeb'],
  tunepop_web_share: function () {
    var link = location.href.split('#')[0];
    var said = function (how) { console.log('tunepop: the link was ' + how); };
    if (typeof navigator.share === 'function') {
      navigator.share({title: document.title, url: link}).then(function () { said('shared'); },
                                                                function (e) { said('not shared (' + e.name + ')'); });
    } else if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      navigator.clipboard.writeText(link).then(function () { said('copied'); },
                                               function (e) { said('not copied (' + e.name + ')'); });
    } else {
      said('not shared (no share or clipboard here)');
    }
  },

  tunepop_web_vibrate__deps: ['$tunepopWeb'],
  tunepop_web_vibrate: function (ms) {
    if (typeof navigator.vibrate !== 'function') return;
    navigator.vibrate(ms);
    tunepopWeb.vibrations++;
  },

  // How long the page has shown its splash, the first thing it paints, before the program's
  // own splash takes over from it.
  tunepop_web_shown_before_start: function () {
    var paint = performance.getEntriesByName('first-contentful-paint')[0];
    return paint ? Math.max(0, performance.now() - paint.startTime) / 1000 : 0;
  },

  // A new screen runs (its class name): the screen's wake lock follows it.
  tunepop_web_scene__deps: ['$tunepopWeb'],
  tunepop_web_scene: function (name) {
    tunepopWeb.scene = UTF8ToString(name);
    tunepopWeb.followScene();
  },

  // The game closed itself (its exit popup): a page cannot close, so it says so, once what
  // the game stored last has reached IndexedDB (a reload at once must find it there).
  tunepop_web_ended__deps: ['$tunepopWeb'],
  tunepop_web_ended: function (status) {
    var landed = function () {
      if (tunepopWeb.syncing || tunepopWeb.again) return setTimeout(landed, 20);
      tunepopWeb.ended = true;
      tunepopWeb.followScene();
      if (Module['onGameEnded']) Module['onGameEnded'](status);
    };
    tunepopWeb.writeNow(landed);
  },

  // Where the page stands the play area (3:4, whole, inside the safe area) on the canvas that
  // fills the screen: x, y, width, height as fractions of the canvas; 0 while it has none.
  tunepop_web_play_area: function (out) {
    var area = window.tunepopPlayArea, canvas = document.getElementById('canvas');
    var box = canvas && canvas.getBoundingClientRect();
    if (!area || !box || box.width < 1 || box.height < 1) return 0;
    var at = [area.left / box.width, area.top / box.height, area.width / box.width, area.height / box.height];
    for (var i = 0; i < 4; ++i) HEAPF32[(out >> 2) + i] = at[i];
    return 1;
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

// Effects through Web Audio (web_audio.cpp is the other half): one AudioContext for low
// latency, every file decoded once into an AudioBuffer, each play a BufferSource started at
// once through its own gain (and panner) into the effects volume. The context starts on the
// first gesture (autoplay rules) and is suspended while the page is hidden.
mergeInto(LibraryManager.library, {
  $tunepopAudio__deps: ['$FS'],
  $tunepopAudio__postset: 'tunepopAudio.install();',
  $tunepopAudio: {
    context: null,
    effects: null,  // the effects volume, which every sound goes through
    sounds: {},     // path -> {buffer, waiting (a promise while it decodes), failed}
    warm: [],       // paths to decode in the background, a few at a time
    warming: 0,
    lastId: 0,
    // The latest sources started, for tests and the benchmark.
    started: [],
    startedCount: 0,
    decodedCount: 0,

    install: function () {
      var Context = window.AudioContext || window.webkitAudioContext;
      try {
        tunepopAudio.context = new Context({latencyHint: 'interactive'});
        tunepopAudio.effects = tunepopAudio.context.createGain();
        tunepopAudio.effects.connect(tunepopAudio.context.destination);
      } catch (e) {
        tunepopAudio.context = null;
        console.warn('tunepop: no Web Audio in this browser (' + (e.message || e) + '); effects are silent');
      }
      // Browsers start audio only inside a gesture; keep asking until it runs.
      var unlock = function () {
        if (!document.hidden) tunepopAudio.resume();
      };
      ['pointerdown', 'pointerup', 'touchend', 'mousedown', 'keydown', 'click'].forEach(function (type) {
        document.addEventListener(type, unlock, true);
      });
      // A hidden page makes no sound and spends no time on it.
      document.addEventListener('visibilitychange', function () {
        if (document.hidden) tunepopAudio.suspend(); else tunepopAudio.resume();
      });
      Module['tunepopAudio'] = {
        suspend: function () { tunepopAudio.suspend(); },
        resume: function () { tunepopAudio.resume(); },
        state: function () { return tunepopAudio.context ? tunepopAudio.context.state : 'none'; },
        started: function () { return tunepopAudio.started.slice(); },
        startedCount: function () { return tunepopAudio.startedCount; },
        decoded: function (path) {
          var s = tunepopAudio.sounds[path];
          return s && s.buffer ? s.buffer.duration : 0;
        },
        decodedCount: function () { return tunepopAudio.decodedCount; },
        volume: function () { return tunepopAudio.effects ? tunepopAudio.effects.gain.value : 0; },
        play: function (path) { return tunepopAudio.play(path, false, 1, 0, 1, -1); },
      };
    },

    suspend: function () {
      var ctx = tunepopAudio.context;
      if (ctx && ctx.state === 'running') ctx.suspend();
    },

    resume: function () {
      var ctx = tunepopAudio.context;
      if (ctx && ctx.state === 'suspended') ctx.resume().catch(function () {});
    },

    // The sound of a path, its decoding started on the first ask.
    sound: function (path) {
      var s = tunepopAudio.sounds[path];
      if (s) return s;
      s = tunepopAudio.sounds[path] = {buffer: null, waiting: null, failed: false};
      var bytes;
      try {
        bytes = FS.readFile(path);
      } catch (e) {
        s.failed = true;
        console.warn('tunepop: sound "' + path + '" cannot be read');
        return s;
      }
      var data = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      s.waiting = new Promise(function (done, fail) {
        tunepopAudio.context.decodeAudioData(data, done, fail);
      }).then(function (buffer) {
        s.buffer = buffer;
        s.waiting = null;
        tunepopAudio.decodedCount++;
        return buffer;
      }, function (e) {
        s.failed = true;
        s.waiting = null;
        console.warn('tunepop: sound "' + path + '" cannot be decoded (' + ((e && e.message) || e) + ')');
        return null;
      });
      return s;
    },

    // Background decodes go two at a time, so a sound the game asks for now is not queued
    // behind all of them.
    warmNext: function () {
      while (tunepopAudio.warming < 2 && tunepopAudio.warm.length) {
        var s = tunepopAudio.sound(tunepopAudio.warm.shift());
        if (!s.waiting) continue;
        tunepopAudio.warming++;
        s.waiting.then(function () {
          tunepopAudio.warming--;
          tunepopAudio.warmNext();
        });
      }
    },

    play: function (path, loop, pitch, pan, gain, note) {
      if (!tunepopAudio.context) return 0;
      var s = tunepopAudio.sound(path);
      if (s.failed) return 0;
      var id = ++tunepopAudio.lastId;
      var asked = performance.now();
      if (s.buffer) {
        tunepopAudio.start(s.buffer, path, loop, pitch, pan, gain, note, asked);
      } else {
        // Not decoded yet: it plays the moment it is.
        s.waiting.then(function (buffer) {
          if (buffer) tunepopAudio.start(buffer, path, loop, pitch, pan, gain, note, asked);
        });
      }
      return id;
    },

    start: function (buffer, path, loop, pitch, pan, gain, note, asked) {
      var ctx = tunepopAudio.context;
      var source = ctx.createBufferSource();
      source.buffer = buffer;
      source.loop = !!loop;
      source.playbackRate.value = pitch;
      var level = ctx.createGain();
      level.gain.value = gain;
      source.connect(level);
      var out = level, panner = null;
      if (pan && ctx.createStereoPanner) {
        panner = ctx.createStereoPanner();
        panner.pan.value = pan;
        level.connect(panner);
        out = panner;
      }
      out.connect(tunepopAudio.effects);
      source.onended = function () {
        source.disconnect();
        level.disconnect();
        if (panner) panner.disconnect();
      };
      source.start();
      // When the start is heard: the context's time now, through the moment the output plays.
      var when = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
      var heard = when && when.performanceTime
        ? when.performanceTime + (ctx.currentTime - when.contextTime) * 1000
        : performance.now() + ((ctx.baseLatency || 0) + (ctx.outputLatency || 0)) * 1000;
      tunepopAudio.startedCount++;
      var list = tunepopAudio.started;
      list.push({file: path, note: note, asked: asked, startedAt: performance.now(), heardAt: heard,
                 contextTime: ctx.currentTime, state: ctx.state, loop: !!loop, rate: pitch, pan: pan,
                 gain: gain});
      if (list.length > 512) list.splice(0, list.length - 256);
    },
  },

  tunepop_audio_play__deps: ['$tunepopAudio'],
  tunepop_audio_play: function (path, loop, pitch, pan, gain, note) {
    return tunepopAudio.play(UTF8ToString(path), loop, pitch, pan, gain, note);
  },

  tunepop_audio_decode__deps: ['$tunepopAudio'],
  tunepop_audio_decode: function (path, soon) {
    if (!tunepopAudio.context) return;
    var name = UTF8ToString(path);
    if (soon) {
      tunepopAudio.sound(name);
    } else {
      tunepopAudio.warm.push(name);
      tunepopAudio.warmNext();
    }
  },

  tunepop_audio_volume__deps: ['$tunepopAudio'],
  tunepop_audio_volume: function (volume) {
    if (tunepopAudio.effects) tunepopAudio.effects.gain.value = volume;
  },
});
