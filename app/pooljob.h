#ifndef POOLJOB_H
#define POOLJOB_H

#include <functional>

class QThreadPool;

// Starts a job in the pool, like QThreadPool::start. The toolkit hands a job to a pool thread
// that is already running under a lock of its own, which the thread sanitizer cannot see; in
// that build the hand-over is announced to it, so the job's captures are not taken for a race.
void startPoolJob(QThreadPool &pool, std::function<void()> job);

#endif
