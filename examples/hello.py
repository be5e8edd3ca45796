import numpy as np
import pyzelk

p = pyzelk.Create()
if not p.Open(1):
    raise SystemExit("open failed: %d %s" % tuple(p.GetError()))
print(p)  # pyzelk object corresponding to a BravaZelk-3 device with unit number 0
p.Write("MEMTOP,?;")
print("user memory:", p.ReadInts(1)[0], "bytes")

data = np.arange(1000, dtype=np.int16)
back = np.zeros_like(data)
if not (p.ToZelk(data, 0x1000) and p.ToHost(back, 0x1000)):
    raise SystemExit("transfer failed: %d %s" % tuple(p.GetError()))
print("round trip:", "ok" if (back == data).all() else "wrong data")
p.Close()
