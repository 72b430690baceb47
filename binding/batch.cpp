// step_worlds: many worlds stepped on a pool of native threads with the GIL released.
// Each world is stepped by one thread from start to end, so its result is bit for bit
// what stepping it alone gives; the threads only share the queue of worlds.
#include "binding.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace rodoviz {

namespace {

// How often the waiting thread takes the GIL back to look for Ctrl-C.
constexpr auto SIGNAL_POLL = std::chrono::milliseconds(50);

struct Batch {
    std::vector<cubol::World*> worlds;
    float dt = 0.0f;
    long steps = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;  // workers not yet done (under mutex)

    // Takes worlds off the queue until it is empty; stops between steps when asked.
    void work() {
        for (size_t i = next.fetch_add(1); i < worlds.size(); i = next.fetch_add(1)) {
            for (long s = 0; s < steps && !stop.load(std::memory_order_relaxed); ++s) cubol::world_step(*worlds[i], dt);
        }
    }

    void worker() {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
    }
};

int default_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Runs the batch on `threads` workers; the calling thread (without the GIL) waits and
// checks for signals. False, with the signal's exception set, when interrupted.
bool run(Batch& batch, int threads) {
    std::vector<std::thread> pool;
    bool interrupted = false;
    Py_BEGIN_ALLOW_THREADS
    {
        std::unique_lock<std::mutex> lock(batch.mutex);
        for (int t = 0; t < threads; ++t) {
            try {
                pool.emplace_back([&batch] { batch.worker(); });
                ++batch.running;
            } catch (...) {
                break;  // no more threads to be had: the ones started take all the work
            }
        }
    }
    if (pool.empty()) {
        batch.work();  // not even one thread: step here, without looking for signals
    } else {
        std::unique_lock<std::mutex> lock(batch.mutex);
        while (batch.running > 0) {
            if (batch.finished.wait_for(lock, SIGNAL_POLL, [&batch] { return batch.running == 0; })) break;
            lock.unlock();
            Py_BLOCK_THREADS
            const int signalled = PyErr_CheckSignals();
            Py_UNBLOCK_THREADS
            if (signalled < 0) {
                interrupted = true;
                batch.stop.store(true);
            }
            lock.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    Py_END_ALLOW_THREADS
    return !interrupted;
}

}  // namespace

PyObject* module_step_worlds(PyObject*, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"worlds", "dt", "steps", "threads", nullptr};
    PyObject* worlds_obj;
    double dt;
    long steps = 1;
    PyObject* threads_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Od|l$O:step_worlds", const_cast<char**>(kwlist), &worlds_obj, &dt,
                                     &steps, &threads_obj)) {
        return nullptr;
    }
    if (steps < 0) {
        PyErr_SetString(PyExc_ValueError, "steps must be >= 0");
        return nullptr;
    }
    int threads = default_threads();
    if (threads_obj != Py_None) {
        const long n = PyLong_AsLong(threads_obj);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        if (n < 1) {
            PyErr_SetString(PyExc_ValueError, "threads must be >= 1 or None");
            return nullptr;
        }
        threads = static_cast<int>(std::min<long>(n, 1024));
    }
    // Every conversion (which may run Python code) is behind us once the worlds are
    // listed: from here on nothing but this call touches them.
    Ref seq(sequence_snapshot(worlds_obj, "step_worlds() worlds must be a sequence of World objects"));
    if (!seq) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyObject_TypeCheck(items[i], &WorldType)) {
            PyErr_Format(PyExc_TypeError, "step_worlds() worlds must contain only World objects, not %s",
                         Py_TYPE(items[i])->tp_name);
            return nullptr;
        }
    }
    std::vector<PyObject*> sorted(items, items + n);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        PyErr_SetString(PyExc_ValueError, "step_worlds() got the same World more than once");
        return nullptr;
    }
    Batch batch;
    batch.dt = narrow_f32(dt);
    batch.steps = steps;
    batch.worlds.reserve(static_cast<size_t>(n));
    Py_ssize_t entered = 0;
    for (; entered < n; ++entered) {
        if (world_enter(items[entered]) < 0) break;
        batch.worlds.push_back(&world_of(items[entered]));
    }
    bool ok = entered == n;
    if (ok && n > 0 && steps > 0) ok = run(batch, static_cast<int>(std::min<Py_ssize_t>(threads, n)));
    for (Py_ssize_t i = 0; i < entered; ++i) world_leave(items[i]);
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

const char module_step_worlds__doc__[] =
    "step_worlds(worlds: Sequence[World], dt: float, steps: int = 1, *, threads: int | None = None) -> None (steps "
    "every world `steps` times by `dt` on a pool of `threads` native threads (None: one per core) with the GIL "
    "released, and returns when all are done; each world's result is bit for bit that of stepping it alone. The "
    "worlds must be distinct and not in use by another thread, or nothing is stepped. Ctrl-C stops the batch "
    "between steps, leaving each world after a whole number of steps)";

}  // namespace rodoviz
