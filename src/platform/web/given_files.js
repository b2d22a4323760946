// The files a user gave a page, as the tool's system (see system_calls.js), in a worker: the
// given files are read in slices, never whole and never written; what the tool writes stays in
// the worker as blobs, which the browser may keep on its disk, until the page takes them.
// Names are kept in a tree of folders from "/", which is also the current folder.
//
// options.folders: { name: [File, ...] } the folders to make, each holding its files;
// options.output(stream, bytes): standard output (1) and error (2);
// options.progress(bytes): the bytes of given files read so far, now and then.
function givenFiles(options) {
  // Read from a file at a time, and kept for later reads while they take no more than kKept in
  // all: a pass that sweeps a file again and again (scattered data) finds its slices here.
  var kSlice = 8 << 20;
  var kKept = 96 << 20;
  var kStaging = 8 << 20;  // written bytes gathered before they become a blob
  var nextIno = 1;
  var clock = Date.now() * 1e6;  // nanoseconds; every change moves it on
  var handles = new Map();
  var nextHandle = 3;
  var readSoFar = 0;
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
  function file(given) {
    var time = given ? given.lastModified * 1e6 : tick();
    return {
      kind: 0, ino: nextIno++, given: given || null, parts: [], staging: null, staged: 0,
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
    return new Blob(node.parts);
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
    if (node.given) {
      readSoFar += bytes.length;
      if (options.progress) options.progress(readSoFar);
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
        existing.parts = [];
        existing.staged = 0;
        existing.size = 0;
        changed(existing);
        return adopt(existing);
      }
      var made = file(null);
      where.folder.entries.set(where.name, made);
      where.folder.modifiedNs = tick();
      return adopt(made);
    },
    close: function (handle) {
      var opened = entry(handle);
      var node = opened.node;
      handles.delete(handle);
      if (--opened.handles === 0 && node.lockedBy === opened) node.lockedBy = null;
      if (node.kind === 0 && !node.given) unstage(node);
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
      if (source.given) {
        readSoFar += end - offset;
        if (options.progress) options.progress(readSoFar);
      }
      return end - offset;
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
    list: function (path) {
      var node = find(path);
      if (node.kind !== 1) throw fail('ENOTDIR');
      return Array.from(node.entries.keys());
    },
    checkWritable: function () {},
    // One run at a time in a worker: nothing else can hold a folder's lock.
    lockFolder: function (path) {
      return adopt(find(path));
    },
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
