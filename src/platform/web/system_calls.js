// The tool's system calls (system_calls.h), handed to the files that the embedder chose: Node's
// own (node_files.js) unless it gave others in Module.files (given_files.js, in a page). Each
// side's functions take and return plain values and throw an error with a code ('ENOENT') where
// the system would fail; here that becomes the errno value that the C++ side speaks.
mergeInto(LibraryManager.library, {
  $tazmelFiles__deps: ['$ERRNO_CODES'],
  $tazmelFiles: {
    side: null,
    get: function () {
      if (!tazmelFiles.side) tazmelFiles.side = Module['files'] || nodeFiles();
      return tazmelFiles.side;
    },
    // Runs `call` on the chosen side: 0, or the errno value of what it threw.
    run: function (call) {
      try {
        call(tazmelFiles.get());
        return 0;
      } catch (e) {
        if (e && typeof e.code === 'string' && ERRNO_CODES[e.code] !== undefined) {
          return ERRNO_CODES[e.code];
        }
        if (e && e.code === 'ERR_FS_FILE_TOO_LARGE') return ERRNO_CODES['EFBIG'];
        throw e;
      }
    },
    // A C string's bytes as they are: a name need not be UTF-8.
    bytes: function (pointer) {
      var end = pointer;
      while (HEAPU8[end]) ++end;
      return HEAPU8.slice(pointer, end);
    },
    // Bytes or text into malloc's memory, zero-ended.
    store: function (value, into) {
      var bytes = typeof value === 'string' ? new TextEncoder().encode(value) : value;
      var at = _malloc(bytes.length + 1);
      HEAPU8.set(bytes, at);
      HEAPU8[at + bytes.length] = 0;
      HEAPU32[into >> 2] = at;
    },
    putStatus: function (status, fields) {
      var values = [];
      // No BigInt literals: the build's JavaScript tools predate them.
      var low = BigInt(0xffffffff), shift = BigInt(32), billion = BigInt(1000000000);
      var wide = function (value) {
        var big = BigInt(value);
        values.push(Number(big & low), Number((big >> shift) & low));
      };
      var time = function (nanoseconds) {
        var big = BigInt(nanoseconds);
        wide(big / billion);
        values.push(Number(big % billion));
      };
      wide(status.dev);
      wide(status.ino);
      values.push(status.kind);
      wide(status.size);
      time(status.modifiedNs);
      time(status.changedNs);
      values.push(status.ownPrivate ? 1 : 0, status.permissions, status.owner, status.group);
      for (var i = 0; i < values.length; ++i) HEAPU32[(fields >> 2) + i] = values[i];
    },
  },

  tazmel_status__deps: ['$tazmelFiles'],
  tazmel_status: function (path, fields) {
    return tazmelFiles.run(function (files) {
      tazmelFiles.putStatus(files.status(tazmelFiles.bytes(path)), fields);
    });
  },
  tazmel_handle_status__deps: ['$tazmelFiles'],
  tazmel_handle_status: function (handle, fields) {
    return tazmelFiles.run(function (files) {
      tazmelFiles.putStatus(files.handleStatus(handle), fields);
    });
  },
  tazmel_open__deps: ['$tazmelFiles'],
  tazmel_open: function (path, how, permissions, handle) {
    return tazmelFiles.run(function (files) {
      HEAP32[handle >> 2] = files.open(tazmelFiles.bytes(path), how, permissions);
    });
  },
  tazmel_close__deps: ['$tazmelFiles'],
  tazmel_close: function (handle) {
    return tazmelFiles.run(function (files) { files.close(handle); });
  },
  tazmel_read__deps: ['$tazmelFiles'],
  tazmel_read: function (handle, out, length, offset, got) {
    return tazmelFiles.run(function (files) {
      HEAPU32[got >> 2] = files.read(handle, HEAPU8.subarray(out, out + length),
                                     offset < 0 ? null : offset);
    });
  },
  tazmel_write__deps: ['$tazmelFiles'],
  tazmel_write: function (handle, bytes, length) {
    return tazmelFiles.run(function (files) {
      files.write(handle, HEAPU8.subarray(bytes, bytes + length));
    });
  },
  tazmel_copy__deps: ['$tazmelFiles'],
  tazmel_copy: function (to, from, offset, length, copied) {
    return tazmelFiles.run(function (files) {
      HEAPF64[copied >> 3] = files.copy(to, from, offset, length);
    });
  },
  tazmel_copy_pieces__deps: ['$tazmelFiles'],
  tazmel_copy_pieces: function (to, from, pieces, count) {
    return tazmelFiles.run(function (files) {
      if (!files.copyPieces) throw { code: 'EOPNOTSUPP' };
      files.copyPieces(to, from, HEAPU32.subarray(pieces >> 2, (pieces >> 2) + 4 * count));
    });
  },
  tazmel_flush__deps: ['$tazmelFiles'],
  tazmel_flush: function (handle) {
    return tazmelFiles.run(function (files) { files.flush(handle); });
  },
  tazmel_rename__deps: ['$tazmelFiles'],
  tazmel_rename: function (from, to) {
    return tazmelFiles.run(function (files) {
      files.rename(tazmelFiles.bytes(from), tazmelFiles.bytes(to));
    });
  },
  tazmel_link__deps: ['$tazmelFiles'],
  tazmel_link: function (from, to) {
    return tazmelFiles.run(function (files) {
      files.link(tazmelFiles.bytes(from), tazmelFiles.bytes(to));
    });
  },
  tazmel_remove__deps: ['$tazmelFiles'],
  tazmel_remove: function (path) {
    return tazmelFiles.run(function (files) { files.remove(tazmelFiles.bytes(path)); });
  },
  tazmel_make_folder__deps: ['$tazmelFiles'],
  tazmel_make_folder: function (path) {
    return tazmelFiles.run(function (files) { files.makeFolder(tazmelFiles.bytes(path)); });
  },
  tazmel_remove_folder__deps: ['$tazmelFiles'],
  tazmel_remove_folder: function (path) {
    return tazmelFiles.run(function (files) { files.removeFolder(tazmelFiles.bytes(path)); });
  },
  tazmel_list__deps: ['$tazmelFiles'],
  tazmel_list: function (path, names) {
    return tazmelFiles.run(function (files) {
      var parts = [];
      var length = 1;
      files.list(tazmelFiles.bytes(path)).forEach(function (name) {
        var bytes = typeof name === 'string' ? new TextEncoder().encode(name) : name;
        parts.push(bytes);
        length += bytes.length + 1;
      });
      var joined = new Uint8Array(length - 1);
      var at = 0;
      parts.forEach(function (bytes) {
        joined.set(bytes, at);
        at += bytes.length + 1;
      });
      tazmelFiles.store(joined, names);
    });
  },
  tazmel_check_writable__deps: ['$tazmelFiles'],
  tazmel_check_writable: function (path) {
    return tazmelFiles.run(function (files) { files.checkWritable(tazmelFiles.bytes(path)); });
  },
  tazmel_lock_folder__deps: ['$tazmelFiles'],
  tazmel_lock_folder: function (path, exclusive, wait, handle) {
    return tazmelFiles.run(function (files) {
      HEAP32[handle >> 2] = files.lockFolder(tazmelFiles.bytes(path), !!exclusive, !!wait);
    });
  },
  tazmel_lock_file__deps: ['$tazmelFiles'],
  tazmel_lock_file: function (handle, exclusive, wait) {
    return tazmelFiles.run(function (files) { files.lockFile(handle, !!exclusive, !!wait); });
  },
  tazmel_set_permissions__deps: ['$tazmelFiles'],
  tazmel_set_permissions: function (handle, permissions) {
    return tazmelFiles.run(function (files) { files.setPermissions(handle, permissions); });
  },
  tazmel_set_owner__deps: ['$tazmelFiles'],
  tazmel_set_owner: function (handle, owner, group) {
    return tazmelFiles.run(function (files) { files.setOwner(handle, owner >>> 0, group >>> 0); });
  },
  tazmel_duplicate__deps: ['$tazmelFiles'],
  tazmel_duplicate: function (handle, copy) {
    return tazmelFiles.run(function (files) { HEAP32[copy >> 2] = files.duplicate(handle); });
  },
  tazmel_absolute__deps: ['$tazmelFiles'],
  tazmel_absolute: function (path, resolve, absolute) {
    return tazmelFiles.run(function (files) {
      tazmelFiles.store(files.absolute(tazmelFiles.bytes(path), !!resolve), absolute);
    });
  },
  tazmel_write_stream__deps: ['$tazmelFiles'],
  tazmel_write_stream: function (stream, bytes, length) {
    return tazmelFiles.run(function (files) {
      files.writeStream(stream, HEAPU8.slice(bytes, bytes + length));
    });
  },
  tazmel_read_input__deps: ['$tazmelFiles'],
  tazmel_read_input: function (out, length, got) {
    return tazmelFiles.run(function (files) {
      HEAPU32[got >> 2] = files.readInput(HEAPU8.subarray(out, out + length));
    });
  },
  tazmel_arguments__deps: ['$tazmelFiles'],
  tazmel_arguments: function (count, joined) {
    return tazmelFiles.run(function (files) {
      var raw = files.rawArguments ? files.rawArguments() : null;
      if (!raw) throw { code: 'ENOSYS' };
      var length = raw.reduce(function (sum, bytes) { return sum + bytes.length + 1; }, 0);
      var all = new Uint8Array(length);
      var at = 0;
      raw.forEach(function (bytes) {
        all.set(bytes, at);
        at += bytes.length + 1;
      });
      HEAP32[count >> 2] = raw.length;
      tazmelFiles.store(all, joined);
    });
  },
  tazmel_longest_name__deps: ['$tazmelFiles'],
  tazmel_longest_name: function () {
    return tazmelFiles.get().longestName;
  },
  tazmel_system_lock_holder__deps: ['$tazmelFiles'],
  tazmel_system_lock_holder: function (path, who) {
    return tazmelFiles.run(function (files) {
      var words = files.systemLockHolder(tazmelFiles.bytes(path));
      if (words === null) throw { code: 'ENOENT' };
      tazmelFiles.store(words, who);
    });
  },
  tazmel_lock_holder__deps: ['$tazmelFiles'],
  tazmel_lock_holder: function (text) {
    return tazmelFiles.run(function (files) {
      tazmelFiles.store(files.lockHolder(), text);
    });
  },
  tazmel_look_at_process__deps: ['$tazmelFiles'],
  tazmel_look_at_process: function (pid, running, start, command) {
    return tazmelFiles.run(function (files) {
      var look = files.lookAtProcess(pid);
      HEAP32[running >> 2] = look.running ? 1 : 0;
      tazmelFiles.store(look.start || '', start);
      tazmelFiles.store(look.command || '', command);
    });
  },
  tazmel_pause__deps: ['$tazmelFiles'],
  tazmel_pause: function (milliseconds) {
    return tazmelFiles.run(function (files) {
      files.pause(milliseconds);
    });
  },
});
