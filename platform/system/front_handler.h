// One handler of ours in a process-wide handler slot that other code in the
// same process also sets, restores and chains through (Xlib's I/O error
// handler, which a host, its toolkit or another plug-in set as they please).
//
// Ours goes in front each time it enter()s, so that what it handles reaches
// it whatever was set meanwhile, and passes everything else on to the one
// handler it found there at its latest entry (finding itself, it keeps the
// one it had). A handler set over ours usually passes on to ours, so once
// ours went in front of it again the two would pass an error round for good:
// an error that comes back to ours while ours passes it on, on the same
// thread, goes no further. At leave(), ours puts back the handler it found
// when it still stands in front (the default one, null, when ours stands
// there again after it had left: another copy of ours put it back), and
// passes nothing on from then until it enters again; behind a handler set
// over it, it stays.
//
// The caller serialises enter(), leave() and next() with a lock of its own;
// pass_on() is called without it. `Tag` keeps the loop guard of each slot
// apart.
#pragma once

namespace ov1::platform {

template <typename Tag, typename Result, typename... Args>
class front_handler {
public:
    using handler = Result (*)(Args...);
    using setter = handler (*)(handler);

    front_handler(handler ours, setter set) : ours(ours), set(set) {}

    void enter() {
        handler const top = set(ours);
        if (top != ours) found = top;
    }

    void leave() {
        handler const top = set(found);
        if (top != ours) {
            set(top);
            return;
        }
        // Out of the slot, ours is called only by a handler that found it
        // there and was put back in front by ours: passing an error on to the
        // handler ours found would send it round to that one again.
        found = nullptr;
    }

    // Where an error that is not ours goes: null while ours passes one on on
    // this thread, and before ours found anything.
    handler next() const { return passing ? nullptr : found; }

    // Calls `to` (from next()) with the error, marked as passing on.
    static Result pass_on(handler to, Args... args) {
        passing = true;
        struct done {
            ~done() { passing = false; }
        } const restore;
        return to(args...);
    }

private:
    handler ours;
    setter set;
    handler found = nullptr;
    static thread_local bool passing;
};

template <typename Tag, typename Result, typename... Args>
thread_local bool front_handler<Tag, Result, Args...>::passing = false;

}  // namespace ov1::platform
