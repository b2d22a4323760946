// Node's file system as the tool's system (see system_calls.js): real files, by the names the
// tool gives, as the Linux build sees them. Node has no rename that refuses to replace, no
// unnamed files and no file locks: the tool's own ways around the first two serve, and a folder
// is locked by a file that names the process holding it.
function nodeFiles() {
  var fs = require('fs');
  var flags = fs.constants;
  var open = new Map(); // handle -> { fd, path, onClose }
  var nextHandle = 3;
  var lockName = '.tazmel-lock';
  var sleeper = new Int32Array(new SharedArrayBuffer(4));

  function fail(code) {
    var error = new Error(code);
    error.code = code;
    return error;
  }
  function entry(handle) {
    var found = open.get(handle);
    if (!found) throw fail('EBADF');
    return found;
  }
  function adopt(fd, path, onClose) {
    var handle = nextHandle++;
    open.set(handle, { fd: fd, path: path, onClose: onClose });
    return handle;
  }
  function statusOf(s) {
    var kind = s.isFile() ? 0 : s.isDirectory() ? 1 : s.isSymbolicLink() ? 2 : 3;
    var mode = Number(s.mode);
    var owner = Number(s.uid);
    return {
      dev: s.dev, ino: s.ino, kind: kind, size: s.size,
      modifiedNs: s.mtimeNs, changedNs: s.ctimeNs,
      ownPrivate: owner === process.geteuid() && (mode & 18) === 0, // no group or other write
      permissions: mode & 4095, owner: owner, group: Number(s.gid),
    };
  }
  // Waits without a busy loop: this thread has nothing else to do meanwhile.
  function sleep(milliseconds) {
    Atomics.wait(sleeper, 0, 0, milliseconds);
  }
  // Retries a call that a descriptor in non-blocking mode (a pipe) refused for now.
  function patiently(call) {
    for (;;) {
      try {
        return call();
      } catch (e) {
        if (e.code !== 'EAGAIN') throw e;
        sleep(1);
      }
    }
  }
  // When a process started, where the system tells (Linux: field 22 of /proc/PID/stat), so that
  // an id that a later process took over is not taken for a lock's holder; empty elsewhere.
  function startOf(pid) {
    try {
      var stat = fs.readFileSync('/proc/' + pid + '/stat', 'latin1');
      return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] || '';
    } catch (e) {
      return '';
    }
  }
  // What a lock file says: its holder's id and start, or nothing it could be.
  function holderOf(name) {
    var text;
    try {
      if (!fs.lstatSync(name).isFile()) return null;
      text = fs.readFileSync(name, 'latin1');
    } catch (e) {
      if (e.code === 'ENOENT') return null;
      throw e;
    }
    var found = /^([1-9][0-9]{0,9}) ([0-9]*)$/.exec(text);
    return found ? { pid: Number(found[1]), start: found[2], text: text } : { text: text };
  }
  // Whether a process that a lock names still runs. A lock that names none (empty, as a run
  // killed or stopped by a full disk as it made it leaves it, or anything else) holds nothing.
  function lives(holder) {
    if (!holder || !holder.pid || holder.pid === process.pid) return false;
    try {
      process.kill(holder.pid, 0);
    } catch (e) {
      if (e.code !== 'EPERM') return false;  // gone; EPERM: it runs, as another user
    }
    return holder.start === '' || holder.start === startOf(holder.pid);
  }
  // What is at the lock's name and holds no live run is taken out of the way under a name of
  // this process's own, so that two runs that find it at once cannot remove a new lock.
  function clearStale(name) {
    var holder = holderOf(name);
    if (lives(holder)) return false;
    var aside = Buffer.concat([name, Buffer.from('.' + process.pid + '.stale')]);
    try {
      fs.renameSync(name, aside);
    } catch (e) {
      if (e.code === 'ENOENT') return true;
      throw e;
    }
    var moved = holderOf(aside);
    if (lives(moved)) {
      // Another run's new lock, taken between the look and the rename: it goes back.
      try { fs.linkSync(aside, name); } catch (e) { /* a third holds it now */ }
    }
    fs.rmSync(aside, { recursive: true, force: true });
    return true;
  }

  return {
    longestName: 255,
    // The arguments after the script's name as their bytes: Node gives them as text, decoded as
    // UTF-8, so that a name that is not UTF-8 would lose its bytes. Where the system shows the
    // command line (Linux), the bytes are taken from there, if they are the same arguments.
    rawArguments: function () {
      var given = process.argv.slice(2);
      var line;
      try {
        line = fs.readFileSync('/proc/self/cmdline');
      } catch (e) {
        return null;
      }
      var parts = [];
      for (var at = 0; at < line.length;) {
        var end = line.indexOf(0, at);
        if (end < 0) end = line.length;
        parts.push(line.subarray(at, end));
        at = end + 1;
      }
      if (parts.length !== process.argv.length + process.execArgv.length) return null;
      var raw = given.length ? parts.slice(-given.length) : [];
      for (var i = 0; i < raw.length; ++i) {
        if (raw[i].toString() !== given[i]) return null;
      }
      return raw;
    },
    status: function (path) {
      return statusOf(fs.lstatSync(Buffer.from(path), { bigint: true }));
    },
    handleStatus: function (handle) {
      return statusOf(fs.fstatSync(entry(handle).fd, { bigint: true }));
    },
    open: function (path, how, permissions) {
      var name = Buffer.from(path);
      var fd;
      // O_NONBLOCK keeps a FIFO in the way from hanging the run.
      if (how === 0) fd = fs.openSync(name, flags.O_RDONLY | flags.O_NONBLOCK);
      else if (how === 1) fd = fs.openSync(name, flags.O_RDONLY | flags.O_NOFOLLOW | flags.O_NONBLOCK);
      else if (how === 2) fd = fs.openSync(name, flags.O_RDWR | flags.O_CREAT | flags.O_EXCL, permissions);
      else if (how === 3) fd = fs.openSync(name, flags.O_WRONLY | flags.O_CREAT | flags.O_TRUNC, permissions);
      else fd = fs.openSync(name, flags.O_RDONLY | flags.O_DIRECTORY);
      return adopt(fd, name, null);
    },
    close: function (handle) {
      var found = entry(handle);
      open.delete(handle);
      if (found.onClose) found.onClose();
      fs.closeSync(found.fd);
    },
    read: function (handle, into, offset) {
      var fd = entry(handle).fd;
      return patiently(function () { return fs.readSync(fd, into, 0, into.length, offset); });
    },
    write: function (handle, bytes) {
      var fd = entry(handle).fd;
      for (var done = 0; done < bytes.length;) {
        var written = fs.writeSync(fd, bytes, done, bytes.length - done);
        if (written === 0) throw fail('ENOSPC');
        done += written;
      }
    },
    // Node copies no range of a file into another: the bytes go through memory.
    copy: function () {
      throw fail('EOPNOTSUPP');
    },
    flush: function (handle) {
      fs.fsyncSync(entry(handle).fd);
    },
    rename: function (from, to) {
      fs.renameSync(Buffer.from(from), Buffer.from(to));
    },
    link: function (from, to) {
      fs.linkSync(Buffer.from(from), Buffer.from(to));
    },
    remove: function (path) {
      fs.unlinkSync(Buffer.from(path));
    },
    list: function (path) {
      return fs.readdirSync(Buffer.from(path), { encoding: 'buffer' });
    },
    checkWritable: function (path) {
      fs.accessSync(Buffer.from(path), flags.W_OK | flags.X_OK);
    },
    // Shared and exclusive alike: runs in one folder take turns. Where this user may not make
    // the lock file, the run goes on without it: it can change nothing there, and what it
    // cannot write says so as on any other system.
    lockFolder: function (path, exclusive, wait) {
      var name = Buffer.concat([Buffer.from(path), Buffer.from('/' + lockName)]);
      // The lock takes its name whole, its holder written, by a link: a lock is never seen empty.
      var made = Buffer.concat([name, Buffer.from('.' + process.pid + '.new')]);
      for (;;) {
        try {
          fs.writeFileSync(made, process.pid + ' ' + startOf(process.pid), { mode: 384, flag: 'wx' });
        } catch (e) {
          try { fs.unlinkSync(made); } catch (ignored) { /* not made */ }
          if (e.code === 'EACCES' || e.code === 'EROFS' || e.code === 'EPERM') {
            return adopt(fs.openSync(Buffer.from(path), flags.O_RDONLY), null, null);
          }
          throw e;
        }
        var linked = false;
        try {
          fs.linkSync(made, name);
          linked = true;
        } catch (e) {
          if (e.code !== 'EEXIST') {
            fs.unlinkSync(made);
            throw e;
          }
        }
        var fd = linked ? fs.openSync(made, flags.O_RDONLY) : undefined;
        fs.unlinkSync(made);
        if (fd !== undefined) {
          var mine = fs.fstatSync(fd).ino;
          return adopt(fd, name, function () {
            try {
              if (fs.lstatSync(name).ino === mine) fs.unlinkSync(name);
            } catch (e) { /* gone already */ }
          });
        }
        if (clearStale(name)) continue;
        if (!wait) throw fail('EWOULDBLOCK');
        sleep(50);
      }
    },
    // No file locks: a file is never known to be free of another run's.
    lockFile: function () {
      throw fail('EWOULDBLOCK');
    },
    setPermissions: function (handle, permissions) {
      fs.fchmodSync(entry(handle).fd, permissions);
    },
    setOwner: function (handle, owner, group) {
      fs.fchownSync(entry(handle).fd, owner, group);
    },
    duplicate: function (handle) {
      var found = entry(handle);
      if (!found.path) throw fail('EBADF');
      return adopt(fs.openSync(found.path, flags.O_RDONLY), found.path, null);
    },
    absolute: function (path, resolve) {
      var name = Buffer.from(path);
      // The system's own: Node's resolves names as text, and a name outside UTF-8 loses its bytes.
      if (resolve) return fs.realpathSync.native(name, { encoding: 'buffer' });
      // By its text alone, as the Linux build makes it: "." stays.
      if (name[0] === 47) return name;
      var here = process.cwd();
      return Buffer.concat([Buffer.from(here.endsWith('/') ? here : here + '/'), name]);
    },
    writeStream: function (stream, bytes) {
      for (var done = 0; done < bytes.length;) {
        done += patiently(function () {
          return fs.writeSync(stream, bytes, done, bytes.length - done);
        });
      }
    },
    readInput: function (into) {
      try {
        return patiently(function () { return fs.readSync(0, into, 0, into.length, null); });
      } catch (e) {
        if (e.code === 'EOF') return 0;
        throw e;
      }
    },
  };
}
