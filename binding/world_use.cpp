// One thread at a time per world: the in-use mark every call on a world holds, so that a
// step or query running with the GIL released never shares its world with another thread.
#include "binding.hpp"

#include <pythread.h>

namespace rodoviz {

const char* const WORLD_BUSY = "World is busy in another thread; use each World from one thread at a time";

static WorldObject* as_world(PyObject* world) { return reinterpret_cast<WorldObject*>(world); }

static bool used_elsewhere(const WorldObject* w, unsigned long me) { return w->use_depth > 0 && w->user_thread != me; }

int world_enter(PyObject* world) {
    if (world == nullptr) return 0;
    WorldObject* w = as_world(world);
    const unsigned long me = PyThread_get_thread_ident();
    if (used_elsewhere(w, me)) {
        PyErr_SetString(PyExc_RuntimeError, WORLD_BUSY);
        return -1;
    }
    w->user_thread = me;
    ++w->use_depth;
    return 0;
}

void world_leave(PyObject* world) {
    if (world != nullptr) --as_world(world)->use_depth;
}

int world_check_free(PyObject* world) {
    if (world == nullptr || !used_elsewhere(as_world(world), PyThread_get_thread_ident())) return 0;
    PyErr_SetString(PyExc_RuntimeError, WORLD_BUSY);
    return -1;
}

}  // namespace rodoviz
