#ifndef FUZZTARGET_H
#define FUZZTARGET_H

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>

// One fuzz target is one function of bytes. In the clang build (QUORVEL_LIBFUZZER) each
// fuzz_*.cpp becomes a libFuzzer program; in the normal build all of them are compiled
// into one test that replays the saved inputs under tests/fuzz/corpus/<name>/.

using FuzzFunction = int (*)(const uint8_t *data, size_t size);

// Every target compiled into this program, by name.
QMap<QString, FuzzFunction> &fuzzTargets();

struct FuzzTargetRegistration {
    FuzzTargetRegistration(const char *name, FuzzFunction function);
};

// A property a target checks on top of "does not crash". A broken one aborts under
// libFuzzer (so the input is saved); the replay test collects it instead.
void fuzzRequire(bool ok, const char *what);
// The failures fuzzRequire collected since the last call; only the replay test asks.
QStringList takeFuzzFailures();
void setFuzzCollectFailures(bool collect);

// A QCoreApplication and a private data directory, made once per process.
void fuzzSetUp();
// The input as a file in the data directory, replacing what was there.
QString writeFuzzFile(const QString &name, const QByteArray &bytes);

#ifdef QUORVEL_LIBFUZZER
#define QUORVEL_FUZZ_TARGET(name)                                                                                      \
    static int fuzzTarget_##name(const uint8_t *data, size_t size);                                                    \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                                            \
    {                                                                                                                  \
        fuzzSetUp();                                                                                                   \
        return fuzzTarget_##name(data, size);                                                                          \
    }                                                                                                                  \
    static int fuzzTarget_##name(const uint8_t *data, size_t size)
#else
#define QUORVEL_FUZZ_TARGET(name)                                                                                      \
    static int fuzzTarget_##name(const uint8_t *data, size_t size);                                                    \
    static const FuzzTargetRegistration fuzzRegistration_##name(#name, fuzzTarget_##name);                             \
    static int fuzzTarget_##name(const uint8_t *data, size_t size)
#endif

#endif
