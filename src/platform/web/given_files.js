// The files a user gave a page, as the tool's system (see system_calls.js), in a worker: the
// given files are read in slices, never whole and never written; what the tool writes stays in
// the worker as blobs, which the browser may keep on its disk, until the page takes them.
// Names are kept in a tree of folders from "/", which is also the current folder.
//
// options.folders: { name: [File, ...] } the folders to make, each holding its files;
// options.output(stream, bytes): standard output (1) and error (2);
// options.pending: in place of kPending below, for tests of many rounds on small files;
// options.progress(event): what the run does, now and then: {read: name, end, size} when it has
// read a given file up to `end`, {writing: name, done, total, source} as it assembles pieces of
// a file it writes (see copyPieces), `done` of the `total` bytes of their input read.
function givenFiles(options) {
  // Read from a file at a time, and kept for later reads while they take no more than kKept in
  // all. Scattered data do not come this way (see copyPieces).
  var kSlice = 16 << 20;
  var kKept = 32 << 20;
  var kStaging = 8 << 20;  // written bytes gathered before they become a blob
  // Pieces handed over wait, as offsets and lengths, until their file is closed or taken, until
  // they would fill kPending bytes or count kPendingPieces, or until another file takes pieces
  // (a pass has moved on); then they are assembled in memory from one sweep through their input
  // in rising order, kSweep bytes a read. A sweep costs the span it reads, so the more pieces it
  // serves the better; the limits keep the page within a few hundred MiB.
  var kPending = options.pending || 64 << 20;
  var kPendingPieces = 4 << 20;
  var kSweep = 16 << 20;
  var waiting = null;  // the file with pieces waiting
  var nextIno = 1;
  var clock = Date.now() * 1e6;  // nanoseconds; every change moves it on
  var handles = new Map();
  var nextHandle = 3;
  var kept = [];  // slices kept, the least recently used first: {node, start, bytes}
  var keptBytes = 0;
  var decoder = new TextDecoder();

  function fail(code) {
    var error = new Error(code);
    error.code = code;
    return error;
  }
  function tick() {
    clock += 1000;
    return clock;
  }
  function folder() {
    return { kind: 1, ino: nextIno++, entries: new Map(), modifiedNs: tick() };
  }
  function file(given, name) {
    var time = given ? given.lastModified * 1e6 : tick();
    return {
      kind: 0, ino: nextIno++, given: given || null, name: given ? given.name : name,
      parts: [], staging: null, staged: 0,
      size: given ? given.size : 0, modifiedNs: time, changedNs: time,
      permissions: given ? 292 : 420, slices: new Map(), lockedBy: null,  // 0444, 0644
    };
  }
  var root = folder();
  Object.keys(options.folders || {}).forEach(function (name) {
    // "." is the current folder, the root.
    var made = name === '.' ? root : folder();
    if (made !== root) root.entries.set(name, made);
    options.folders[name].forEach(function (given) { made.entries.set(given.name, file(given)); });
  });

  function words(path) {
    return decoder.decode(path).split('/').filter(function (w) { return w !== '' && w !== '.'; });
  }
  // The folder that holds a path's last name, and that name.
  function place(path) {
    var parts = words(path);
    var at = root;
    for (var i = 0; i + 1 < parts.length; ++i) {
      if (parts[i] === '..') throw fail('EACCES');  // nothing lies above the given folders
      at = at.entries.get(parts[i]);
      if (!at) throw fail('ENOENT');
      if (at.kind !== 1) throw fail('ENOTDIR');
    }
    return { folder: at, name: parts.length ? parts[parts.length - 1] : null };
  }
  function find(path) {
    var where = place(path);
    if (where.name === null) return root;
    if (where.name === '..') throw fail('EACCES');
    var found = where.folder.entries.get(where.name);
    if (!found) throw fail('ENOENT');
    return found;
  }
  // An open file: its position and lock, shared by the handles that duplicate it.
  function entry(handle) {
    var found = handles.get(handle);
    if (!found) throw fail('EBADF');
    return found;
  }
  function adopt(node, opened) {
    var handle = nextHandle++;
    var description = opened || { node: node, position: 0, handles: 0 };
    description.handles++;
    handles.set(handle, description);
    return handle;
  }
  function statusOf(node) {
    return {
      dev: 1, ino: node.ino, kind: node.kind, size: node.kind === 0 ? node.size : 0,
      modifiedNs: node.modifiedNs, changedNs: node.changedNs || node.modifiedNs,
      ownPrivate: true, permissions: node.kind === 1 ? 493 : node.permissions, owner: 0, group: 0,
    };
  }
  function unstage(node) {
    if (node.staged > 0) node.parts.push(new Blob([node.staging.subarray(0, node.staged)]));
    node.staged = 0;
  }
  function blobOf(node) {
    if (node.given) return node.given;
    unstage(node);
    assemble(node);
    return new Blob(node.parts);
  }
  function grown(array, size) {
    var bigger = new array.constructor(size);
    bigger.set(array);
    return bigger;
  }
  // A part of a file that is pieces of `source` waiting to be read.
  function waitingPart(source) {
    return { source: source, offsets: new Float64Array(1024), lengths: new Uint32Array(1024),
             count: 0, bytes: 0, longest: 0 };
  }
  // Replaces the waiting parts of `node` by the bytes they stand for. Each source is swept once,
  // in rising order, reading only the stretches that hold pieces; a piece is copied straight to
  // its place in the assembled bytes, which become one blob.
  function assemble(node) {
    if (waiting !== node) return;
    waiting = null;
    var parts = node.parts.filter(function (part) { return part.source; });
    var total = 0;
    parts.forEach(function (part) {
      part.at = total;
      total += part.bytes;
    });
    var out = new Uint8Array(total);
    var sources = new Set(parts.map(function (part) { return part.source; }));
    sources.forEach(function (source) {
      var mine = parts.filter(function (part) { return part.source === source; });
      var stretches = Math.ceil(source.size / kSweep) + 1;
      var counts = new Uint32Array(stretches + 1);
      var longest = 0, count = 0, k, i;
      mine.forEach(function (part) {
        for (i = 0; i < part.count; ++i) ++counts[Math.floor(part.offsets[i] / kSweep) + 1];
        longest = Math.max(longest, part.longest);
        count += part.count;
      });
      for (k = 1; k <= stretches; ++k) counts[k] += counts[k - 1];
      // Each piece's place in its stretch of the input and in `out`, grouped by stretch.
      var offsets = new Uint32Array(count), targets = new Uint32Array(count);
      var lengths = new Uint32Array(count);
      mine.forEach(function (part) {
        var target = part.at;
        for (i = 0; i < part.count; ++i) {
          var stretch = Math.floor(part.offsets[i] / kSweep);
          var at = counts[stretch]++;
          offsets[at] = part.offsets[i] - stretch * kSweep;
          lengths[at] = part.lengths[i];
          targets[at] = target;
          target += part.lengths[i];
        }
        // Read no more: the bytes of the pieces take their place.
        part.offsets = part.lengths = null;
      });
      // counts[k] is now the end of stretch k's pieces.
      var span = 0, swept = 0;
      for (k = 0; k < stretches; ++k) {
        if (counts[k] > (k ? counts[k - 1] : 0)) span += Math.min(kSweep, source.size - k * kSweep);
      }
      var first = 0;
      for (k = 0; k < stretches && first < count; ++k) {
        var end = counts[k];
        if (end === first) continue;
        var start = k * kSweep;
        // A piece that begins in this stretch may end in the next.
        var stop = Math.min(source.size, start + kSweep + longest);
        var bytes = new Uint8Array(
            new FileReaderSync().readAsArrayBuffer(blobOf(source).slice(start, stop)));
        if (bytes.length < stop - start) throw fail('EIO');  // the input is shorter now
        for (var j = first; j < end; ++j) {
          var from = offsets[j], length = lengths[j], to = targets[j];
          if (length < 64) {
            for (var b = 0; b < length; ++b) out[to + b] = bytes[from + b];
          } else {
            out.set(bytes.subarray(from, from + length), to);
          }
        }
        first = end;
        swept += Math.min(kSweep, source.size - start);
        if (options.progress) {
          options.progress({ writing: node.name, done: swept, total: span, source: source.name });
        }
      }
    });
    node.waitingBytes = node.waitingPieces = 0;
    var blob = new Blob([out]);
    node.parts = node.parts.map(function (part) {
      return part.source ? blob.slice(part.at, part.at + part.bytes) : part;
    });
  }
  function dropWaiting(node) {
    if (waiting === node) waiting = null;
    node.waitingBytes = node.waitingPieces = 0;
  }
  function forget(node) {
    kept = kept.filter(function (slice) { return slice.node !== node; });
    keptBytes = kept.reduce(function (sum, slice) { return sum + slice.bytes.length; }, 0);
    node.slices.clear();
  }
  // The slice of a file that holds `offset`: slices start at multiples of kSlice.
  function sliceAt(node, offset) {
    var start = offset - offset % kSlice;
    var slice = node.slices.get(start);
    if (slice) {
      kept.splice(kept.indexOf(slice), 1);
      kept.push(slice);
      return slice;
    }
    var end = Math.min(node.size, start + kSlice);
    var bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(blobOf(node).slice(start, end)));
    slice = { node: node, start: start, bytes: bytes };
    while (kept.length && keptBytes + bytes.length > kKept) {
      var old = kept.shift();
      old.node.slices.delete(old.start);
      keptBytes -= old.bytes.length;
    }
    kept.push(slice);
    keptBytes += bytes.length;
    node.slices.set(start, slice);
    if (node.given && options.progress) {
      options.progress({ read: node.name, end: end, size: node.size });
    }
    return slice;
  }
  function changed(node) {
    node.modifiedNs = node.changedNs = tick();
    if (node.slices.size) forget(node);
  }
  function writable(node) {
    if (node.given) throw fail('EACCES');  // the user's files are only read
  }
  function removeFrom(where) {
    var node = where.folder.entries.get(where.name);
    if (!node) throw fail('ENOENT');
    if (node.kind === 1) throw fail('EISDIR');
    writable(node);
    where.folder.entries.delete(where.name);
  }

  return {
    longestName: 255,
    // The blob that a name holds now, for the page to take.
    contents: function (path) {
      var node = find(new TextEncoder().encode(path));
      if (node.kind !== 0) throw fail('EISDIR');
      return blobOf(node);
    },
    status: function (path) {
      return statusOf(find(path));
    },
    handleStatus: function (handle) {
      return statusOf(entry(handle).node);
    },
    open: function (path, how) {
      if (how === 0 || how === 1) return adopt(find(path));
      if (how === 4) {
        var found = find(path);
        if (found.kind !== 1) throw fail('ENOTDIR');
        return adopt(found);
      }
      var where = place(path);
      if (where.name === null || where.name === '..') throw fail('EISDIR');
      var existing = where.folder.entries.get(where.name);
      if (existing) {
        if (how === 2) throw fail('EEXIST');
        if (existing.kind === 1) throw fail('EISDIR');
        writable(existing);
        dropWaiting(existing);
        existing.parts = [];
        existing.staged = 0;
        existing.size = 0;
        changed(existing);
        return adopt(existing);
      }
      var made = file(null, decoder.decode(path).split('/').pop());
      where.folder.entries.set(where.name, made);
      where.folder.modifiedNs = tick();
      return adopt(made);
    },
    close: function (handle) {
      var opened = entry(handle);
      var node = opened.node;
      handles.delete(handle);
      if (--opened.handles === 0 && node.lockedBy === opened) node.lockedBy = null;
      if (node.kind === 0 && !node.given) {
        unstage(node);
        assemble(node);
      }
    },
    read: function (handle, into, offset) {
      var open = entry(handle);
      var node = open.node;
      if (node.kind !== 0) throw fail('EISDIR');
      var from = offset === null ? open.position : offset;
      var got = 0;
      while (got < into.length && from + got < node.size) {
        var slice = sliceAt(node, from + got);
        var skip = from + got - slice.start;
        var count = Math.min(into.length - got, slice.bytes.length - skip);
        into.set(slice.bytes.subarray(skip, skip + count), got);
        got += count;
      }
      if (offset === null) open.position += got;
      return got;
    },
    write: function (handle, bytes) {
      var node = entry(handle).node;
      if (node.kind !== 0) throw fail('EISDIR');
      writable(node);
      var room = node.staging ? node.staging.length : 0;
      if (node.staged + bytes.length > room && room < kStaging) {
        // Small files stay small: the gathering grows as the file does.
        var grown = new Uint8Array(Math.min(kStaging, Math.max(2 * room, node.staged + bytes.length, 65536)));
        if (node.staged) grown.set(node.staging.subarray(0, node.staged));
        node.staging = grown;
        room = grown.length;
      }
      if (node.staged + bytes.length > room) unstage(node);
      if (bytes.length >= room) {
        node.parts.push(new Blob([bytes]));  // the blob takes its own copy
      } else {
        node.staging.set(bytes, node.staged);
        node.staged += bytes.length;
      }
      node.size += bytes.length;
      changed(node);
    },
    // A run of a file goes into the copy as a slice of it, which the browser reads only when
    // the copy is saved: its bytes never pass through the page.
    copy: function (to, from, offset, length) {
      var target = entry(to).node, source = entry(from).node;
      writable(target);
      var end = Math.min(source.size, offset + length);
      if (end <= offset) return 0;
      unstage(target);
      target.parts.push(blobOf(source).slice(offset, end));
      target.size += end - offset;
      changed(target);
      if (source.given && options.progress) {
        options.progress({ read: source.name, end: end, size: source.size });
      }
      return end - offset;
    },
    // Pieces of a file for a copy, as 32-bit words, four a piece: offset (low, high), length and
    // a word not used. They are read later, many at a time (see assemble): a worker's reads cost
    // milliseconds each, too much for pieces that lie scattered over a large file.
    copyPieces: function (to, from, words) {
      var target = entry(to).node, source = entry(from).node;
      writable(target);
      var count = words.length / 4;
      if (count === 0) return;
      if (waiting && waiting !== target) assemble(waiting);
      unstage(target);
      var last = target.parts[target.parts.length - 1];
      var part = last && last.source === source ? last : waitingPart(source);
      if (part !== last) target.parts.push(part);
      if (part.count + count > part.offsets.length) {
        var room = Math.max(2 * part.offsets.length, part.count + count);
        part.offsets = grown(part.offsets, room);
        part.lengths = grown(part.lengths, room);
      }
      var bytes = 0;
      for (var i = 0; i < count; ++i) {
        var offset = words[4 * i] + words[4 * i + 1] * 4294967296, length = words[4 * i + 2];
        if (offset + length > source.size) throw fail('EIO');
        part.offsets[part.count + i] = offset;
        part.lengths[part.count + i] = length;
        if (length > part.longest) part.longest = length;
        bytes += length;
      }
      part.count += count;
      part.bytes += bytes;
      target.size += bytes;
      target.waitingBytes = (target.waitingBytes || 0) + bytes;
      target.waitingPieces = (target.waitingPieces || 0) + count;
      waiting = target;
      changed(target);
      if (target.waitingBytes >= kPending || target.waitingPieces >= kPendingPieces) {
        assemble(target);
      }
    },
    flush: function () {},
    rename: function (from, to) {
      var source = place(from), target = place(to);
      var node = source.folder.entries.get(source.name);
      if (!node) throw fail('ENOENT');
      writable(node);
      var there = target.folder.entries.get(target.name);
      if (there === node) return;
      if (there) {
        if (there.kind === 1) throw fail('EISDIR');
        writable(there);
      }
      source.folder.entries.delete(source.name);
      target.folder.entries.set(target.name, node);
      node.changedNs = tick();
    },
    link: function (from, to) {
      var node = find(from);
      if (node.kind === 1) throw fail('EPERM');
      var target = place(to);
      if (target.folder.entries.has(target.name)) throw fail('EEXIST');
      target.folder.entries.set(target.name, node);
      node.changedNs = tick();
    },
    remove: function (path) {
      removeFrom(place(path));
    },
    makeFolder: function (path) {
      var where = place(path);
      if (where.name === null || where.name === '..') throw fail('EEXIST');
      if (where.folder.entries.has(where.name)) throw fail('EEXIST');
      where.folder.entries.set(where.name, folder());
    },
    removeFolder: function (path) {
      var where = place(path);
      var node = where.name === null ? root : where.folder.entries.get(where.name);
      if (!node) throw fail('ENOENT');
      if (node.kind !== 1) throw fail('ENOTDIR');
      if (node === root || node.entries.size) throw fail('ENOTEMPTY');
      where.folder.entries.delete(where.name);
    },
    list: function (path) {
      var node = find(path);
      if (node.kind !== 1) throw fail('ENOTDIR');
      return Array.from(node.entries.keys());
    },
    checkWritable: function () {},
    // One run at a time in a worker: nothing else can hold a folder's lock, and the tool needs
    // no lock file.
    lockFolder: function (path) {
      return adopt(find(path));
    },
    lockHolder: function () {
      return '';
    },
    lookAtProcess: function () {
      return { running: false };
    },
    pause: function () {},
    // A file's lock keeps another run in this worker from taking it for an abandoned one.
    lockFile: function (handle) {
      var opened = entry(handle);
      if (opened.node.lockedBy && opened.node.lockedBy !== opened) throw fail('EWOULDBLOCK');
      opened.node.lockedBy = opened;
    },
    setPermissions: function (handle, permissions) {
      var node = entry(handle).node;
      writable(node);
      node.permissions = permissions;
      node.changedNs = tick();
    },
    setOwner: function () {},
    duplicate: function (handle) {
      var opened = entry(handle);
      return adopt(opened.node, opened);
    },
    absolute: function (path) {
      var parts = words(path);
      if (parts.indexOf('..') >= 0) throw fail('EACCES');
      return '/' + parts.join('/');
    },
    writeStream: function (stream, bytes) {
      options.output(stream, bytes);
    },
    readInput: function () {
      return 0;  // a page has no standard input
    },
  };
}

// A page's worker names the folders to make; Node gives none and gets its own files.
if (Module['folders']) Module['files'] = givenFiles(Module);
