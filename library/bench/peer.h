// The peer the small-block stream is printed against: Debian's sigrok-cli streaming its demo
// driver's logic samples (one byte each, made in 4 KiB chunks) to its null output.
#pragma once

namespace zbench {

// Bytes per second of the demo stream, measured now (two lengths, so the program's start drops
// out); 0 when sigrok-cli is not installed or did not run, said on standard error.
double SigrokDemoRate();

}  // namespace zbench
