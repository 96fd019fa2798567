#include "app/pooljob.h"

#include <QThreadPool>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

void startPoolJob(QThreadPool &pool, std::function<void()> job)
{
    // Written here, read there: only the pointer travels through the toolkit.
    auto *handed = new std::function<void()>(std::move(job));
#ifdef __SANITIZE_THREAD__
    __tsan_release(handed);
#endif
    pool.start([handed] {
#ifdef __SANITIZE_THREAD__
        __tsan_acquire(handed);
#endif
        (*handed)();
        delete handed;
    });
}
