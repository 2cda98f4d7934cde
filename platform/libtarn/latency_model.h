// A model of a network file system's metadata round trip, for benchmarks.
//
// With TARN_MODEL_LATENCY_US set to a positive number of microseconds, every
// directory open (tarn_iopen64) and every directory read (each batch
// tarn_ireaddir64 fetches) waits that long before it goes ahead, as a
// client of a cluster file system waits for its metadata server.  The wait
// only sleeps the calling thread: many threads wait at once, as a server
// answering any number of clients at once would let them (no saturation).
// Unset, empty, 0 or not a number: no wait, the default.
#ifndef TARN_PLATFORM_LATENCY_MODEL_H
#define TARN_PLATFORM_LATENCY_MODEL_H

namespace tarn::platform {

// Waits the modelled round trip, if any.
void ModelRoundTrip();

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_LATENCY_MODEL_H
