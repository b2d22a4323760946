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
  function holderOf(name) {
    try {
      return parseInt(fs.readFileSync(name, 'latin1'), 10);
    } catch (e) {
      if (e.code === 'ENOENT') return NaN;
      throw e;
    }
  }
  function alive(pid) {
    try {
      process.kill(pid, 0);
      return true;
    } catch (e) {
      return e.code !== 'ESRCH';
    }
  }
  // A lock file left by a process that is gone is taken out of the way under a name of this
  // process's own, so that two runs that find it at once cannot remove a new one.
  function clearStale(name) {
    var holder = holderOf(name);
    if (isNaN(holder) || holder === process.pid || alive(holder)) return false;
    var aside = name + '.' + process.pid + '.stale';
    try {
      fs.renameSync(name, aside);
    } catch (e) {
      if (e.code === 'ENOENT') return true;
      throw e;
    }
    if (holderOf(aside) !== holder) {
      // Another run's new lock, taken between the look and the rename: it goes back.
      try { fs.linkSync(aside, name); } catch (e) { /* a third holds it now */ }
    }
    fs.unlinkSync(aside);
    return true;
  }

  return {
    longestName: 255,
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
    // Shared and exclusive alike: runs in one folder take turns.
    lockFolder: function (path, exclusive, wait) {
      var name = Buffer.concat([Buffer.from(path), Buffer.from('/' + lockName)]);
      for (;;) {
        var fd;
        try {
          fd = fs.openSync(name, flags.O_WRONLY | flags.O_CREAT | flags.O_EXCL, 384);
        } catch (e) {
          // A run that only reads locks what it can where it may not write.
          if (!exclusive && (e.code === 'EACCES' || e.code === 'EROFS' || e.code === 'EPERM')) {
            return adopt(fs.openSync(Buffer.from(path), flags.O_RDONLY), null, null);
          }
          if (e.code !== 'EEXIST') throw e;
        }
        if (fd !== undefined) {
          fs.writeSync(fd, String(process.pid));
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
      if (resolve) return fs.realpathSync(name, { encoding: 'buffer' });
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
