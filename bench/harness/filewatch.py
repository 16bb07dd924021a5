"""Counts completed writes of one file in a folder through inotify: a
rename onto the name, or a close after writing it in place."""

import ctypes
import ctypes.util
import os
import struct
import threading

_IN_CLOSE_WRITE = 0x00000008
_IN_MOVED_TO = 0x00000080
_IN_CREATE = 0x00000100
_EVENT = struct.Struct("iIII")

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


class WriteCounter:
    def __init__(self, folder, file_name):
        self.file_name = file_name
        self.fd = _libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = _IN_CLOSE_WRITE | _IN_MOVED_TO | _IN_CREATE
        if _libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
        self.lock = threading.Lock()
        self.writes = 0
        self.other_files = 0  # other files written in the folder (temporary files included)
        self.thread = threading.Thread(target=self._read, name="file-watch", daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            offset = 0
            while offset < len(data):
                _, mask, _, length = _EVENT.unpack_from(data, offset)
                name = data[offset + _EVENT.size:offset + _EVENT.size + length].rstrip(b"\0").decode()
                offset += _EVENT.size + length
                with self.lock:
                    if name == self.file_name and mask & (_IN_MOVED_TO | _IN_CLOSE_WRITE):
                        self.writes += 1
                    elif mask & _IN_CLOSE_WRITE:
                        self.other_files += 1

    def count(self):
        with self.lock:
            return self.writes

    def close(self):
        os.close(self.fd)
