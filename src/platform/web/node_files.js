// Node's file system as the tool's system (see system_calls.js): real files, by the names the
// tool gives, as the Linux build sees them. Node has no rename that refuses to replace, no
// unnamed files and no file locks: the tool's own ways around the first two serve, and its lock
// file alone keeps runs in a folder apart.
function nodeFiles() {
  var fs = require('fs');
  var flags = fs.constants;
  var open = new Map(); // handle -> { fd, path, onClose }
  var nextHandle = 3;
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
  // A process's state and start (field 22), where the system tells (Linux: /proc/PID/stat).
  function statOf(pid) {
    try {
      var stat = fs.readFileSync('/proc/' + pid + '/stat', 'latin1');
      var fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return { state: fields[0], start: fields[19] || '' };
    } catch (e) {
      return { state: '', start: '' };
    }
  }
  function commandOf(pid) {
    try {
      return fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8').replace(/\0+$/, '').replace(/\0/g, ' ');
    } catch (e) {
      return '';
    }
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
    makeFolder: function (path) {
      fs.mkdirSync(Buffer.from(path));
    },
    removeFolder: function (path) {
      fs.rmdirSync(Buffer.from(path));
    },
    list: function (path) {
      return fs.readdirSync(Buffer.from(path), { encoding: 'buffer' });
    },
    checkWritable: function (path) {
      fs.accessSync(Buffer.from(path), flags.W_OK | flags.X_OK);
    },
    // Node has no lock of the system's: the tool's lock file keeps runs apart, and a run that
    // holds it looks for the other builds' locks before it goes on (see systemLockHolder).
    lockFolder: function () {
      throw fail('EOPNOTSUPP');
    },
    // Which run of another build holds the folder the system's way, in words, or null: the
    // Windows build's lock is a file that lives while a run holds it; the Linux build's, a lock
    // on the folder that the system lists with its holder's id.
    systemLockHolder: function (path) {
      try {
        var name = '/' + tazmelFacts.windowsLockFileName;
        fs.lstatSync(Buffer.concat([Buffer.from(path), Buffer.from(name)]));
        return 'a run of the Windows build';
      } catch (e) { /* none */ }
      var held;
      try {
        held = fs.readFileSync('/proc/locks', 'latin1');
      } catch (e) {
        return null;
      }
      var folder = fs.statSync(Buffer.from(path), { bigint: true });
      var big = BigInt;  // no literals: the build's minifier does not know them
      var major = ((folder.dev >> big(8)) & big(0xfff)) | ((folder.dev >> big(32)) & ~big(0xfff));
      var minor = (folder.dev & big(0xff)) | ((folder.dev >> big(12)) & ~big(0xff));
      var found = null;
      held.split('\n').forEach(function (line) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:131 0 EOF"; a waiter's line has "->" after the number.
        var fields = line.trim().split(/\s+/);
        if (found || fields[1] !== 'FLOCK') return;
        var where = (fields[5] || '').split(':');
        if (where.length !== 3 || BigInt('0x' + where[0]) !== major ||
            BigInt('0x' + where[1]) !== minor || BigInt(where[2]) !== folder.ino) {
          return;
        }
        // Its control bytes shown as '?', as the core shows a lock file's holder.
        var command = commandOf(fields[4]).replace(/[\x00-\x1f\x7f]/g, '?');
        found = 'process ' + fields[4] + (command ? ' (' + command + ')' : '');
      });
      return found;
    },
    lockHolder: function () {
      var system = process.platform === 'win32' ? 'windows' : process.platform;
      return process.pid + ' ' + statOf(process.pid).start + ' ' + system;
    },
    lookAtProcess: function (pid) {
      try {
        process.kill(pid, 0);
      } catch (e) {
        if (e.code !== 'EPERM') return { running: false };  // EPERM: it runs, as another user
      }
      var stat = statOf(pid);
      if (stat.state === 'Z' || stat.state === 'X') return { running: false };
      return { running: true, start: stat.start, command: commandOf(pid) };
    },
    pause: function (milliseconds) {
      sleep(milliseconds);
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
