#!/usr/bin/env python3
"""libplimo through ctypes: reads strokes ("x,y x,y ..." a line) on standard input and
prints what the library says of each in the format of `plimo-cli recognize --json`.

    recognize_strokes.py LIBRARY WEIGHTS < strokes
    recognize_strokes.py LIBRARY --train RECIPE ITERATIONS OUT
"""
import ctypes
import json
import sys

GESTURES = 29


class Result(ctypes.Structure):
    _fields_ = [("id", ctypes.c_int), ("name", ctypes.c_char_p), ("rejected", ctypes.c_int),
                ("best", ctypes.c_float), ("second", ctypes.c_float),
                ("outputs", ctypes.c_float * GESTURES)]


def load(path):
    lib = ctypes.CDLL(path)
    lib.plimo_last_error.restype = ctypes.c_char_p
    lib.plimo_recognizer_new.restype = ctypes.c_void_p
    lib.plimo_recognizer_new.argtypes = [ctypes.c_char_p]
    lib.plimo_recognizer_free.argtypes = [ctypes.c_void_p]
    lib.plimo_recognize.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32),
                                    ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t,
                                    ctypes.c_uint, ctypes.POINTER(Result)]
    lib.plimo_train.argtypes = [ctypes.c_char_p, ctypes.c_long, ctypes.c_char_p]
    lib.plimo_gesture_name.restype = ctypes.c_char_p
    return lib


def fail(lib, what):
    sys.exit("recognize_strokes.py: %s: %s" % (what, lib.plimo_last_error().decode()))


def main():
    lib = load(sys.argv[1])
    if len(sys.argv) == 6 and sys.argv[2] == "--train":
        if lib.plimo_train(sys.argv[3].encode(), int(sys.argv[4]), sys.argv[5].encode()) != 0:
            fail(lib, "train")
        return
    recognizer = lib.plimo_recognizer_new(sys.argv[2].encode())
    if not recognizer:
        fail(lib, "load")
    for lineno, line in enumerate(sys.stdin, 1):
        pairs = [tuple(int(v) for v in p.split(",")) for p in line.split()]
        xs = (ctypes.c_int32 * len(pairs))(*[p[0] for p in pairs])
        ys = (ctypes.c_int32 * len(pairs))(*[p[1] for p in pairs])
        r = Result()
        if lib.plimo_recognize(recognizer, xs, ys, len(pairs), 0, ctypes.byref(r)) != 0:
            fail(lib, "line %d" % lineno)
        if r.id < 0:
            fields = [("line", lineno), ("name", None), ("id", None), ("best", None),
                      ("second", None), ("rejected", True)]
        else:
            assert r.outputs[r.id] == r.best and r.name == lib.plimo_gesture_name(r.id)
            fields = [("line", lineno), ("name", r.name.decode()), ("id", r.id),
                      ("best", "%.9g" % r.best), ("second", "%.9g" % r.second),
                      ("rejected", bool(r.rejected))]
        parts = []
        for key, value in fields:
            text = value if key in ("best", "second") and value is not None else json.dumps(value)
            parts.append('"%s":%s' % (key, text))
        print("{" + ",".join(parts) + "}")
    lib.plimo_recognizer_free(recognizer)


if __name__ == "__main__":
    main()
