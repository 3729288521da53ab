// Kit timers, fired from idle passes on the kit's thread.
#include "platform/toolkit/cvstguitimer.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace VSTGUI {

namespace {

// The clock shared by every thread; it stays empty, so the steady clock is used, until
// setPlatformTimeSource gives it a function, and it is empty again when given an empty one.
std::function<uint64_t()>& time_source() {
    static std::function<uint64_t()> source;
    return source;
}

// The timers of the calling thread: each editor runs on its thread (two may
// be open at once) and fires only its own timers.
std::vector<CVSTGUITimer*>& running_timers() {
    thread_local std::vector<CVSTGUITimer*> timers;
    return timers;
}

// Compares pointers only and never dereferences them, so it also answers for a timer already
// destroyed.
bool is_running(CVSTGUITimer* t) {
    auto const& all = running_timers();
    return std::find(all.begin(), all.end(), t) != all.end();
}

}  // namespace

uint64_t getPlatformTime() {
    if (auto const& source = time_source()) return source();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void setPlatformTimeSource(std::function<uint64_t()> source) {
    time_source() = std::move(source);
}

CVSTGUITimer::CVSTGUITimer(CBaseObject* object, uint32_t ms, bool doStart) : timerObject(object), fireTime(ms) {
    if (doStart) start();
}

CVSTGUITimer::CVSTGUITimer(std::function<void(CVSTGUITimer*)> cb, uint32_t ms, bool doStart)
    : callback(std::move(cb)), fireTime(ms) {
    if (doStart) start();
}

CVSTGUITimer::~CVSTGUITimer() {
    stop();
}

// Calling start on a running timer only moves its next firing one full period from now; the
// running flag keeps it from being listed twice.
bool CVSTGUITimer::start() {
    nextFire = getPlatformTime() + fireTime;
    if (!running) {
        running = true;
        running_timers().push_back(this);
    }
    return true;
}

bool CVSTGUITimer::stop() {
    if (!running) return false;
    running = false;
    auto& all = running_timers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    return true;
}

// A stopped timer keeps its old nextFire, which start overwrites.
bool CVSTGUITimer::setFireTime(uint32_t ms) {
    fireTime = ms;
    if (running) nextFire = getPlatformTime() + fireTime;
    return true;
}

// When both are set, the callback wins over the object; with neither set, firing does nothing.
void CVSTGUITimer::fire() {
    if (callback) {
        callback(this);
    } else if (timerObject) {
        timerObject->notify(this, kMsgTimer);
    }
}

void CVSTGUITimer::fireDueTimers() {
    uint64_t now = getPlatformTime();
    // A copy, so callbacks that start or stop timers change the thread's list without disturbing
    // this loop.
    auto due = running_timers();
    for (CVSTGUITimer* t : due) {
        // A timer stopped or destroyed by an earlier one in this pass is
        // skipped.
        if (!is_running(t) || now < t->nextFire) continue;
        // Rescheduled from now, not from the missed time, so a late pass fires once instead of
        // catching up; the floor of 1 ms keeps a zero-period timer from firing again within the
        // same millisecond.
        t->nextFire = now + std::max<uint32_t>(t->fireTime, 1);
        // The extra reference keeps the timer alive while its own callback drops the last one.
        t->remember();
        t->fire();
        t->forget();
    }
}

int64_t CVSTGUITimer::getTimeToNextFire() {
    auto const& all = running_timers();
    if (all.empty()) return -1;
    uint64_t now = getPlatformTime();
    int64_t best = -1;
    for (CVSTGUITimer* t : all) {
        // An overdue timer counts as 0: timers due at now+30 and now-5 give 0.
        int64_t left = t->nextFire > now ? static_cast<int64_t>(t->nextFire - now) : 0;
        if (best < 0 || left < best) best = left;
    }
    return best;
}

}  // namespace VSTGUI
